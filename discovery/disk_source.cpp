/*
 * Presents several sources as one by remembering which source listed each volume, so OpenVolume
 * finds a name through the latest ListVolumes.
 */
#include "discovery/disk_source.h"

namespace quorvex {

std::vector<std::string> ChainedDiskSource::ListVolumes() {
  owners_.clear();
  std::vector<std::string> names;
  for (DiskSource* source : sources_) {
    for (std::string& name : source->ListVolumes()) {
      owners_.emplace_back(name, source);
      names.push_back(std::move(name));
    }
  }
  return names;
}

std::unique_ptr<SourceVolume> ChainedDiskSource::OpenVolume(const std::string& driveName) {
  // The first match wins: a name that two sources list opens through the earlier one.
  for (const auto& [name, source] : owners_) {
    if (name == driveName) return source->OpenVolume(driveName);
  }
  return nullptr;
}

std::optional<std::string> ChainedDiskSource::DevicePathOf(std::string_view deviceName) {
  for (DiskSource* source : sources_) {
    if (auto path = source->DevicePathOf(deviceName)) return path;
  }
  return std::nullopt;
}

}  // namespace quorvex
