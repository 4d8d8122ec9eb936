#include "app/block_files_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <utility>

#include "app/texts.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "discovery/drive_list.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "files/host_names.h"

namespace quorvex {
namespace {

// The most blocks one disk's layout holds.
constexpr std::uint32_t kMostBlocks = 100;
constexpr std::string_view kParentRow = "..";

std::string Joined(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

std::string ParentOf(std::string_view folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash));
}

bool ReadHostFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The views speak UTF-8; the standard library's narrow paths would take another code page
// on Windows.
std::filesystem::path HostPathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A host file for a message: the folder chosen and the entry's name, escaped.
std::string HostFileText(const std::filesystem::path& folder, std::string_view leaf) {
  return Utf8Of(folder / HostPathOf(EscapeDiskText(leaf)));
}

}  // namespace

VolumeChoice WholeVolumeChoice(const DriveRecord& record) {
  // A disk without a partition length (no MBR) is its volume from the start sector on.
  const std::uint64_t room = record.firstPartitionLength != 0 ? record.firstPartitionLength
                             : record.sectorCount > record.firstPartitionStart
                                 ? record.sectorCount - record.firstPartitionStart
                                 : 0;
  return {std::string(Text(TextId::BlockFilesWholeVolume)), record.firstPartitionStart, room};
}

std::vector<VolumeChoice> ListVolumeChoices(const DriveRecord& record) {
  std::vector<VolumeChoice> choices{WholeVolumeChoice(record)};
  const std::uint64_t room = choices.front().sectors;
  const std::uint32_t base = Low32(record.firstPartitionStart);
  SectorDevice device = OpenSectorDevice(TextOf(record.deviceName), OpenMode::ReadOnly);
  if (!device) return choices;
  const BlockDiskExtent extent{base, room, record.sectorCount};
  // The readers' policy picks the layout: the one with the most floppies of those that fit.
  const LayoutChoice choice = ReaderLayoutOfDisk(device, extent);
  if (choice.layout && choice.layout->kind == LayoutKind::Thousand) {
    const FloppyBlockLayout& own = *choice.layout;
    const BlockListing listing = JudgeLayoutBlocks(device, own, LayoutBase(own, extent), LayoutBlockCount(own, extent));
    for (const BlockEntry& entry : listing.entries) {
      if (entry.state == BlockState::Unformatted || entry.state == BlockState::NotAccessed) continue;
      const std::optional<std::uint32_t> start = LayoutBlockStart(own, extent, entry.block);
      if (!start) break;
      choices.push_back({FormatText(TextId::BlockFilesNumberedBlock, static_cast<int>(entry.block), entry.text.c_str()),
                         *start, own.slotSectors, true});
    }
    static_cast<void>(CloseSectorDevice(device));  // only read
    return choices;
  }
  if (choice.layout) {
    const FloppyType type = choice.layout->floppyType;
    const std::uint32_t stride = BlockStride(type);
    const std::uint32_t count = BlockCountForJob(kMostBlocks, room, stride);
    const BlockListing listing = JudgeFloppyBlocks(device, base, count, type);
    for (const BlockEntry& entry : listing.entries) {
      if (entry.state == BlockState::Unformatted || entry.state == BlockState::NotAccessed) break;
      const std::optional<std::uint32_t> start = BlockStartSector(base, entry.block, stride);
      if (!start) break;
      choices.push_back({entry.text, *start, stride});
    }
  }
  static_cast<void>(CloseSectorDevice(device));  // only read
  return choices;
}

