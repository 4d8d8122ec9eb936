#include "gui/qt/gui_host.h"

#include <algorithm>
#include <cctype>

#include "platform/image/image_disk_source.h"
#include "platform/linux/block_view.h"
#include "platform/linux/hotplug_monitor.h"
#include "platform/linux/linux_disk_source.h"
#include "platform/linux/linux_filter_service.h"

namespace quorvex::gui {

std::vector<std::string> LockedDiskSource::ListVolumes() {
  std::lock_guard lock(mutex_);
  return inner_.ListVolumes();
}

std::unique_ptr<SourceVolume> LockedDiskSource::OpenVolume(const std::string& driveName) {
  std::lock_guard lock(mutex_);
  return inner_.OpenVolume(driveName);
}

std::optional<std::string> LockedDiskSource::DevicePathOf(std::string_view deviceName) {
  std::lock_guard lock(mutex_);
  return inner_.DevicePathOf(deviceName);
}

bool IsImageVolumeName(std::string_view driveName) {
  constexpr std::string_view kPrefix = "image";
  if (!driveName.starts_with(kPrefix) || driveName.size() == kPrefix.size()) return false;
  const std::string_view digits = driveName.substr(kPrefix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

int HostFilterService::InstallFilterService() {
  std::lock_guard lock(mutex_);
  return host_ != nullptr ? host_->InstallFilterService() : none_.InstallFilterService();
}

FilterChangeResult HostFilterService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) {
  std::lock_guard lock(mutex_);
  if (host_ == nullptr || deviceObjectName.empty()) return none_.ChangeBlockFilter(change, deviceObjectName, record);
  return host_->ChangeBlockFilter(change, deviceObjectName, record);
}

int HostFilterService::RestartDevice(std::string_view deviceObjectName) {
  std::lock_guard lock(mutex_);
  if (host_ == nullptr || deviceObjectName.empty()) return none_.RestartDevice(deviceObjectName);
  return host_->RestartDevice(deviceObjectName);
}

void HostFilterService::RestartVolume(std::string_view driveName) {
  std::lock_guard lock(mutex_);
  if (host_ == nullptr || driveName.empty() || IsImageVolumeName(driveName)) return;
  host_->RestartVolume(driveName);
}

int HostFilterService::PrepareDiskForWriting(std::string_view deviceObjectName) {
  std::lock_guard lock(mutex_);
  // An image's record names no device object: there is nothing mounted to clear.
  if (host_ == nullptr || deviceObjectName.empty()) return none_.PrepareDiskForWriting(deviceObjectName);
  return host_->PrepareDiskForWriting(deviceObjectName);
}

GuiHost::GuiHost(GuiHostOptions options) {
  std::vector<DiskSource*> sources;
  if (options.hostDisks) {
    linuxSource_ = std::make_unique<LinuxDiskSource>();
    sources.push_back(linuxSource_.get());
  }
  imageSource_ = std::make_unique<ImageDiskSource>(options.images);
  sources.push_back(imageSource_.get());
  chained_ = std::make_unique<ChainedDiskSource>(sources);
  locked_ = std::make_unique<LockedDiskSource>(*chained_);
  if (options.hostDisks) {
    blockView_ = std::make_unique<LinuxBlockView>(
        [this](std::string_view deviceName) { return locked_->DevicePathOf(deviceName); });
    linuxFilter_ = std::make_unique<LinuxFilterService>(*blockView_);
    // Enumeration asks the view which disks it serves; the question also points a served
    // disk's name back at its window after the source registered the raw disk under it.
    linuxSource_->SetBlockFilter(blockView_.get());
  }
  filter_ = std::make_unique<HostFilterService>(linuxFilter_.get());
  if (options.hotplug) {
    monitor_ = std::make_unique<HotplugMonitor>(relay_);
    hotplugError_ = monitor_->StartError();
  }
}

GuiHost::~GuiHost() = default;

}  // namespace quorvex::gui
