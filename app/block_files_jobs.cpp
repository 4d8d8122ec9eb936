// The block-files page's jobs: files added from the host, saved to a host folder through the
// host's writer, deleted, and a folder made, each checked on the page's thread and run on
// the worker; a worker's question asked on the page's thread.
#include "app/block_files_page.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <utility>

#include "app/block_files_paths.h"
#include "app/texts.h"
#include "disk/disk_text.h"
#include "files/host_names.h"

namespace quorvex {

using block_files::Joined;

namespace {

// Takes the whole file into memory and replaces what `bytes` held. An empty file succeeds with no
// bytes; one that cannot be opened returns false.
bool ReadHostFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The views speak UTF-8; the standard library's narrow paths would take another code page
// on Windows.
std::filesystem::path HostPathOf(std::string_view utf8) {
  // The copy into a u8string is what marks the bytes as UTF-8, so that path converts them to the
  // host's own encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A host file for a message: the folder chosen and the entry's name, escaped.
std::string HostFileText(const std::filesystem::path& folder, std::string_view leaf) {
  // For display only: once escaped, the name may differ from the one the file is written under.
  return Utf8Of(folder / HostPathOf(EscapeDiskText(leaf)));
}

}  // namespace

// The disk is checked before the file dialog opens, so the user does not pick files that have
// nowhere to go. A cancelled dialog gives an empty list and ends here quietly.
void BlockFilesPage::AddClicked() {
  if (Busy()) return;
  if (!Chosen()) return Warn(TextId::PleaseSelectAUsbDisk);
  const std::vector<std::string> paths = view_.ChooseFilesToAdd();
  if (!paths.empty()) AddFiles(paths);
}

void BlockFilesPage::FilesDropped(const std::vector<std::string>& paths) {
  if (Busy() || paths.empty()) return;
  if (!Chosen()) return Warn(TextId::PleaseSelectAUsbDisk);
  AddFiles(paths);
}

// Needs a chosen disk and volume and at least one path: `Chosen()` is dereferenced here and
// `files.front()` in the job. Both callers test for these first.
void BlockFilesPage::AddFiles(const std::vector<std::string>& paths) {
  const Target target = *Chosen();
  // Only regular files are copied: a folder of the host is refused before anything is written.
  std::vector<std::filesystem::path> files;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    std::error_code failed;
    // The error_code overload does not throw on a bad path: a missing file gives false as a folder
    // does, and one such path refuses the whole batch.
    if (!std::filesystem::is_regular_file(path, failed)) {
      view_.ShowMessage(FormatText(TextId::BlockFilesHostReadFailed, path.c_str()), Text(TextId::BlockFilesPageTitle),
                        MessageIcon::Error);
      return;
    }
    files.emplace_back(path);
    // A size that cannot be read is left out of the total. The total only scales the progress bar,
    // so the file is still copied.
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (!failed) total += size;
  }
  const std::string folder = folder_;
  const bool shortNames = view_.ShortNamesOnly();
  // The job works on copies taken on the page's thread, since `folder_` and the view's check box
  // must not be read from the worker.
  StartJob([this, target, files, total, folder, shortNames](const Progress& progress) {
    JobOutcome outcome;
    outcome.total = static_cast<int>(files.size());
    // Named before the volume is opened, so that a failure to open still has a file to report.
    outcome.name = files.front().filename().string();
    FilesError error = FilesError::NotFatVolume;
    std::unique_ptr<VolumeFiles> volume = Open(target, true, error);
    if (!volume) {
      outcome.error = error;
      return outcome;
    }
    // Set as soon as the volume is open for writing, so the early returns below carry it too and
    // StartJob restarts the volume even after a partial copy.
    outcome.restart = target.driveName;
    std::uint64_t before = 0;
    for (const std::filesystem::path& file : files) {
      outcome.name = file.filename().string();
      std::vector<std::uint8_t> bytes;
      if (!ReadHostFile(file, bytes)) {
        outcome.hostFailed = true;
        outcome.name = file.string();
        return outcome;
      }
      // Made anew for each file, so a Yes to replacing one file does not carry over to the next.
      WriteOptions options;
      options.shortNamesOnly = shortNames;
      // `before` is captured by value, as the bytes of the files already done. With files of 100
      // and 50 bytes, 20 bytes into the second reports 120 of 150. The min holds the bar at its
      // end if a file grew after the total was taken.
      options.progress = [&progress, before, total](std::uint64_t done, std::uint64_t) {
        progress(std::min(before + done, total));
      };
      const std::string path = Joined(folder, outcome.name);
      FilesResult<std::string> written = volume->Write(path, bytes, options);
      // The first write goes without replace, so the volume itself finds the clash. On No,
      // `written` keeps AlreadyExists and the job stops below; files copied earlier stay on the
      // disk.
      if (!written && written.Error() == FilesError::AlreadyExists &&
          AskFromWorker(FormatText(TextId::BlockFilesReplaceOne, outcome.name.c_str()), MessageIcon::Warning,
                        MessageButtons::YesNo) == MessageAnswer::Yes) {
        options.replace = true;
        written = volume->Write(path, bytes, options);
      }
      if (!written) {
        outcome.error = written.Error();
        return outcome;
      }
      ++outcome.done;
      before += bytes.size();
      progress(std::min(before, total));
    }
    return outcome;
  }, total, TextId::BlockFilesAdded, TextId::BlockFilesHostReadFailed);
}

void BlockFilesPage::SaveClicked() {
  if (Busy()) return;
  const std::optional<Target> target = Chosen();
  // Rows are copied, not kept as pointers: SelectedRows points into `rows_`, which the next
  // listing rebuilds, while the job needs them on the worker. Folders are dropped, so a selection
  // of folders alone gets the same warning as none.
  std::vector<FileRow> chosen;
  for (const FileRow* row : SelectedRows()) {
    if (!row->folder) chosen.push_back(*row);
  }
  if (!target || chosen.empty()) return Warn(TextId::BlockFilesSelectFiles);
  const std::optional<std::string> destination = view_.ChooseSaveFolder();
  if (!destination) return;
  // Each name from the disk must be one leaf inside the folder chosen, by this system's
  // rules: one that is not stops the save before anything is written.
  HostFileWriter& writer = services_.hostFiles;
  for (const FileRow& row : chosen) {
    if (const HostNameFault fault = CheckHostLeafName(row.name, writer.Rules()); fault != HostNameFault::None) {
      const std::string why(HostNameFaultText(fault));
      view_.ShowMessage(FormatText(TextId::BlockFilesNameRefused, EscapeDiskText(row.name).c_str(), why.c_str()),
                        Text(TextId::BlockFilesPageTitle), MessageIcon::Error);
      return;
    }
  }
  const std::filesystem::path into = HostPathOf(*destination);
  // What is there already, links counted as themselves: a replace replaces the entry.
  int existing = 0;
  for (const FileRow& row : chosen) {
    std::error_code failed;
    // symlink_status does not follow a link, so a link whose target is gone still counts as an
    // entry in the way.
    if (std::filesystem::exists(std::filesystem::symlink_status(into / HostPathOf(row.name), failed))) ++existing;
  }
  if (existing > 0 &&
      view_.ShowMessage(FormatText(TextId::BlockFilesReplaceQuestion, existing), Text(TextId::BlockFilesPageTitle),
                        MessageIcon::Warning, MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  // One mode serves the whole batch: if one of three names exists and the user agrees, all three
  // are written with Replace.
  const HostCreate how = existing > 0 ? HostCreate::Replace : HostCreate::New;
  std::uint64_t total = 0;
  for (const FileRow& row : chosen) total += row.size;
  const std::string folder = folder_;
  StartJob([this, &writer, target = *target, chosen, folder, into, total, how](const Progress& progress) {
    JobOutcome outcome;
    outcome.total = static_cast<int>(chosen.size());
    FilesError error = FilesError::NotFatVolume;
    // Opened for reading only: Open skips the write preparation, and `restart` stays empty because
    // the disk is not changed.
    std::unique_ptr<VolumeFiles> volume = Open(target, false, error);
    if (!volume) {
      outcome.error = error;
      return outcome;
    }
    HostResult<std::unique_ptr<HostFolder>> opened = writer.OpenFolder(into);
    if (!opened) {
      outcome.hostFailed = true;
      outcome.name = Utf8Of(into);
      return outcome;
    }
    HostFolder& hostFolder = *opened.Value();
    std::uint64_t before = 0;
    for (const FileRow& row : chosen) {
      outcome.name = row.name;
      // The entry is read in full before its host file is written, so a failed read stops the job
      // without touching the host file of that name.
      FilesResult<std::vector<std::uint8_t>> bytes =
          volume->Read(Joined(folder, row.name), [&progress, before, total](std::uint64_t done, std::uint64_t) {
            progress(std::min(before + done, total));
          });
      if (!bytes) {
        outcome.error = bytes.Error();
        return outcome;
      }
      if (const HostStatus written = WriteHostFile(hostFolder, row.name, how, bytes.Value()); !written) {
        // The writer can still refuse a name that passed the check on the page's thread. The two
        // failures are reported apart: a refusal keeps the entry's name, any other failure puts
        // the full host path in its place.
        if (written.Failure().NameRefused()) {
          outcome.nameRefused = written.Failure().name;
        } else {
          outcome.hostFailed = true;
          outcome.name = HostFileText(into, row.name);
        }
        return outcome;
      }
      ++outcome.done;
      before += bytes.Value().size();
      progress(std::min(before, total));
    }
    return outcome;
  }, total, TextId::BlockFilesSaved, TextId::BlockFilesHostWriteFailed);
}

void BlockFilesPage::DeleteClicked() {
  if (Busy()) return;
  const std::optional<Target> target = Chosen();
  // Name and folder flag of each entry. Unlike a save, a delete takes folders as well, and Remove
  // is told which kind it is given.
  std::vector<std::pair<std::string, bool>> entries;
  for (const FileRow* row : SelectedRows()) entries.emplace_back(row->name, row->folder);
  if (!target || entries.empty()) return Warn(TextId::BlockFilesSelectFiles);
  if (view_.ShowMessage(FormatText(TextId::BlockFilesDeleteQuestion, static_cast<int>(entries.size())),
                        Text(TextId::BlockFilesPageTitle), MessageIcon::Warning,
                        MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  const std::string folder = folder_;
  // Progress is ignored, and the total of 0 passed below means no bar is shown.
  StartJob([this, target = *target, entries, folder](const Progress&) {
    JobOutcome outcome;
    outcome.total = static_cast<int>(entries.size());
    FilesError error = FilesError::NotFatVolume;
    std::unique_ptr<VolumeFiles> volume = Open(target, true, error);
    if (!volume) {
      outcome.error = error;
      return outcome;
    }
    outcome.restart = target.driveName;
    for (const auto& [name, isFolder] : entries) {
      outcome.name = name;
      const FilesStatus removed = volume->Remove(Joined(folder, name), isFolder);
      // The first refusal ends the job and earlier removals stand: if the third of five fails, the
      // outcome says 2 done of 5 and names the third.
      if (!removed) {
        outcome.error = removed.Error();
        return outcome;
      }
      ++outcome.done;
    }
    return outcome;
  }, 0, TextId::BlockFilesDeleted, TextId::BlockFilesHostWriteFailed);
}

void BlockFilesPage::MakeFolderClicked() {
  if (Busy()) return;
  const std::optional<Target> target = Chosen();
  if (!target) return Warn(TextId::PleaseSelectAUsbDisk);
  const std::optional<std::string> name = view_.AskFolderName();
  // A cancelled question and an empty name both end here without a message.
  if (!name || name->empty()) return;
  // Joined here because `folder_` belongs to the page's thread; the worker gets the finished path.
  const std::string path = Joined(folder_, *name);
  const bool shortNames = view_.ShortNamesOnly();
  StartJob([this, target = *target, path, name = *name, shortNames](const Progress&) {
    JobOutcome outcome;
    outcome.total = 1;
    outcome.name = name;
    FilesError error = FilesError::NotFatVolume;
    std::unique_ptr<VolumeFiles> volume = Open(target, true, error);
    if (!volume) {
      outcome.error = error;
      return outcome;
    }
    outcome.restart = target.driveName;
    const FilesResult<std::string> made = volume->MakeFolder(path, shortNames);
    if (!made) {
      outcome.error = made.Error();
    } else {
      outcome.done = 1;
    }
    return outcome;
  }, 0, TextId::BlockFilesFolderMade, TextId::BlockFilesHostWriteFailed);
}

// Called from a job's body on either thread. It blocks the caller until the user answers, so the
// page's thread must be free to run posted calls.
MessageAnswer BlockFilesPage::AskFromWorker(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  // Message boxes belong to the page's thread: a worker's question goes there and the worker
  // waits for the answer (a job run inline is on that thread already). The page never goes
  // while its copy runs, so the answer always comes.
  if (std::this_thread::get_id() == pageThread_) {
    return view_.ShowMessage(text, Text(TextId::BlockFilesPageTitle), icon, buttons);
  }
  std::promise<MessageAnswer> answered;
  std::future<MessageAnswer> answer = answered.get_future();
  // `answered` and `text` can be captured by reference because this frame stays alive in `get()`
  // until the posted call has set the answer.
  view_.PostToPage([this, &answered, &text, icon, buttons] {
    answered.set_value(view_.ShowMessage(text, Text(TextId::BlockFilesPageTitle), icon, buttons));
  });
  return answer.get();
}

// Runs on the page's thread. The body runs on the worker and returns an outcome, which is posted
// back to JobEnded; callers check Busy() first, as only one job may run at a time.
void BlockFilesPage::StartJob(std::function<JobOutcome(const Progress&)> body, std::uint64_t total, TextId doneText,
                              TextId hostFailedText) {
  // Set before the worker starts, so that Busy() already turns input away and the first progress
  // call finds the job running.
  jobRunning_ = true;
  SetControlsEnabled(false);
  if (total > 0) view_.ShowProgress(0, total);
  // The page's destructor clears the pointer behind `self_`, so posted calls test both the lock
  // and the pointer. The view and the service are captured directly, as they outlive the page.
  std::weak_ptr<BlockFilesPage*> weak = self_;
  BlockFilesView& view = view_;
  FilterService& service = services_.service;
  auto run = [weak, &view, &service, body = std::move(body), total, doneText, hostFailedText] {
    // Steps of half a percent: a large file reports every cluster, and each report would
    // otherwise be one more call queued on the page thread.
    std::uint64_t lastStep = ~std::uint64_t{0};
    const Progress progress = [weak, &view, total, &lastStep](std::uint64_t done) {
      if (total == 0) return;
      // With a total of 1000, 4 bytes done give step 0 and 5 give step 1; the clamp keeps the last
      // step at 200. The zero total has returned above, before the division.
      const std::uint64_t step = std::min(done, total) * 200 / total;
      if (step == lastStep) return;
      lastStep = step;
      view.PostToPage([weak, &view, done, total] {
        const std::shared_ptr<BlockFilesPage*> self = weak.lock();
        if (self && *self && (*self)->jobRunning_) view.ShowProgress(done, total);
      });
    };
    const JobOutcome outcome = body(progress);
    // The body has returned, so its volume is closed by now; the restart must come after that and
    // before the end is posted to the page.
    if (outcome.restart) service.RestartVolume(*outcome.restart);
    view.PostToPage([weak, outcome, doneText, hostFailedText] {
      const std::shared_ptr<BlockFilesPage*> self = weak.lock();
      if (!self || *self == nullptr) return;
      (*self)->JobEnded(outcome, doneText, hostFailedText);
    });
  };
  // On failure, everything set at the top is undone here, because no end will be posted to do it.
  if (!worker_.Start(std::move(run))) {
    // No worker: the page takes input again at once, and nothing was touched.
    jobRunning_ = false;
    view_.HideProgress();
    SetControlsEnabled(true);
    view_.ShowMessage(Text(TextId::BlockFilesJobNotStarted), Text(TextId::BlockFilesPageTitle), MessageIcon::Error);
  }
}

}  // namespace quorvex
