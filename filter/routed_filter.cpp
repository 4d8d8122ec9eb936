/*
 * Sends each call about a disk to the images' side or the host's, picked by testing the name the
 * call carries. The probing disk source wraps the volumes it opens, so that they ask the block
 * filter as well as the volume beneath, and measures a windowed disk through its real path. The
 * locked source and the host service run each call under a mutex of their own. Both routers hold
 * plain references, so the two sides must outlive them.
 */
#include "filter/routed_filter.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "disk/volume_probe.h"

namespace quorvex {
namespace {

class ProbingVolume final : public SourceVolume {
 public:
  ProbingVolume(std::unique_ptr<SourceVolume> inner, DiskSource& source, BlockFilter& filter,
                const ImageNameTest& windowed)
      : inner_(std::move(inner)), source_(source), filter_(filter), windowed_(windowed) {}

  std::optional<DiskDescriptor> QueryStorageDescriptor() override { return inner_->QueryStorageDescriptor(); }
  std::optional<DeviceNumber> QueryDeviceNumber() override { return inner_->QueryDeviceNumber(); }
  FatType ProbeFatType() override { return inner_->ProbeFatType(); }
  std::uint64_t TotalBytes() override { return inner_->TotalBytes(); }
  DiskCapacity ProbeDiskCapacity(const std::string& deviceName) override {
    if (windowed_ && windowed_(deviceName) && filter_.ProbeFilter(deviceName) == 1) {
      // With a block selected, opening the disk by its own name would measure only that block, so
      // the capacity is read from the path behind the name. A name without a path falls through to
      // the inner volume's answer.
      if (const std::optional<std::string> path = source_.DevicePathOf(deviceName)) {
        // The qualified name reaches the free function; unqualified, this method would hide it.
        return quorvex::ProbeDiskCapacity(*path);
      }
    }
    return inner_->ProbeDiskCapacity(deviceName);
  }
  std::optional<std::vector<DiskInterface>> ListDiskInterfaces() override { return inner_->ListDiskInterfaces(); }
  bool ProbeFilter(const std::string& deviceName) override {
    // The inner volume is asked only when the filter does not serve the name.
    return filter_.ProbeFilter(deviceName) == 1 || inner_->ProbeFilter(deviceName);
  }

 private:
  std::unique_ptr<SourceVolume> inner_;
  DiskSource& source_;
  BlockFilter& filter_;
  // Refers to the test held by the disk source that made this volume, so the volume must not
  // outlive that source.
  const ImageNameTest& windowed_;
};

}  // namespace

RoutedBlockFilter::RoutedBlockFilter(ImageNameTest isImage, BlockFilter& images, BlockFilter& host)
    : isImage_(std::move(isImage)), images_(images), host_(host) {}

BlockFilter& RoutedBlockFilter::For(std::string_view name) const {
  // Without a test each name goes to the host; calling an empty std::function would throw.
  return isImage_ && isImage_(name) ? images_ : host_;
}

bool RoutedBlockFilter::SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) {
  return For(deviceName).SelectBlock(deviceName, blockIndex);
}

bool RoutedBlockFilter::ConfigureBlocks(std::string_view deviceName, std::uint32_t mode, const BlockLayout& layout) {
  return For(deviceName).ConfigureBlocks(deviceName, mode, layout);
}

bool RoutedBlockFilter::ProbeFilter(std::string_view deviceName) { return For(deviceName).ProbeFilter(deviceName); }

std::uint32_t RoutedBlockFilter::QueryCurrentBlock(std::string_view deviceName) {
  return For(deviceName).QueryCurrentBlock(deviceName);
}

RoutedFilterService::RoutedFilterService(ImageNameTest isImage, FilterService& images, FilterService& host)
    : isImage_(std::move(isImage)), images_(images), host_(host) {}

FilterService& RoutedFilterService::For(std::string_view name) const {
  return isImage_ && isImage_(name) ? images_ : host_;
}

bool RoutedFilterService::InstallFilterService() {
  // The images' side is asked only when the host's side says no.
  return host_.InstallFilterService() != 0 || images_.InstallFilterService() != 0 ? 1 : 0;
}

