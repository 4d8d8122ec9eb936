// What the kernel shows of its block devices in sysfs, read once per look: whole disks,
// their partitions, how they are attached, and which of them hold the running system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Where the kernel's views live; tests point these into a fake tree.
struct HostPaths {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
  std::filesystem::path swaps = "/proc/swaps";
};

struct SysfsPartition {
  std::string name;          // "sdb1"
  std::string dev;           // "8:17"
  unsigned number = 0;       // 1 for the first entry of the partition table
  std::uint64_t start = 0;   // in 512-byte units, whatever the disk's sector size
  std::uint64_t size = 0;
};

struct SysfsDisk {
  std::string name;            // "sdb"
  std::string dev;             // "8:16"
  std::string devicePath;      // below the sysfs root: "devices/.../block/sdb"
  std::uint64_t diskSequence = 0;  // 0 where the kernel keeps none
  std::uint64_t size = 0;      // 512-byte units
  std::uint32_t logicalBlockSize = 512;
  bool usb = false;
  bool readOnly = false;
  bool cdRom = false;
  bool holdsSystem = false;    // a system file system or swap lives on it
  std::optional<std::string> vendor;  // as the device reports it, padding kept
  std::optional<std::string> model;
  std::vector<SysfsPartition> partitions;  // by number
};

// The whole disks of sysfs/block in kernel-name order (sda, sdb, ..., sdz, sdaa).
std::vector<SysfsDisk> ScanSysfsDisks(const HostPaths& paths);

// True when a device path below the sysfs root passes a USB bus (a "usb<n>" root hub).
bool RunsThroughUsb(std::string_view devicePath);
// The same for any bus whose ports or hosts are named "<bus><n>" ("ata1").
bool RunsThroughBus(std::string_view devicePath, std::string_view bus);

// The mount points whose file systems make a disk the system's own.
bool IsSystemMountPoint(std::string_view mountPoint);

// The first partition the kernel knows, in 512-byte sectors: partition 1, or zeros when
// the disk has partitions but not that one. Nothing when the kernel shows no partitions.
struct KernelExtent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
std::optional<KernelExtent> KernelFirstPartition(const std::vector<SysfsPartition>& partitions);

// The sysfs directory of block device major:minor, resolved; for a partition, `disk`
// is set to its disk's directory (else to the same directory).
struct SysfsDevice {
  std::filesystem::path directory;
  std::filesystem::path disk;
  bool partition = false;
};
std::optional<SysfsDevice> FindSysfsDevice(const std::filesystem::path& sysfsRoot, unsigned major,
                                           unsigned minor);

// One line of a sysfs attribute, without its line end; nothing when it cannot be read.
std::optional<std::string> ReadSysfsAttribute(const std::filesystem::path& file);

// The partitions directly below a disk's sysfs directory, by number, without the stub
// the kernel shows for an extended partition (at most one block of `logicalBlockSize`).
std::vector<SysfsPartition> ReadSysfsPartitions(const std::filesystem::path& diskDirectory,
                                                std::uint32_t logicalBlockSize);

}  // namespace quorvex
