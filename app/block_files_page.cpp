// The block-files page: its life on the sheet, the disks and a disk's volumes shown, the
// chosen folder listed on the worker, and moving between folders. The jobs that change files:
// block_files_jobs.cpp; their end: block_files_report.cpp; the volumes a disk offers:
// block_files_volumes.cpp.
#include "app/block_files_page.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/block_files_paths.h"
#include "app/texts.h"
#include "discovery/drive_list.h"

namespace quorvex {

using block_files::Joined;
using block_files::ParentOf;

namespace {

constexpr std::string_view kParentRow = "..";

}  // namespace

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

}  // namespace quorvex
