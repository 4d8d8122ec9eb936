// Whole disks and partitions on Linux (/dev/sdX), opened read-write and exclusively.
#pragma once

#include <memory>
#include <string>

#include "platform/image/image_backend.h"

namespace quorvex {

// The exclusive open makes the kernel refuse (EBUSY) a disk whose volume is mounted or
// held by another program, so nothing is written under the system's feet.
class BlockDeviceBackend : public FileDescriptorBackend {
 public:
  BlockDeviceBackend(int fd, std::uint64_t sizeBytes, std::uint32_t logicalBlockSize,
                     std::string kernelName);

  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override;
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override;
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override;

 private:
  std::uint32_t logicalBlockSize_;
  std::string kernelName_;  // "sdb"
};

std::unique_ptr<SectorBackend> OpenBlockDeviceBackend(const std::string& path);

}  // namespace quorvex
