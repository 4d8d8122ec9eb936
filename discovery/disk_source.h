// What the enumeration asks of a platform, as one small interface: the volumes in order,
// and, for each volume while it is open, the answers about it and about its disk.
// Sources: recorded answers (discovery/recorded_disk_source.h), disk images posing as USB
// disks (platform/image/image_disk_source.h), Linux (platform/linux/linux_disk_source.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_backend.h"
#include "disk/volume_probe.h"

namespace quorvex {

// A storage descriptor as the enumeration reads it: an absent vendor or product is not
// the same as an empty one.
struct DiskDescriptor {
  std::uint32_t busType = kBusTypeUnknown;
  std::optional<std::string> vendorId;   // as the device reports it, blanks included
  std::optional<std::string> productId;
};

// Device types of the device-number answer.
inline constexpr std::uint32_t kDeviceTypeCdRom = 2;
inline constexpr std::uint32_t kDeviceTypeDisk = 7;

struct DeviceNumber {
  std::uint32_t deviceType = kDeviceTypeDisk;
  std::uint32_t diskNumber = 0;  // 0 is the system disk, never listed
};

// Capacity and first partition, as the volume probe reports them: zeros where a query
// failed (sector count 0 for a failed capacity query).

// One present disk interface. An entry whose detail could not be read ends the search.
struct DiskInterface {
  bool detailRead = true;     // false: the source has set the last system error
  std::string path;           // holds ven_<vendor>&prod_<product> for a USB disk
  std::string deviceObjectName;
};

// A volume opened for the enumeration's questions; closing it is destroying it.
class SourceVolume {
 public:
  virtual ~SourceVolume() = default;

  // Nothing when the query fails.
  virtual std::optional<DiskDescriptor> QueryStorageDescriptor() = 0;
  virtual std::optional<DeviceNumber> QueryDeviceNumber() = 0;
  virtual FatType ProbeFatType() = 0;
  // The volume's total size in bytes; 0 when it cannot be told.
  virtual std::uint64_t TotalBytes() = 0;

  // Questions about the volume's disk, named by its device name ("physicaldrive%d").
  virtual DiskCapacity ProbeDiskCapacity(const std::string& deviceName) = 0;
  // Nothing when the list of interfaces cannot be made.
  virtual std::optional<std::vector<DiskInterface>> ListDiskInterfaces() = 0;
  virtual bool ProbeFilter(const std::string& deviceName) = 0;
};

class DiskSource {
 public:
  virtual ~DiskSource() = default;

  // The drive names of all volumes in the order the enumeration walks them. Each call
  // starts a fresh look at the platform.
  virtual std::vector<std::string> ListVolumes() = 0;
  // Opens the volume for reading and writing; nullptr when that fails.
  virtual std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) = 0;
  // Where a device name of this source lives on the host (a device node, an image), for
  // people to read; nothing when the name is not this source's.
  virtual std::optional<std::string> DevicePathOf(std::string_view /*deviceName*/) { return std::nullopt; }
};

// Several sources as one: their volumes one source after another.
class ChainedDiskSource : public DiskSource {
 public:
  explicit ChainedDiskSource(std::vector<DiskSource*> sources) : sources_(std::move(sources)) {}

  std::vector<std::string> ListVolumes() override;
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override;

 private:
  std::vector<DiskSource*> sources_;
  std::vector<std::pair<std::string, DiskSource*>> owners_;  // of the latest ListVolumes
};

// An open refused because another program mounts or holds the disk or volume: the pages
// tell the user it is used by another application instead of asking to insert it.
inline bool IsSharingViolation(int systemError) { return systemError == EBUSY; }

}  // namespace quorvex