std::string SizeText(std::uint64_t bytes) {
  char text[40];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

BlockFilesPage::BlockFilesPage(BlockFilesView& view, BlockFilesServices services)
    : view_(view), services_(std::move(services)) {
  worker_.SetRunner(services_.runner);
}

BlockFilesPage::~BlockFilesPage() {
  *self_ = nullptr;
  worker_.Wait();
}

void BlockFilesPage::Initialise() {
  view_.RegisterDeviceNotifications();
  registered_ = true;
}

void BlockFilesPage::Shown() {
  if (Busy()) return;
  RefreshDisks();
}

bool BlockFilesPage::Cancel() {
  if (jobRunning_) return false;
  if (registered_) view_.UnregisterDeviceNotifications();
  registered_ = false;
  return true;
}

void BlockFilesPage::DeviceChanged(DeviceChange change) {
  if (change == DeviceChange::Other) return;
  // A refresh rescans the disk a copy is writing to: it waits for the copy's end.
  if (Busy()) {
    deviceChangeWaiting_ = true;
    return;
  }
  RefreshDisks();
}

void BlockFilesPage::RefreshDisks(std::function<void()> then) {
  const std::string before = disk_ >= 0 ? std::string(TextOf(table_[static_cast<std::size_t>(disk_)].deviceName)) : "";
  StoredDriveList list;
  RefreshDriveList(DrivePage::UsbFormat, list, table_, services_.source, 0);
  diskCount_ = CountRecordsInUse(table_);
  disk_ = diskCount_ > 0 ? 0 : -1;
  for (std::size_t i = 0; i < diskCount_; ++i) {
    if (TextOf(table_[i].deviceName) == before) disk_ = static_cast<int>(i);
  }
  view_.ShowDisks(list.Entries(), disk_);
  const bool same = disk_ >= 0 && TextOf(table_[static_cast<std::size_t>(disk_)].deviceName) == before;
  if (!same) {
    volume_ = 0;
    folder_.clear();
  }
  RefreshVolumes(std::move(then));
}

void BlockFilesPage::RefreshVolumes(std::function<void()> then) {
  volumes_.clear();
  shownVolumes_.clear();
  if (disk_ < 0) return VolumesRead({}, then);
  // The block scan opens the disk and reads up to the boot sectors of the whole layout: on
  // the worker, as a listing is, with the page disabled until the choices come back. The
  // worker gets a copy of the record and of the service, nothing of the page.
  readingVolumes_ = true;
  SetControlsEnabled(false);
  const DriveRecord record = table_[static_cast<std::size_t>(disk_)];
  std::weak_ptr<BlockFilesPage*> weak = self_;
  BlockFilesView& view = view_;
  auto read = [weak, &view, record, listVolumes = services_.listVolumes, then]() mutable {
    std::vector<VolumeChoice> choices =
        listVolumes ? listVolumes(record) : std::vector<VolumeChoice>{WholeVolumeChoice(record)};
    view.PostToPage([weak, choices = std::move(choices), then = std::move(then)]() mutable {
      const std::shared_ptr<BlockFilesPage*> self = weak.lock();
      if (self && *self != nullptr) (*self)->VolumesRead(std::move(choices), then);
    });
  };
  if (!worker_.Start(std::move(read))) {
    // No worker: the whole volume alone, which needs no read; its listing says the rest.
    readingVolumes_ = false;
    VolumesRead({WholeVolumeChoice(record)}, then);
  }
}

void BlockFilesPage::VolumesRead(std::vector<VolumeChoice> choices, const std::function<void()>& then) {
  readingVolumes_ = false;
  if (std::exchange(deviceChangeWaiting_, false)) {
    // The disks changed meanwhile: these may be of a disk gone, so all is read again.
    RefreshDisks(then);
    return;
  }
  volumes_ = std::move(choices);
  if (volume_ < 0 || static_cast<std::size_t>(volume_) >= volumes_.size()) {
    volume_ = volumes_.empty() ? -1 : 0;
    folder_.clear();
  }
  const bool thousand =
      std::any_of(volumes_.begin(), volumes_.end(), [](const VolumeChoice& c) { return c.thousandLayout; });
  if (!thousand) volumeFilter_.clear();
  view_.ShowVolumeFilter(thousand);
  ShowVolumeList();
  if (disk_ < 0) view_.SetStatus(Text(TextId::PleaseSelectAUsbDisk));
  RefreshFiles(then);
}

void BlockFilesPage::ShowVolumeList() {
  const auto lower = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  const std::string wanted = lower(volumeFilter_);
  shownVolumes_.clear();
  std::vector<std::string> texts;
  int selected = -1;
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    const bool chosen = static_cast<int>(i) == volume_;
    if (i != 0 && !chosen && !wanted.empty() && lower(volumes_[i].text).find(wanted) == std::string::npos) continue;
    if (chosen) selected = static_cast<int>(shownVolumes_.size());
    shownVolumes_.push_back(static_cast<int>(i));
    texts.push_back(volumes_[i].text);
  }
  view_.ShowVolumes(texts, selected);
}

