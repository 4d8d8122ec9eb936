#include "platform/linux/linux_host.h"

#include "platform/image/image_host.h"
#include "platform/linux/block_view.h"
#include "platform/linux/host.h"
#include "platform/linux/hotplug_monitor.h"
#include "platform/linux/linux_disk_source.h"
#include "platform/linux/linux_filter_service.h"
#include "platform/linux/linux_view_control.h"

namespace quorvex {

LinuxHost::LinuxHost(PlatformHostOptions options, DeviceNotificationSink* events)
    : previousTrace_(SetTraceSink({})) {
  InitialiseLinuxHost({.traceToStandardError = options.traceToStandardError});
  PlatformDisks disks;
  if (options.hostDisks) {
    disks_ = std::make_unique<LinuxDiskSource>();
    // The view finds a disk's node through the host's one source, images and USB disks
    // alike; it asks only once the host is made.
    view_ = std::make_unique<LinuxBlockView>(
        [this](std::string_view deviceName) { return images_->Disks().DevicePathOf(deviceName); });
    service_ = std::make_unique<LinuxFilterService>(*view_);
    views_ = std::make_unique<LinuxViewControl>(*view_, *service_);
    // Enumeration asks the view which disks it serves; the question also points a served
    // disk's name back at its window after the source registered the raw disk under it.
    disks_->SetBlockFilter(view_.get());
    disks = {.source = disks_.get(), .blocks = view_.get(), .service = service_.get()};
  }
  images_ = std::make_unique<ImageHost>(std::move(options.images), events, disks);
  if (options.deviceEvents && events != nullptr) {
    monitor_ = std::make_unique<HotplugMonitor>(*events);
    hotplugError_ = monitor_->StartError();
  }
}

LinuxHost::~LinuxHost() {
  monitor_.reset();
  images_.reset();
  SetTraceSink(std::move(previousTrace_));
}

DiskSource& LinuxHost::Disks() { return images_->Disks(); }
FilterService& LinuxHost::Filters() { return images_->Filters(); }
DiskSource& LinuxHost::BlockDisks() { return images_->BlockDisks(); }
BlockFilter& LinuxHost::Blocks() { return images_->Blocks(); }
FilterService& LinuxHost::BlockService() { return images_->BlockService(); }
ImageBlockFilter& LinuxHost::ImageBlocks() { return images_->ImageBlocks(); }
HostFileWriter& LinuxHost::HostFiles() { return images_->HostFiles(); }
BlockViewControl* LinuxHost::Views() { return views_.get(); }

std::string LinuxHost::ErrorText(int code) const { return HostErrorText(code); }

}  // namespace quorvex
