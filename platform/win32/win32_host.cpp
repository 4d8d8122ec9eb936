/*
 * Builds the Windows services and gives them to an ImageHost, to which the accessors forward.
 * Construction goes from the trace sink through the disk services to the device watcher, and
 * destruction takes the watcher down first.
 */
#include "platform/win32/win32_host.h"

#include "platform/image/image_host.h"
#include "platform/win32/device_watcher.h"
#include "platform/win32/host.h"
#include "platform/win32/win32_block_filter.h"
#include "platform/win32/win32_disk_source.h"
#include "platform/win32/win32_filter_service.h"

namespace quorvex {

// The old sink is taken out in the initialiser, before the body sets up its own, so the destructor
// can put it back.
Win32Host::Win32Host(PlatformHostOptions options, DeviceNotificationSink* events) : previousTrace_(SetTraceSink({})) {
  InitialiseWin32Host({.traceToStandardError = options.traceToStandardError});
  PlatformDisks disks;
  // Without host disks the three pointers stay null and only images are served.
  if (options.hostDisks) {
    filter_ = std::make_unique<win32::Win32BlockFilter>();
    disks_ = std::make_unique<win32::Win32DiskSource>(*filter_);
    service_ = std::make_unique<win32::Win32FilterService>(*filter_);
    disks = {.source = disks_.get(), .blocks = filter_.get(), .service = service_.get()};
  }
  disks.imageNumbers = &imageNumbers_;
  images_ = std::make_unique<ImageHost>(std::move(options.images), events, disks);
  if (options.deviceEvents && events != nullptr) {
    watcher_ = std::make_unique<win32::DeviceWatcher>(*events);
    // Stays 0 when no watcher was asked for.
    deviceEventError_ = watcher_->StartError();
  }
}

Win32Host::~Win32Host() {
  watcher_.reset();
  // It holds pointers to the disk source, filter and service, so it goes before those members do.
  images_.reset();
  SetTraceSink(std::move(previousTrace_));
}

DiskSource& Win32Host::Disks() { return images_->Disks(); }
FilterService& Win32Host::Filters() { return images_->Filters(); }
DiskSource& Win32Host::BlockDisks() { return images_->BlockDisks(); }
BlockFilter& Win32Host::Blocks() { return images_->Blocks(); }
FilterService& Win32Host::BlockService() { return images_->BlockService(); }
ImageBlockFilter& Win32Host::ImageBlocks() { return images_->ImageBlocks(); }
HostFileWriter& Win32Host::HostFiles() { return images_->HostFiles(); }

std::string Win32Host::ErrorText(int code) const { return HostErrorText(code); }

}  // namespace quorvex
