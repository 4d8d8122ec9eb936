#include "platform/image/image_host.h"

#include <filesystem>

#include "disk/trace.h"
#include "platform/image/host_writer.h"
#include "platform/image/image_backend.h"

namespace quorvex {

std::vector<DiskSource*> ImageHost::Sources(ImageDiskSource& images, const PlatformDisks& disks) {
  std::vector<DiskSource*> sources;
  if (disks.source != nullptr) sources.push_back(disks.source);
  sources.push_back(&images);
  return sources;
}

ImageHost::ImageHost(std::vector<std::string> images, DeviceNotificationSink* events, PlatformDisks disks)
    : images_(std::move(images), disks.imageNumbers != nullptr ? *disks.imageNumbers : SharedDiskNumbers()),
      chained_(Sources(images_, disks)),
      locked_(chained_),
      filters_(disks.service),
      imageService_(
          imageBlocks_,
          [this](std::string_view deviceName) -> SectorDeviceOpener {
            if (!IsImage(deviceName)) return {};
            const std::optional<std::string> path = locked_.DevicePathOf(deviceName);
            if (!path) return {};
            return [image = *path] { return OpenImageBackend(image); };
          },
          // An image has no device to restart; what a restart brings is a notification (an
          // arrival naming no device: everything is looked at again).
          [events](std::string_view) {
            if (events != nullptr) events->DeviceArrived(DeviceNotice{});
          }),
      blocks_([this](std::string_view name) { return IsImage(name); }, imageBlocks_,
              disks.blocks != nullptr ? *disks.blocks : noBlocks_),
      // The platform's side through the whole-disk pages' service: one lock for both pages'
      // calls, and a record naming no device object reaches nothing.
      blockService_([this](std::string_view name) { return IsImage(name); }, imageService_, filters_),
      blockDisks_(locked_, blocks_, [this](std::string_view name) { return IsImage(name); }) {}

ImageHost::~ImageHost() = default;

bool ImageHost::IsImage(std::string_view name) {
  if (IsImageVolumeName(name)) return true;
  const std::optional<std::string> path = locked_.DevicePathOf(name);
  std::error_code error;
  return path && std::filesystem::is_regular_file(*path, error);
}

HostFileWriter& ImageHost::HostFiles() { return SystemHostWriter(); }

std::string ImageHost::ErrorText(int code) const { return SystemErrorText(code); }

}  // namespace quorvex
