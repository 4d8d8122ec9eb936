#include "platform/image/image_disk_source.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "disk/sector_device.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"

namespace quorvex {
namespace {

bool IsRegularFile(const std::string& path, std::uint64_t* sizeBytes = nullptr) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (sizeBytes != nullptr) *sizeBytes = static_cast<std::uint64_t>(status.st_size);
  return true;
}

class ImageVolume : public SourceVolume {
 public:
  ImageVolume(SectorDevice device, std::string path, std::uint32_t diskNumber)
      : device_(std::move(device)), path_(std::move(path)), diskNumber_(diskNumber) {}

  std::optional<DiskDescriptor> QueryStorageDescriptor() override {
    StorageDescriptor descriptor;
    if (!quorvex::QueryStorageDescriptor(device_, descriptor)) return std::nullopt;
    return DiskDescriptor{descriptor.busType, descriptor.vendorId, descriptor.productId};
  }
  std::optional<DeviceNumber> QueryDeviceNumber() override {
    return DeviceNumber{kDeviceTypeDisk, diskNumber_};
  }
  FatType ProbeFatType() override { return quorvex::ProbeFatType(device_.Name()); }
  std::uint64_t TotalBytes() override {
    std::uint64_t size = 0;
    return IsRegularFile(path_, &size) ? size : 0;
  }
  DiskCapacity ProbeDiskCapacity(const std::string& deviceName) override {
    DiskCapacity capacity;
    quorvex::ProbeDiskCapacity(deviceName, capacity.bytesPerSector, capacity.sectorCount,
                               capacity.firstPartitionStart, capacity.firstPartitionLength);
    return capacity;
  }
  // An image has no device behind it to restart: the list is made and holds nothing.
  std::optional<std::vector<DiskInterface>> ListDiskInterfaces() override {
    return std::vector<DiskInterface>{};
  }
  bool ProbeFilter(const std::string& /*deviceName*/) override { return false; }

 private:
  SectorDevice device_;
  std::string path_;
  std::uint32_t diskNumber_;
};

}  // namespace

std::string ImageVolumeName(std::uint32_t diskNumber) { return "image" + std::to_string(diskNumber); }

ImageDiskSource::ImageDiskSource(std::vector<std::string> paths, DiskNumberRegistry& numbers)
    : numbers_(numbers) {
  for (std::string& path : paths) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    images_.push_back({error ? path : absolute.lexically_normal().string(), {}, 0});
  }
}

ImageDiskSource::~ImageDiskSource() {
  for (Image& image : images_) Retire(image);
}

void ImageDiskSource::Retire(Image& image) {
  if (image.diskNumber == 0) return;
  UnregisterSectorDevice(PhysicalDriveName(image.diskNumber));
  UnregisterSectorDevice(ImageVolumeName(image.diskNumber));
  numbers_.Release(image.identity);
  image.diskNumber = 0;
  image.identity.clear();
}

std::vector<std::string> ImageDiskSource::ListVolumes() {
  std::vector<std::string> names;
  for (Image& image : images_) {
    if (!IsRegularFile(image.path)) {
      Retire(image);
      continue;
    }
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(image.path, error);
    const std::string identity = "image:" + (error ? image.path : canonical.string());
    if (identity != image.identity) {
      Retire(image);
      image.identity = identity;
      image.diskNumber = numbers_.Acquire(identity);
      RegisterImageDevice(PhysicalDriveName(image.diskNumber), image.path);
      RegisterImageDevice(ImageVolumeName(image.diskNumber), image.path);
    }
    names.push_back(ImageVolumeName(image.diskNumber));
  }
  return names;
}

std::unique_ptr<SourceVolume> ImageDiskSource::OpenVolume(const std::string& driveName) {
  for (const Image& image : images_) {
    if (image.diskNumber == 0 || ImageVolumeName(image.diskNumber) != driveName) continue;
    SectorDevice device = OpenSectorDevice(driveName);
    if (!device) return nullptr;
    return std::make_unique<ImageVolume>(std::move(device), image.path, image.diskNumber);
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
