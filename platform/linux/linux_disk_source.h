// The USB disks of a Linux host for the enumeration, found in sysfs.
//
// A disk is offered when its sysfs device path runs through a USB bus and it holds no
// system file system or swap; it is numbered from the process's shared disk numbers,
// and its name "physicaldrive<n>" and its volumes' names (the kernel names: "sdb1", or
// "sdb" for a disk without partitions) open it through the sector-device registry,
// exclusively and only while the node is still that disk. Other disks are answered as
// what they are (another bus, disk number 0) and never listed.
//
// The enumeration opens nothing for writing: a close after a write-open makes udev
// re-probe the disk and report a change, which would refresh the lists again. Reads go
// through read-only opens (sector 0, READ CAPACITY(10)), which also work while a volume
// is mounted.
//
// One enumeration at a time per source: answers refer to the latest look.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/disk_numbers.h"
#include "discovery/disk_source.h"
#include "filter/block_filter.h"
#include "platform/linux/sysfs_disks.h"

namespace quorvex {

class LinuxDiskSource : public DiskSource {
 public:
  explicit LinuxDiskSource(HostPaths paths = {}, DiskNumberRegistry& numbers = SharedDiskNumbers());
  ~LinuxDiskSource() override;
  LinuxDiskSource(const LinuxDiskSource&) = delete;
  LinuxDiskSource& operator=(const LinuxDiskSource&) = delete;

  // Reads sysfs once; every later answer until the next call comes from that look.
  std::vector<std::string> ListVolumes() override;
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override;

  // The block service asked whether it serves a disk; without one no disk is served.
  void SetBlockFilter(BlockFilter* filter) { filter_ = filter; }

  // The disks of the latest look, for diagnostics and tests.
  const std::vector<SysfsDisk>& Disks() const { return disks_; }

 private:
  struct Numbered {
    std::uint32_t number = 0;
    std::string diskName;
    std::vector<std::string> registeredNames;
  };
  struct VolumeEntry {
    std::size_t disk = 0;
    std::optional<std::size_t> partition;  // nothing: the disk itself is the volume
  };

  bool Offered(const SysfsDisk& disk) const;
  void Register(const SysfsDisk& disk, Numbered& numbered);
  void Retire(const std::string& identity);

  HostPaths paths_;
  DiskNumberRegistry& numbers_;
  std::vector<SysfsDisk> disks_;
  std::map<std::string, Numbered> numbered_;        // by disk identity
  std::map<std::size_t, std::uint32_t> diskNumbers_;  // of disks_ entries
  std::map<std::string, VolumeEntry> volumes_;      // by drive name
  BlockFilter* filter_ = nullptr;
};

// The interface path the source reports for a disk: its kernel name and its vendor and
// product as "ven_<vendor>&prod_<product>", blanks trimmed and the inner ones as '_'.
std::string LinuxInterfacePath(const SysfsDisk& disk);

}  // namespace quorvex
