// A disk source that answers from recorded platform answers, and records what it was
// asked: page and enumeration tests run on it without any disk.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/disk_source.h"

namespace quorvex {

struct RecordedVolume {
  std::string driveName;
  bool opens = true;
  std::optional<DiskDescriptor> descriptor;  // nothing: the query fails
  std::optional<DeviceNumber> deviceNumber;  // nothing: the query fails
  FatType fatType = FatNone;
  std::uint64_t totalBytes = 0;
};

// Answers about one disk, found by its device name ("physicaldrive1"). A name with no
// recorded disk answers as a disk whose every query fails.
struct RecordedDisk {
  DiskCapacity capacity;
  std::optional<std::vector<DiskInterface>> interfaces = std::vector<DiskInterface>{};
  bool filterPresent = false;
};

class RecordedDiskSource : public DiskSource {
 public:
  std::vector<RecordedVolume> volumes;
  std::map<std::string, RecordedDisk, std::less<>> disks;

  // What the enumeration did: one line per question ("open E:", "capacity
  // physicaldrive1", "close E:", ...), and how many volumes are open now.
  std::vector<std::string> calls;
  int openVolumes = 0;

  std::vector<std::string> ListVolumes() override;
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override;

  // Helpers for building cases: a USB volume of disk `diskNumber`.
  static RecordedVolume UsbVolume(std::string driveName, std::uint32_t diskNumber, FatType fatType,
                                  std::uint64_t totalBytes, std::string vendor = "Generic ",
                                  std::string product = "Flash Disk");
};

}  // namespace quorvex