void BlockFilesPage::VolumeFilterChanged(std::string_view text) {
  volumeFilter_ = std::string(text);
  // While the volumes are read the list waits for them; they come shown through the filter.
  if (!readingVolumes_) ShowVolumeList();
}

void BlockFilesPage::SetControlsEnabled(bool enabled) {
  if (enabled == controlsEnabled_) return;
  controlsEnabled_ = enabled;
  view_.SetActionsEnabled(enabled);
}

std::optional<BlockFilesPage::Target> BlockFilesPage::Chosen() const {
  if (disk_ < 0 || volume_ < 0 || static_cast<std::size_t>(volume_) >= volumes_.size()) return std::nullopt;
  const DriveRecord& record = table_[static_cast<std::size_t>(disk_)];
  const VolumeChoice& choice = volumes_[static_cast<std::size_t>(volume_)];
  // Disk images have no device object: their write preparation takes the device name.
  const std::string_view objectName = TextOf(record.deviceObjectName);
  return Target{{std::string(TextOf(record.deviceName)), choice.startSector, choice.sectors},
                std::string(objectName.empty() ? TextOf(record.deviceName) : objectName),
                std::string(TextOf(record.driveName))};
}

std::unique_ptr<VolumeFiles> BlockFilesPage::Open(const Target& target, bool forWriting, FilesError& error) {
  error = FilesError::NotFatVolume;
  if (!services_.open) return nullptr;
  if (forWriting && !services_.service.PrepareDiskForWriting(target.preparationName)) {
    error = FilesError::WriteFailed;
    return nullptr;
  }
  FilesResult<std::unique_ptr<VolumeFiles>> opened = services_.open(target.place, forWriting);
  if (!opened) {
    error = opened.Error();
    return nullptr;
  }
  return std::move(opened).Value();
}

void BlockFilesPage::RefreshFiles(std::function<void()> then) {
  const std::optional<Target> target = Chosen();
  if (!target) {
    // Nothing to list: the page takes input again after a read of the volumes.
    SetControlsEnabled(true);
    rows_.clear();
    view_.ShowFiles(folder_, rows_);
    view_.SetFreeSpace("");
    if (then) then();
    return;
  }
  // Opening the volume reads the disk: the folder is listed on the worker, as the copies
  // are, and its rows come back to the page's thread. A listing only reads and the page
  // waits for it when it goes, so it does not hold the sheet open as a copy does.
  listing_ = true;
  SetControlsEnabled(false);
  std::weak_ptr<BlockFilesPage*> weak = self_;
  BlockFilesView& view = view_;
  auto list = [this, weak, &view, target = *target, folder = folder_, then]() mutable {
    Listing listing = ListFolder(target, std::move(folder));
    view.PostToPage([weak, listing = std::move(listing), then = std::move(then)] {
      const std::shared_ptr<BlockFilesPage*> self = weak.lock();
      if (self && *self != nullptr) (*self)->ListingEnded(listing, then);
    });
  };
  if (!worker_.Start(std::move(list))) {
    listing_ = false;
    SetControlsEnabled(true);
    rows_.clear();
    view_.ShowFiles(folder_, rows_);
    view_.SetFreeSpace("");
    view_.SetStatus(Text(TextId::BlockFilesJobNotStarted));
    if (then) then();
  }
}

// On the worker: only the target and the folder are read, nothing of the page's state.
BlockFilesPage::Listing BlockFilesPage::ListFolder(const Target& target, std::string folder) {
  Listing listing;
  listing.folder = std::move(folder);
  FilesError error = FilesError::NotFatVolume;
  std::unique_ptr<VolumeFiles> volume = Open(target, false, error);
  if (!volume) {
    listing.error = error;
    return listing;
  }
  FilesResult<std::vector<FileRow>> listed = volume->List(listing.folder);
  if (!listed && !listing.folder.empty()) {
    // The folder went (deleted elsewhere): back to the root.
    listing.folder.clear();
    listed = volume->List(listing.folder);
  }
  if (!listed) {
    listing.error = listed.Error();
    return listing;
  }
  listing.rows = std::move(listed).Value();
  listing.space = volume->Space();
  return listing;
}

