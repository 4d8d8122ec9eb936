// Whole disks and partitions on Linux (/dev/sdX), opened read-write and exclusively.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/image/image_backend.h"
#include "platform/linux/sysfs_disks.h"

namespace quorvex {

// The exclusive open makes the kernel refuse (EBUSY) a disk whose volume is mounted or
// held by another program, so nothing is written under the system's feet.
// The disk queries answer from the kernel: the descriptor from sysfs, the capacity by
// SCSI READ CAPACITY(10), the first partition from the kernel's partitions.
class BlockDeviceBackend : public FileDescriptorBackend {
 public:
  BlockDeviceBackend(int fd, std::uint64_t sizeBytes, std::uint32_t logicalBlockSize, dev_t device,
                     std::filesystem::path sysfsRoot = "/sys");

  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override;
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override;
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override;

 private:
  std::uint32_t logicalBlockSize_;
  dev_t device_;
  std::filesystem::path sysfsRoot_;
};

// Opens a block device node read-write and exclusively, or (ReadOnly) for reading only and
// without claiming it.
std::unique_ptr<SectorBackend> OpenBlockDeviceBackend(const std::string& path, OpenMode mode = OpenMode::ReadWrite);

// The disk a name was given to. The node must still be that disk: the same device
// number and, where the kernel counts disks, the same disk sequence (a stick pulled
// and another plugged in reuses the node, not the sequence).
struct ExpectedBlockDevice {
  dev_t device = 0;
  std::uint64_t diskSequence = 0;  // 0: not checked
};
// As above; a node that is no longer the expected disk is refused with ENODEV.
std::unique_ptr<SectorBackend> OpenBlockDeviceBackend(const std::string& path,
                                                      const ExpectedBlockDevice& expected,
                                                      const std::filesystem::path& sysfsRoot,
                                                      OpenMode mode = OpenMode::ReadWrite);

// The kernel's disk sequence of an open block device; nothing where it keeps none.
std::optional<std::uint64_t> DiskSequenceOf(int fd);

// The first partition of an open disk in bytes: the kernel's partition 1 when the kernel
// shows partitions; otherwise what sector 0 holds (entry 0 of a partition table, or the
// whole disk from 0), which also covers kernels that do not read partition tables.
// Nothing when sector 0 is needed and cannot be read.
std::optional<PartitionExtent> FirstPartitionOfDisk(int fd, std::uint64_t sizeBytes,
                                                    const std::vector<SysfsPartition>& kernelPartitions);

// Reads sector 0 at offset 0 without any file position.
bool ReadFirstSector(int fd, std::span<std::uint8_t, 512> sector);

}  // namespace quorvex
