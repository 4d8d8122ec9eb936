#include "app/block_files_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/texts.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "discovery/drive_list.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"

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

bool WriteHostFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

TextId TextOfError(FilesError error) {
  switch (error) {
    case FilesError::None:
    case FilesError::NotAVolume: return TextId::BlockFilesNotAVolume;
    case FilesError::VolumeFull: return TextId::BlockFilesVolumeFull;
    case FilesError::DirectoryFull: return TextId::BlockFilesDirectoryFull;
    case FilesError::InvalidName: return TextId::BlockFilesInvalidName;
    case FilesError::NameTaken: return TextId::BlockFilesNameTaken;
    case FilesError::NotFound: return TextId::BlockFilesNotFound;
    case FilesError::FolderNotEmpty: return TextId::BlockFilesFolderNotEmpty;
    case FilesError::ChainDamaged: return TextId::BlockFilesChainDamaged;
    case FilesError::ReadFailed: return TextId::BlockFilesReadFailed;
    case FilesError::WriteFailed: return TextId::BlockFilesWriteFailed;
  }
  return TextId::BlockFilesNotAVolume;
}

}  // namespace

std::vector<VolumeChoice> ListVolumeChoices(const DriveRecord& record) {
  std::vector<VolumeChoice> choices{{std::string(Text(TextId::BlockFilesWholeVolume)), record.firstPartitionStart}};
  const std::uint32_t base = Low32(record.firstPartitionStart);
  const std::string deviceName(TextOf(record.deviceName));
  std::optional<SectorDevice> device = OpenSectorDevice(deviceName, SectorAccess::ReadOnly);
  if (!device) return choices;
  const int type = ReadLayoutType(*device, base);
  if (type != kNoFloppyType) {
    const std::uint32_t stride = BlockStride(type);
    const std::uint32_t count = BlockCountForJob(kMostBlocks, record.firstPartitionLength, stride);
    const BlockListing listing = JudgeFloppyBlocks(*device, base, count, type);
    for (const BlockEntry& entry : listing.entries) {
      if (entry.state == BlockState::Unformatted || entry.state == BlockState::NotAccessed) break;
      const std::optional<std::uint32_t> start = BlockStartSector(base, entry.block, stride);
      if (!start) break;
      choices.push_back({entry.text, *start});
    }
  }
  CloseSectorDevice(*device);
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
    : view_(view), services_(std::move(services)) {}

BlockFilesPage::~BlockFilesPage() {
  *self_ = nullptr;
  if (worker_.joinable()) worker_.join();
}

void BlockFilesPage::Initialise() {
  view_.RegisterDeviceNotifications();
  registered_ = true;
}

void BlockFilesPage::Shown() {
  if (jobRunning_) return;
  RefreshDisks();
}

bool BlockFilesPage::Cancel() {
  if (jobRunning_) return false;
  if (registered_) view_.UnregisterDeviceNotifications();
  registered_ = false;
  return true;
}

void BlockFilesPage::DeviceChanged(DeviceChange change) {
  if (change == DeviceChange::Other || jobRunning_) return;
  RefreshDisks();
}

void BlockFilesPage::RefreshDisks() {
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
  RefreshVolumes();
}

void BlockFilesPage::RefreshVolumes() {
  volumes_.clear();
  if (disk_ >= 0) volumes_ = services_.listVolumes(table_[static_cast<std::size_t>(disk_)]);
  if (volume_ < 0 || static_cast<std::size_t>(volume_) >= volumes_.size()) {
    volume_ = volumes_.empty() ? -1 : 0;
    folder_.clear();
  }
  std::vector<std::string> texts;
  for (const VolumeChoice& choice : volumes_) texts.push_back(choice.text);
  view_.ShowVolumes(texts, volume_);
  if (disk_ < 0) view_.SetStatus(Text(TextId::PleaseSelectAUsbDisk));
  RefreshFiles();
}

std::optional<BlockFilesPage::Target> BlockFilesPage::Chosen() const {
  if (disk_ < 0 || volume_ < 0 || static_cast<std::size_t>(volume_) >= volumes_.size()) return std::nullopt;
  const DriveRecord& record = table_[static_cast<std::size_t>(disk_)];
  return Target{std::string(TextOf(record.deviceName)), std::string(TextOf(record.deviceObjectName)),
                volumes_[static_cast<std::size_t>(volume_)].startSector};
}

std::unique_ptr<VolumeFiles> BlockFilesPage::Open(const Target& target, bool forWriting, FilesError& error) {
  error = FilesError::NotAVolume;
  if (!services_.open) return nullptr;
  return services_.open(target.deviceName, target.startSector, forWriting, error);
}

void BlockFilesPage::RefreshFiles() {
  rows_.clear();
  const std::optional<Target> target = Chosen();
  if (!target) {
    view_.ShowFiles(folder_, rows_);
    view_.SetFreeSpace("");
    return;
  }
  FilesError error = FilesError::None;
  std::unique_ptr<VolumeFiles> volume = Open(*target, false, error);
  std::vector<FileRow> listed;
  if (volume) error = volume->List(folder_, listed);
  if (volume && error != FilesError::None && !folder_.empty()) {
    // The folder went (deleted elsewhere): back to the root.
    folder_.clear();
    listed.clear();
    error = volume->List(folder_, listed);
  }
  if (!folder_.empty()) rows_.push_back({std::string(kParentRow), std::string(kParentRow), true, 0, ""});
  rows_.insert(rows_.end(), listed.begin(), listed.end());
  view_.ShowFiles(folder_, rows_);
  if (!volume || error != FilesError::None) {
    view_.SetFreeSpace("");
    view_.SetStatus(Text(TextOfError(error == FilesError::None ? FilesError::NotAVolume : error)));
    return;
  }
  const VolumeSpace space = volume->Space();
  view_.SetFreeSpace(
      FormatText(TextId::BlockFilesFreeSpace, SizeText(space.freeBytes).c_str(), SizeText(space.totalBytes).c_str()));
  view_.SetStatus(FormatText(TextId::BlockFilesListed, static_cast<int>(listed.size())));
}

void BlockFilesPage::DiskChosen(int index) {
  if (jobRunning_ || index < 0 || static_cast<std::size_t>(index) >= diskCount_ || index == disk_) return;
  disk_ = index;
  volume_ = 0;
  folder_.clear();
  RefreshVolumes();
}

void BlockFilesPage::VolumeChosen(int index) {
  if (jobRunning_ || index < 0 || static_cast<std::size_t>(index) >= volumes_.size() || index == volume_) return;
  volume_ = index;
  folder_.clear();
  RefreshFiles();
}

void BlockFilesPage::RowOpened(int row) {
  if (jobRunning_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  const FileRow& opened = rows_[static_cast<std::size_t>(row)];
  if (!opened.folder) return;
  folder_ = opened.name == kParentRow ? ParentOf(folder_) : Joined(folder_, opened.name);
  RefreshFiles();
}

void BlockFilesPage::ShowError(FilesError error, std::string_view name) {
  view_.ShowMessage(FormatText(TextOfError(error), std::string(name).c_str()), Text(TextId::BlockFilesPageTitle),
                    MessageIcon::Error);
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

void BlockFilesPage::AddClicked() {
  if (jobRunning_) return;
  if (!Chosen()) {
    view_.ShowMessage(Text(TextId::PleaseSelectAUsbDisk), Text(TextId::BlockFilesPageTitle), MessageIcon::Warning);
    return;
  }
  const std::vector<std::string> paths = view_.ChooseFilesToAdd();
  if (!paths.empty()) AddFiles(paths);
}

void BlockFilesPage::FilesDropped(const std::vector<std::string>& paths) {
  if (jobRunning_ || paths.empty()) return;
  if (!Chosen()) {
    view_.ShowMessage(Text(TextId::PleaseSelectAUsbDisk), Text(TextId::BlockFilesPageTitle), MessageIcon::Warning);
    return;
  }
  AddFiles(paths);
}

void BlockFilesPage::AddFiles(const std::vector<std::string>& paths) {
  const Target target = *Chosen();
  // Folders of the host are not copied: only regular files.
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
    total += std::filesystem::file_size(path, failed);
  }
  const std::string folder = folder_;
  StartJob([this, target, files, total, folder](const Progress& progress) {
    JobOutcome outcome;
    if (services_.service.PrepareDiskForWriting(target.deviceObjectName.empty() ? target.deviceName
                                                                                : target.deviceObjectName) == 0) {
      outcome.error = FilesError::WriteFailed;
      return outcome;
    }
    std::unique_ptr<VolumeFiles> volume = Open(target, true, outcome.error);
    if (!volume) return outcome;
    std::uint64_t done = 0;
    progress(0);
    for (const std::filesystem::path& file : files) {
      outcome.name = file.filename().string();
      std::vector<std::uint8_t> bytes;
      if (!ReadHostFile(file, bytes)) {
        outcome.hostFailed = true;
        outcome.name = file.string();
        return outcome;
      }
      outcome.error = volume->Write(Joined(folder, outcome.name), bytes);
      if (outcome.error != FilesError::None) return outcome;
      ++outcome.done;
      done += bytes.size();
      progress(std::min(done, total));
    }
    return outcome;
  }, total, TextId::BlockFilesAdded, TextId::BlockFilesHostReadFailed);
}

void BlockFilesPage::SaveClicked() {
  if (jobRunning_) return;
  const std::optional<Target> target = Chosen();
  std::vector<FileRow> chosen;
  for (const FileRow* row : SelectedRows()) {
    if (!row->folder) chosen.push_back(*row);
  }
  if (!target || chosen.empty()) {
    view_.ShowMessage(Text(TextId::BlockFilesSelectFiles), Text(TextId::BlockFilesPageTitle), MessageIcon::Warning);
    return;
  }
  const std::optional<std::string> destination = view_.ChooseSaveFolder();
  if (!destination) return;
  int existing = 0;
  for (const FileRow& row : chosen) {
    std::error_code failed;
    if (std::filesystem::exists(std::filesystem::path(*destination) / row.name, failed)) ++existing;
  }
  if (existing > 0 &&
      view_.ShowMessage(FormatText(TextId::BlockFilesReplaceQuestion, existing), Text(TextId::BlockFilesPageTitle),
                        MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  std::uint64_t total = 0;
  for (const FileRow& row : chosen) total += row.size;
  const std::string folder = folder_;
  const std::filesystem::path into(*destination);
  StartJob([this, target = *target, chosen, folder, into, total](const Progress& progress) {
    JobOutcome outcome;
    std::unique_ptr<VolumeFiles> volume = Open(target, false, outcome.error);
    if (!volume) return outcome;
    std::uint64_t done = 0;
    progress(0);
    for (const FileRow& row : chosen) {
      outcome.name = row.name;
      std::vector<std::uint8_t> bytes;
      outcome.error = volume->Read(Joined(folder, row.name), bytes);
      if (outcome.error != FilesError::None) return outcome;
      if (!WriteHostFile(into / row.name, bytes)) {
        outcome.hostFailed = true;
        outcome.name = (into / row.name).string();
        return outcome;
      }
      ++outcome.done;
      done += bytes.size();
      progress(std::min(done, total));
    }
    return outcome;
  }, total, TextId::BlockFilesSaved, TextId::BlockFilesHostWriteFailed);
}

void BlockFilesPage::DeleteClicked() {
  if (jobRunning_) return;
  const std::optional<Target> target = Chosen();
  std::vector<std::string> names;
  for (const FileRow* row : SelectedRows()) names.push_back(row->name);
  if (!target || names.empty()) {
    view_.ShowMessage(Text(TextId::BlockFilesSelectFiles), Text(TextId::BlockFilesPageTitle), MessageIcon::Warning);
    return;
  }
  if (view_.ShowMessage(FormatText(TextId::BlockFilesDeleteQuestion, static_cast<int>(names.size())),
                        Text(TextId::BlockFilesPageTitle), MessageIcon::Question,
                        MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  const std::string folder = folder_;
  StartJob([this, target = *target, names, folder](const Progress&) {
    JobOutcome outcome;
    if (services_.service.PrepareDiskForWriting(target.deviceObjectName.empty() ? target.deviceName
                                                                                : target.deviceObjectName) == 0) {
      outcome.error = FilesError::WriteFailed;
      return outcome;
    }
    std::unique_ptr<VolumeFiles> volume = Open(target, true, outcome.error);
    if (!volume) return outcome;
    for (const std::string& name : names) {
      outcome.name = name;
      outcome.error = volume->Remove(Joined(folder, name));
      if (outcome.error != FilesError::None) return outcome;
      ++outcome.done;
    }
    return outcome;
  }, 0, TextId::BlockFilesDeleted, TextId::BlockFilesHostWriteFailed);
}

void BlockFilesPage::MakeFolderClicked() {
  if (jobRunning_) return;
  const std::optional<Target> target = Chosen();
  if (!target) {
    view_.ShowMessage(Text(TextId::PleaseSelectAUsbDisk), Text(TextId::BlockFilesPageTitle), MessageIcon::Warning);
    return;
  }
  const std::optional<std::string> name = view_.AskFolderName();
  if (!name || name->empty()) return;
  const std::string path = Joined(folder_, *name);
  StartJob([this, target = *target, path, name = *name](const Progress&) {
    JobOutcome outcome;
    outcome.name = name;
    if (services_.service.PrepareDiskForWriting(target.deviceObjectName.empty() ? target.deviceName
                                                                                : target.deviceObjectName) == 0) {
      outcome.error = FilesError::WriteFailed;
      return outcome;
    }
    std::unique_ptr<VolumeFiles> volume = Open(target, true, outcome.error);
    if (!volume) return outcome;
    outcome.error = volume->MakeFolder(path);
    if (outcome.error == FilesError::None) outcome.done = 1;
    return outcome;
  }, 0, TextId::BlockFilesFolderMade, TextId::BlockFilesHostWriteFailed);
}

void BlockFilesPage::StartJob(std::function<JobOutcome(const Progress&)> body,
                              std::uint64_t total, TextId doneText, TextId hostFailedText) {
  jobRunning_ = true;
  view_.SetActionsEnabled(false);
  if (total > 0) view_.ShowProgress(0, total);
  std::weak_ptr<BlockFilesPage*> weak = self_;
  BlockFilesView& view = view_;
  auto run = [weak, &view, body = std::move(body), total, doneText, hostFailedText] {
    const JobOutcome outcome = body([weak, &view, total](std::uint64_t done) {
      view.PostToPage([weak, &view, done, total] {
        const std::shared_ptr<BlockFilesPage*> self = weak.lock();
        if (self && *self && total > 0) view.ShowProgress(done, total);
      });
    });
    view.PostToPage([weak, outcome, doneText, hostFailedText] {
      const std::shared_ptr<BlockFilesPage*> self = weak.lock();
      if (!self || *self == nullptr) return;
      BlockFilesPage& page = **self;
      page.jobRunning_ = false;
      page.view_.HideProgress();
      page.view_.SetActionsEnabled(true);
      page.RefreshFiles();
      if (outcome.hostFailed) {
        page.view_.ShowMessage(FormatText(hostFailedText, outcome.name.c_str()), Text(TextId::BlockFilesPageTitle),
                               MessageIcon::Error);
      } else if (outcome.error != FilesError::None) {
        page.ShowError(outcome.error, outcome.name);
      } else {
        page.view_.SetStatus(FormatText(doneText, outcome.done));
      }
    });
  };
  if (services_.launch) {
    services_.launch(std::move(run));
    return;
  }
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread(std::move(run));
}

}  // namespace quorvex