void BlockFilesPage::ListingEnded(const Listing& listing, const std::function<void()>& then) {
  listing_ = false;
  SetControlsEnabled(true);
  if (std::exchange(deviceChangeWaiting_, false)) {
    // The disks changed meanwhile: they are listed again, and this folder with them.
    RefreshDisks(then);
    return;
  }
  folder_ = listing.folder;
  rows_.clear();
  if (!folder_.empty()) rows_.push_back({std::string(kParentRow), std::string(kParentRow), true, 0, ""});
  if (!listing.error) rows_.insert(rows_.end(), listing.rows.begin(), listing.rows.end());
  view_.ShowFiles(folder_, rows_);
  if (listing.error) {
    view_.SetFreeSpace("");
    view_.SetStatus(FilesErrorText(*listing.error));
  } else {
    view_.SetFreeSpace(FormatText(TextId::BlockFilesFreeSpace, SizeText(listing.space.freeBytes).c_str(),
                                  SizeText(listing.space.totalBytes).c_str()));
    view_.SetStatus(FormatText(TextId::BlockFilesListed, static_cast<int>(listing.rows.size())));
  }
  if (then) then();
}

void BlockFilesPage::DiskChosen(int index) {
  if (Busy() || index < 0 || static_cast<std::size_t>(index) >= diskCount_ || index == disk_) return;
  disk_ = index;
  volume_ = 0;
  folder_.clear();
  RefreshVolumes();
}

void BlockFilesPage::VolumeChosen(int shown) {
  if (Busy() || shown < 0 || static_cast<std::size_t>(shown) >= shownVolumes_.size()) return;
  const int index = shownVolumes_[static_cast<std::size_t>(shown)];
  if (static_cast<std::size_t>(index) >= volumes_.size() || index == volume_) return;
  volume_ = index;
  folder_.clear();
  RefreshFiles();
}

void BlockFilesPage::RowOpened(int row) {
  if (Busy() || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  const FileRow& opened = rows_[static_cast<std::size_t>(row)];
  if (!opened.folder) return;
  folder_ = opened.name == kParentRow ? ParentOf(folder_) : Joined(folder_, opened.name);
  RefreshFiles();
}

std::vector<const FileRow*> BlockFilesPage::SelectedRows() {
  std::vector<const FileRow*> selected;
  for (const int row : view_.SelectedFiles()) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) continue;
    const FileRow& entry = rows_[static_cast<std::size_t>(row)];
    if (entry.name != kParentRow) selected.push_back(&entry);
  }
  return selected;
}

void BlockFilesPage::Warn(TextId text) {
  view_.ShowMessage(Text(text), Text(TextId::BlockFilesPageTitle), MessageIcon::Warning);
}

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

