/*
 * Plays back prepared answers in place of real disks and logs each question in the source's call
 * list. OpenVolume hands out an object that answers volume questions from its RecordedVolume and
 * disk questions from the source's disk map. Opening and destroying these objects moves
 * openVolumes up and down, so a test can check that handles were closed and in what order. The
 * source must outlive the volumes it opens.
 */
#include "discovery/recorded_disk_source.h"

namespace quorvex {
namespace {

class RecordedOpenVolume : public SourceVolume {
 public:
  RecordedOpenVolume(RecordedDiskSource& source, const RecordedVolume& volume)
      : source_(source), volume_(volume) {
    ++source_.openVolumes;
  }
  // Destruction stands for closing the handle, which is why it is logged here. After the last
  // volume is gone, openVolumes is back at 0.
  ~RecordedOpenVolume() override {
    --source_.openVolumes;
    Note("close " + volume_.driveName);
  }

  std::optional<DiskDescriptor> QueryStorageDescriptor() override {
    Note("descriptor " + volume_.driveName);
    return volume_.descriptor;
  }
  std::optional<DeviceNumber> QueryDeviceNumber() override {
    Note("number " + volume_.driveName);
    return volume_.deviceNumber;
  }
  FatType ProbeFatType() override {
    Note("fat " + volume_.driveName);
    return volume_.fatType;
  }
  std::uint64_t TotalBytes() override {
    Note("size " + volume_.driveName);
    return volume_.totalBytes;
  }
  DiskCapacity ProbeDiskCapacity(const std::string& deviceName) override {
    Note("capacity " + deviceName);
    const RecordedDisk* disk = Disk(deviceName);
    // An unrecorded disk gives a zeroed capacity, the same as a failed query.
    return disk ? disk->capacity : DiskCapacity{};
  }
  std::optional<std::vector<DiskInterface>> ListDiskInterfaces() override {
    Note("interfaces " + volume_.driveName);
    // The map is keyed by device name, so the name is rebuilt from the disk number: 1 gives
    // "physicaldrive1". Without a number, or without a recorded disk, the answer is no list at
    // all, which FindDeviceObjectName reports as 0; an empty list gives 1.
    if (!volume_.deviceNumber) return std::nullopt;
    const RecordedDisk* disk = Disk("physicaldrive" + std::to_string(volume_.deviceNumber->diskNumber));
    return disk ? disk->interfaces : std::nullopt;
  }
  bool ProbeFilter(const std::string& deviceName) override {
    Note("filter " + deviceName);
    const RecordedDisk* disk = Disk(deviceName);
    return disk && disk->filterPresent;
  }

 private:
  void Note(std::string call) { source_.calls.push_back(std::move(call)); }
  const RecordedDisk* Disk(const std::string& deviceName) const {
    const auto found = source_.disks.find(deviceName);
    return found == source_.disks.end() ? nullptr : &found->second;
  }

  RecordedDiskSource& source_;
  // A copy, so later changes to the source's volumes vector do not affect a volume that is already
  // open.
  RecordedVolume volume_;
};

}  // namespace

std::vector<std::string> RecordedDiskSource::ListVolumes() {
  calls.push_back("list");
  std::vector<std::string> names;
  for (const RecordedVolume& volume : volumes) names.push_back(volume.driveName);
  return names;
}

std::unique_ptr<SourceVolume> RecordedDiskSource::OpenVolume(const std::string& driveName) {
  calls.push_back("open " + driveName);
  for (const RecordedVolume& volume : volumes) {
    // An entry with opens set to false is passed over, and null then reports the failed open. The
    // attempt is logged either way.
    if (volume.driveName == driveName && volume.opens) {
      return std::make_unique<RecordedOpenVolume>(*this, volume);
    }
  }
  return nullptr;
}

std::optional<std::string> RecordedDiskSource::DevicePathOf(std::string_view deviceName) {
  if (disks.find(deviceName) == disks.end()) return std::nullopt;
  return "recorded:" + std::string(deviceName);
}

RecordedVolume RecordedDiskSource::UsbVolume(std::string driveName, std::uint32_t diskNumber,
                                             FatType fatType, std::uint64_t totalBytes,
                                             std::string vendor, std::string product) {
  RecordedVolume volume;
  volume.driveName = std::move(driveName);
  volume.descriptor = DiskDescriptor{kBusTypeUsb, std::move(vendor), std::move(product)};
  volume.deviceNumber = DeviceNumber{kDeviceTypeDisk, diskNumber};
  volume.fatType = fatType;
  volume.totalBytes = totalBytes;
  return volume;
}

}  // namespace quorvex