FilterChangeResult RoutedFilterService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName,
                                           DriveRecord& record) {
  // The name only picks the side. The chosen service receives the object name and record unchanged
  // and works out for itself which disk is meant.
  const std::string_view name = TextOf(record.deviceName).empty() ? deviceObjectName : TextOf(record.deviceName);
  return For(name).ChangeBlockFilter(change, deviceObjectName, record);
}

bool RoutedFilterService::RestartDevice(std::string_view deviceObjectName) {
  return For(deviceObjectName).RestartDevice(deviceObjectName);
}

void RoutedFilterService::RestartVolume(std::string_view driveName) { For(driveName).RestartVolume(driveName); }

SystemStatus RoutedFilterService::PrepareDiskForWriting(std::string_view deviceObjectName) {
  return For(deviceObjectName).PrepareDiskForWriting(deviceObjectName);
}

std::unique_ptr<SourceVolume> FilterProbingDiskSource::OpenVolume(const std::string& driveName) {
  std::unique_ptr<SourceVolume> volume = inner_.OpenVolume(driveName);
  // A volume that did not open stays null for the caller; wrapped, it would be dereferenced at the
  // first query.
  if (!volume) return nullptr;
  return std::make_unique<ProbingVolume>(std::move(volume), inner_, filter_, windowed_);
}

std::vector<std::string> LockedDiskSource::ListVolumes() {
  std::lock_guard lock(mutex_);
  return inner_.ListVolumes();
}

std::unique_ptr<SourceVolume> LockedDiskSource::OpenVolume(const std::string& driveName) {
  // The lock covers the opening only. Queries on the returned volume run after it is released.
  std::lock_guard lock(mutex_);
  return inner_.OpenVolume(driveName);
}

std::optional<std::string> LockedDiskSource::DevicePathOf(std::string_view deviceName) {
  std::lock_guard lock(mutex_);
  return inner_.DevicePathOf(deviceName);
}

bool IsImageVolumeName(std::string_view driveName) {
  constexpr std::string_view kPrefix = "image";
  // The length check is needed because all_of accepts an empty range: "image" alone would pass.
  // "image0" and "image12" are accepted, "image1a" and "Image1" are not.
  if (!driveName.starts_with(kPrefix) || driveName.size() == kPrefix.size()) return false;
  const std::string_view digits = driveName.substr(kPrefix.size());
  // The cast keeps negative char values out of isdigit, whose behaviour is undefined for them.
  return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool HostFilterService::InstallFilterService() {
  std::lock_guard lock(mutex_);
  return host_ != nullptr ? host_->InstallFilterService() : none_.InstallFilterService();
}

FilterChangeResult HostFilterService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) {
  // Held for the whole call, so a long host operation makes other callers wait. The mutex is not
  // recursive: the host service must not call back into this object on the same thread.
  std::lock_guard lock(mutex_);
  if (host_ == nullptr || deviceObjectName.empty()) return none_.ChangeBlockFilter(change, deviceObjectName, record);
  return host_->ChangeBlockFilter(change, deviceObjectName, record);
}

bool HostFilterService::RestartDevice(std::string_view deviceObjectName) {
  std::lock_guard lock(mutex_);
  if (host_ == nullptr || deviceObjectName.empty()) return none_.RestartDevice(deviceObjectName);
  return host_->RestartDevice(deviceObjectName);
}

void HostFilterService::RestartVolume(std::string_view driveName) {
  std::lock_guard lock(mutex_);
  // Volume names need the pattern test because an image's volume does have a name: "image3" stops
  // here, while a host drive name goes on.
  if (host_ == nullptr || driveName.empty() || IsImageVolumeName(driveName)) return;
  host_->RestartVolume(driveName);
}

SystemStatus HostFilterService::PrepareDiskForWriting(std::string_view deviceObjectName) {
  std::lock_guard lock(mutex_);
  // An image's record names no device object: there is nothing mounted to clear.
  if (host_ == nullptr || deviceObjectName.empty()) return none_.PrepareDiskForWriting(deviceObjectName);
  return host_->PrepareDiskForWriting(deviceObjectName);
}

}  // namespace quorvex
