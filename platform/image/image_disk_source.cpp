#include "platform/image/image_disk_source.h"

#include <array>
#include <filesystem>
#include <set>
#include <system_error>

#include "disk/sector_device.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"

namespace quorvex {
namespace {

// What the image's volume is: the first partition of its table, or the whole image when
// sector 0 holds none. Its FAT type comes from the volume's own boot sector.
struct ImageVolumeShape {
  FatType fatType = FatNone;
  std::uint64_t bytes = 0;
};

ImageVolumeShape ShapeOfImage(SectorDevice& device, std::uint64_t imageBytes) {
  ImageVolumeShape shape;
  std::array<std::uint8_t, kSectorSize> sector{};
  if (imageBytes < kSectorSize || ReadSectors(device, 1, 0, sector) != SectorResult::Ok) return shape;
  const PartitionExtent first = FirstPartitionOfSector0(sector, imageBytes);
  shape.bytes = first.partitionLength;
  const std::uint64_t start = first.startingOffset / kSectorSize;
  if (start != 0 && (start > 0xFFFFFFFFu || ReadSectors(device, 1, static_cast<std::uint32_t>(start), sector) != SectorResult::Ok)) {
    return shape;
  }
  shape.fatType = ClassifyBootSector(sector);
  return shape;
}

// What the enumeration asks of an image, read in one look when the volume is opened: the
// image is not held open while the pass goes on to open its disk name, so no open of this
// process stands in the way of another (the image's lock is per open).
class ImageVolume : public SourceVolume {
 public:
  ImageVolume(std::optional<DiskDescriptor> descriptor, ImageVolumeShape shape, std::uint32_t diskNumber)
      : descriptor_(std::move(descriptor)), shape_(shape), diskNumber_(diskNumber) {}

  std::optional<DiskDescriptor> QueryStorageDescriptor() override { return descriptor_; }
  std::optional<DeviceNumber> QueryDeviceNumber() override {
    return DeviceNumber{kDeviceTypeDisk, diskNumber_};
  }
  FatType ProbeFatType() override { return shape_.fatType; }
  std::uint64_t TotalBytes() override { return shape_.bytes; }
  DiskCapacity ProbeDiskCapacity(const std::string& deviceName) override {
    return quorvex::ProbeDiskCapacity(deviceName);
  }
  // An image has no device behind it to restart: the list is made and holds nothing.
  std::optional<std::vector<DiskInterface>> ListDiskInterfaces() override {
    return std::vector<DiskInterface>{};
  }
  bool ProbeFilter(const std::string& /*deviceName*/) override { return false; }

 private:
  std::optional<DiskDescriptor> descriptor_;
  ImageVolumeShape shape_;
  std::uint32_t diskNumber_;
};

}  // namespace

std::string ImageVolumeName(std::uint32_t diskNumber) { return "image" + std::to_string(diskNumber); }

ImageDiskSource::ImageDiskSource(std::vector<std::string> paths, DiskNumberRegistry& numbers)
    : numbers_(numbers) {
  for (std::string& path : paths) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    images_.push_back({error ? path : absolute.lexically_normal().string(), {}, 0, {}, {}});
  }
}

ImageDiskSource::~ImageDiskSource() {
  for (Image& image : images_) Retire(image);
}

void ImageDiskSource::Retire(Image& image) {
  if (image.diskNumber == 0) return;
  image.disk.Release();
  image.volume.Release();
  numbers_.Release(image.identity);
  image.diskNumber = 0;
  image.identity.clear();
}

std::vector<std::string> ImageDiskSource::ListVolumes() {
  // Each file once: an image named again (through a link or another path) is left out.
  std::vector<std::string> now(images_.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < images_.size(); ++i) {
    now[i] = IdentityOfFile(images_[i].path);
    if (!now[i].empty() && !seen.insert(now[i]).second) now[i].clear();
  }
  // All that changed let go first, so that no image takes over a number about to go.
  for (std::size_t i = 0; i < images_.size(); ++i) {
    if (images_[i].identity != now[i]) Retire(images_[i]);
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < images_.size(); ++i) {
    Image& image = images_[i];
    if (now[i].empty()) continue;
    if (image.diskNumber == 0) {
      image.identity = now[i];
      image.diskNumber = numbers_.Acquire(image.identity);
      image.disk = RegisterImageDevice(PhysicalDriveName(image.diskNumber), image.path);
      image.volume = RegisterImageDevice(ImageVolumeName(image.diskNumber), image.path);
    }
    names.push_back(ImageVolumeName(image.diskNumber));
  }
  return names;
}

std::unique_ptr<SourceVolume> ImageDiskSource::OpenVolume(const std::string& driveName) {
  for (const Image& image : images_) {
    if (image.diskNumber == 0 || ImageVolumeName(image.diskNumber) != driveName) continue;
    // The enumeration only looks: an image this user may read is listed.
    SectorDevice device = OpenSectorDevice(driveName, OpenMode::ReadOnly);
    if (!device) return nullptr;
    StorageDescriptor descriptor;
    std::optional<DiskDescriptor> described;
    if (quorvex::QueryStorageDescriptor(device, descriptor)) {
      described = DiskDescriptor{descriptor.busType, descriptor.vendorId, descriptor.productId};
    }
    const std::optional<std::uint64_t> size = RegularFileSize(image.path);
    const ImageVolumeShape shape = size ? ShapeOfImage(device, *size) : ImageVolumeShape{};
    static_cast<void>(CloseSectorDevice(device));
    return std::make_unique<ImageVolume>(std::move(described), shape, image.diskNumber);
  }
  return nullptr;
}

std::optional<std::string> ImageDiskSource::DevicePathOf(std::string_view deviceName) {
  for (const Image& image : images_) {
    if (image.diskNumber != 0 && PhysicalDriveName(image.diskNumber) == deviceName) return image.path;
  }
  return std::nullopt;
}

}  // namespace quorvex
