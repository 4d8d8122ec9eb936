// Disk images posing as USB disks for the enumeration: each image is one disk with one
// volume, so the pages and the command line work on images as on sticks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/disk_numbers.h"
#include "discovery/disk_source.h"
#include "disk/sector_device.h"

namespace quorvex {

// Each image present gets a disk number from `numbers`; its disk opens as
// "physicaldrive<n>" and its volume as "image<n>" through the sector-device registry for
// as long as the source exists and the image is there. A file named twice (or through a
// link) is one disk, listed at its first name. The volume is the image's first partition
// (the whole image when sector 0 holds no partition table): its FAT type and size.
class ImageDiskSource : public DiskSource {
 public:
  explicit ImageDiskSource(std::vector<std::string> paths, DiskNumberRegistry& numbers = SharedDiskNumbers());
  ~ImageDiskSource() override;
  ImageDiskSource(const ImageDiskSource&) = delete;
  ImageDiskSource& operator=(const ImageDiskSource&) = delete;

  std::vector<std::string> ListVolumes() override;
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override;

 private:
  struct Image {
    std::string path;
    std::string identity;
    std::uint32_t diskNumber = 0;  // 0 while absent
    SectorDeviceRegistration disk;    // "physicaldrive<n>" while present
    SectorDeviceRegistration volume;  // "image<n>"
  };
  void Retire(Image& image);

  std::vector<Image> images_;
  DiskNumberRegistry& numbers_;
};

// "image<n>": the volume name of image disk n.
std::string ImageVolumeName(std::uint32_t diskNumber);

}  // namespace quorvex