void BlockFilesPage::AddFiles(const std::vector<std::string>& paths) {
  const Target target = *Chosen();
  // Only regular files are copied: a folder of the host is refused before anything is written.
  std::vector<std::filesystem::path> files;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    std::error_code failed;
    if (!std::filesystem::is_regular_file(path, failed)) {
      view_.ShowMessage(FormatText(TextId::BlockFilesHostReadFailed, path.c_str()), Text(TextId::BlockFilesPageTitle),
                        MessageIcon::Error);
      return;
    }
    files.emplace_back(path);
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (!failed) total += size;
  }
  const std::string folder = folder_;
  const bool shortNames = view_.ShortNamesOnly();
  StartJob([this, target, files, total, folder, shortNames](const Progress& progress) {
    JobOutcome outcome;
    outcome.total = static_cast<int>(files.size());
    outcome.name = files.front().filename().string();
    FilesError error = FilesError::NotFatVolume;
    std::unique_ptr<VolumeFiles> volume = Open(target, true, error);
    if (!volume) {
      outcome.error = error;
      return outcome;
    }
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
      WriteOptions options;
      options.shortNamesOnly = shortNames;
      options.progress = [&progress, before, total](std::uint64_t done, std::uint64_t) {
        progress(std::min(before + done, total));
      };
      const std::string path = Joined(folder, outcome.name);
      FilesResult<std::string> written = volume->Write(path, bytes, options);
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
    if (std::filesystem::exists(std::filesystem::symlink_status(into / HostPathOf(row.name), failed))) ++existing;
  }
  if (existing > 0 &&
      view_.ShowMessage(FormatText(TextId::BlockFilesReplaceQuestion, existing), Text(TextId::BlockFilesPageTitle),
                        MessageIcon::Warning, MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  const HostCreate how = existing > 0 ? HostCreate::Replace : HostCreate::New;
  std::uint64_t total = 0;
  for (const FileRow& row : chosen) total += row.size;
  const std::string folder = folder_;
  StartJob([this, &writer, target = *target, chosen, folder, into, total, how](const Progress& progress) {
    JobOutcome outcome;
    outcome.total = static_cast<int>(chosen.size());
    FilesError error = FilesError::NotFatVolume;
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
      FilesResult<std::vector<std::uint8_t>> bytes =
          volume->Read(Joined(folder, row.name), [&progress, before, total](std::uint64_t done, std::uint64_t) {
            progress(std::min(before + done, total));
          });
      if (!bytes) {
        outcome.error = bytes.Error();
        return outcome;
      }
      if (const HostStatus written = WriteHostFile(hostFolder, row.name, how, bytes.Value()); !written) {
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
  std::vector<std::pair<std::string, bool>> entries;
  for (const FileRow* row : SelectedRows()) entries.emplace_back(row->name, row->folder);
  if (!target || entries.empty()) return Warn(TextId::BlockFilesSelectFiles);
  if (view_.ShowMessage(FormatText(TextId::BlockFilesDeleteQuestion, static_cast<int>(entries.size())),
                        Text(TextId::BlockFilesPageTitle), MessageIcon::Warning,
                        MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  const std::string folder = folder_;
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
  if (!name || name->empty()) return;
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

MessageAnswer BlockFilesPage::AskFromWorker(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  // Message boxes belong to the page's thread: a worker's question goes there and the worker
  // waits for the answer (a job run inline is on that thread already). The page never goes
  // while its copy runs, so the answer always comes.
  if (std::this_thread::get_id() == pageThread_) {
    return view_.ShowMessage(text, Text(TextId::BlockFilesPageTitle), icon, buttons);
  }
  std::promise<MessageAnswer> answered;
  std::future<MessageAnswer> answer = answered.get_future();
  view_.PostToPage([this, &answered, &text, icon, buttons] {
    answered.set_value(view_.ShowMessage(text, Text(TextId::BlockFilesPageTitle), icon, buttons));
  });
  return answer.get();
}

void BlockFilesPage::StartJob(std::function<JobOutcome(const Progress&)> body, std::uint64_t total, TextId doneText,
                              TextId hostFailedText) {
  jobRunning_ = true;
  SetControlsEnabled(false);
  if (total > 0) view_.ShowProgress(0, total);
  std::weak_ptr<BlockFilesPage*> weak = self_;
  BlockFilesView& view = view_;
  FilterService& service = services_.service;
  auto run = [weak, &view, &service, body = std::move(body), total, doneText, hostFailedText] {
    // Steps of half a percent: a large file reports every cluster, and each report would
    // otherwise be one more call queued on the page thread.
    std::uint64_t lastStep = ~std::uint64_t{0};
    const Progress progress = [weak, &view, total, &lastStep](std::uint64_t done) {
      if (total == 0) return;
      const std::uint64_t step = std::min(done, total) * 200 / total;
      if (step == lastStep) return;
      lastStep = step;
      view.PostToPage([weak, &view, done, total] {
        const std::shared_ptr<BlockFilesPage*> self = weak.lock();
        if (self && *self && (*self)->jobRunning_) view.ShowProgress(done, total);
      });
    };
    const JobOutcome outcome = body(progress);
    if (outcome.restart) service.RestartVolume(*outcome.restart);
    view.PostToPage([weak, outcome, doneText, hostFailedText] {
      const std::shared_ptr<BlockFilesPage*> self = weak.lock();
      if (!self || *self == nullptr) return;
      (*self)->JobEnded(outcome, doneText, hostFailedText);
    });
  };
  if (!worker_.Start(std::move(run))) {
    // No worker: the page takes input again at once, and nothing was touched.
    jobRunning_ = false;
    view_.HideProgress();
    SetControlsEnabled(true);
    view_.ShowMessage(Text(TextId::BlockFilesJobNotStarted), Text(TextId::BlockFilesPageTitle), MessageIcon::Error);
  }
}

namespace {

// A job's two closing texts, chosen by the job: each is checked against its arguments where
// it is named here.
std::string JobDoneText(TextId text, int done) {
  switch (text) {
    case TextId::BlockFilesAdded: return FormatText(TextId::BlockFilesAdded, done);
    case TextId::BlockFilesSaved: return FormatText(TextId::BlockFilesSaved, done);
    case TextId::BlockFilesDeleted: return FormatText(TextId::BlockFilesDeleted, done);
    default: return FormatText(TextId::BlockFilesFolderMade, done);
  }
}

std::string HostFailedText(TextId text, const std::string& path) {
  return text == TextId::BlockFilesHostReadFailed ? FormatText(TextId::BlockFilesHostReadFailed, path)
                                                  : FormatText(TextId::BlockFilesHostWriteFailed, path);
}

// A job that stopped after `done` of its `total`: how many, which failed and why. Nothing
// for a job that cannot stop part-way (a folder made is one).
std::optional<std::string> StoppedText(TextId doneText, int done, int total, const std::string& failed,
                                       const std::string& why) {
  switch (doneText) {
    case TextId::BlockFilesAdded: return FormatText(TextId::BlockFilesAddStopped, done, total, failed, why);
    case TextId::BlockFilesSaved: return FormatText(TextId::BlockFilesSaveStopped, done, total, failed, why);
    case TextId::BlockFilesDeleted: return FormatText(TextId::BlockFilesDeleteStopped, done, total, failed, why);
    default: return std::nullopt;
  }
}

}  // namespace

void BlockFilesPage::JobEnded(const JobOutcome& outcome, TextId doneText, TextId hostFailedText) {
  jobRunning_ = false;
  view_.HideProgress();
  SetControlsEnabled(true);
  // The report follows the listing, so that its box is shown over an enabled page and its
  // status line is the last one.
  auto report = [this, outcome, doneText, hostFailedText] { Report(outcome, doneText, hostFailedText); };
  if (std::exchange(deviceChangeWaiting_, false)) {
    RefreshDisks(std::move(report));
  } else {
    RefreshFiles(std::move(report));
  }
}

void BlockFilesPage::Report(const JobOutcome& outcome, TextId doneText, TextId hostFailedText) {
  const std::string_view title = Text(TextId::BlockFilesPageTitle);
  // Some were done before the failure: the message says so rather than the failed file's
  // own words alone (a refused file says nothing was written, which is true of it alone).
  if ((outcome.hostFailed || outcome.error) && outcome.done > 0) {
    const std::string why =
        outcome.hostFailed ? std::string(Text(hostFailedText == TextId::BlockFilesHostReadFailed
                                                  ? TextId::BlockFilesHostReadReason
                                                  : TextId::BlockFilesHostWriteReason))
                           : FilesFailureReason(*outcome.error, LanguageFlag());
    // A host path is the user's own; a name from the volume is data.
    const std::string failed = outcome.hostFailed ? outcome.name : EscapeDiskText(outcome.name);
    if (const std::optional<std::string> stopped = StoppedText(doneText, outcome.done, outcome.total, failed, why)) {
      view_.ShowMessage(*stopped, title, MessageIcon::Error);
      view_.SetStatus(*stopped);
      return;
    }
  }
  if (outcome.hostFailed) {
    view_.ShowMessage(HostFailedText(hostFailedText, outcome.name), title, MessageIcon::Error);
  } else if (outcome.nameRefused) {
    const std::string why(HostNameFaultText(*outcome.nameRefused));
    view_.ShowMessage(FormatText(TextId::BlockFilesRefused, EscapeDiskText(outcome.name).c_str(), why.c_str()), title,
                      MessageIcon::Error);
  } else if (outcome.error) {
    const std::string why(FilesErrorText(*outcome.error));
    view_.ShowMessage(FormatText(TextId::BlockFilesRefused, EscapeDiskText(outcome.name).c_str(), why.c_str()), title,
                      MessageIcon::Error);
    view_.SetStatus(why);
  } else {
    view_.SetStatus(JobDoneText(doneText, outcome.done));
  }
}

// The volume of the files subsystem on a disk opened by name.
namespace {

class OpenedVolume final : public VolumeFiles {
 public:
  OpenedVolume(std::unique_ptr<SectorDevice> device, FatVolume volume)
      : device_(std::move(device)), volume_(std::move(volume)) {}

  FilesResult<std::vector<FileRow>> List(std::string_view folder) override {
    FilesResult<std::vector<FileEntry>> listed = volume_.List(folder);
    if (!listed) return listed.Error();
    std::vector<FileRow> rows;
    for (const FileEntry& entry : listed.Value()) {
      rows.push_back({entry.name, entry.shortName, entry.IsDirectory(), entry.size, DateText(entry.modified)});
    }
    return rows;
  }
  FilesResult<std::vector<std::uint8_t>> Read(std::string_view path, const FileProgress& progress) override {
    return volume_.ReadFile(path, progress);
  }
  FilesResult<std::string> Write(std::string_view path, std::span<const std::uint8_t> bytes,
                                 const WriteOptions& options) override {
    FilesResult<std::string> written = volume_.WriteFile(path, bytes, options);
    if (written && FlushSectorDevice(*device_) != SectorResult::Ok) return FilesError::WriteFailed;
    return written;
  }
  FilesStatus Remove(std::string_view path, bool folder) override {
    FilesStatus removed = folder ? volume_.RemoveDirectory(path) : volume_.Remove(path);
    if (removed && FlushSectorDevice(*device_) != SectorResult::Ok) return FilesError::WriteFailed;
    return removed;
  }
  FilesResult<std::string> MakeFolder(std::string_view path, bool shortNamesOnly) override {
    FilesResult<std::string> made = volume_.MakeDirectory(path, shortNamesOnly);
    if (made && FlushSectorDevice(*device_) != SectorResult::Ok) return FilesError::WriteFailed;
    return made;
  }
  VolumeSpace Space() override {
    const VolumeFacts& facts = volume_.Facts();
    const FilesResult<std::uint64_t> free = volume_.FreeBytes();
    // The bytes of all clusters: what the volume could hold.
    const std::uint64_t clusterBytes = std::uint64_t{facts.sectorsPerCluster} * 512;
    return {free ? free.Value() : 0, std::uint64_t{facts.clusterCount} * clusterBytes};
  }

 private:
  // The device first: the volume refers to it and goes before it.
  std::unique_ptr<SectorDevice> device_;
  FatVolume volume_;
};

}  // namespace

std::string DateText(const LocalTime& time) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute);
  return text;
}

FilesResult<std::unique_ptr<VolumeFiles>> OpenVolumeFiles(const VolumePlace& place, bool forWriting, Clock clock) {
  // On the heap: the volume keeps referring to the device where it was opened.
  auto device = std::make_unique<SectorDevice>(
      OpenSectorDevice(place.deviceName, forWriting ? OpenMode::ReadWrite : OpenMode::ReadOnly));
  if (!*device) return forWriting ? FilesError::WriteFailed : FilesError::ReadFailed;
  FilesResult<FatVolume> volume = OpenFatVolume(*device, place.startSector, VolumeLimits{place.sectors}, clock);
  if (!volume) return volume.Error();
  return std::unique_ptr<VolumeFiles>(std::make_unique<OpenedVolume>(std::move(device), std::move(volume).Value()));
}

}  // namespace quorvex
