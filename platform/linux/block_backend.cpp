/*
 * Opens a Linux block device as a sector backend and answers questions about its bus, identity,
 * capacity and first partition. Opening checks the path against the expected disk, then checks the
 * opened descriptor again before a backend is built around it. The backend keeps the device number
 * and sysfs root it was opened with, and its descriptor and layout queries use them to find the
 * sysfs entry anew on each call. The partition answer prefers the kernel's own list and falls back
 * to sector 0.
 */
#include "platform/linux/block_backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/linux/scsi_capacity.h"

namespace quorvex {

BlockDeviceBackend::BlockDeviceBackend(int fd, std::uint64_t sizeBytes, std::uint32_t logicalBlockSize,
                                       dev_t device, std::filesystem::path sysfsRoot)
    : FileDescriptorBackend(fd, sizeBytes),
      logicalBlockSize_(logicalBlockSize),
      device_(device),
      sysfsRoot_(std::move(sysfsRoot)) {}

// Fails only when sysfs has no entry for the device number; an attribute that can't be read
// becomes "not removable" or an empty string.
bool BlockDeviceBackend::QueryStorageDescriptor(StorageDescriptor& descriptor) {
  const auto device = FindSysfsDevice(sysfsRoot_, ::major(device_), ::minor(device_));
  if (!device) {
    SetLastSystemError(ENODEV);
    return false;
  }
  std::error_code error;
  const std::string path =
      device->disk.lexically_relative(std::filesystem::canonical(sysfsRoot_, error)).string();
  // USB is tested first, so a path that matches both tests counts as USB.
  descriptor.busType = RunsThroughUsb(path)              ? kBusTypeUsb
                       : RunsThroughBus(path, "ata")     ? kBusTypeAta
                                                         : kBusTypeUnknown;
  descriptor.removableMedia = ReadSysfsAttribute(device->disk / "removable").value_or("0") == "1";
  descriptor.vendorId = ReadSysfsAttribute(device->disk / "device" / "vendor").value_or("");
  descriptor.productId = ReadSysfsAttribute(device->disk / "device" / "model").value_or("");
  return true;
}

bool BlockDeviceBackend::ReadCapacity10(std::array<std::uint8_t, 8>& answer) {
  return ReadCapacity10OrKernelSize(Descriptor(), SizeBytes(), logicalBlockSize_, answer);
}

// A descriptor open on a partition, or one without a sysfs entry, hands over an empty partition
// list.
LayoutAnswer BlockDeviceBackend::QueryDriveLayout(std::size_t /*bufferBytes*/, PartitionExtent& first) {
  std::vector<SysfsPartition> partitions;
  if (const auto device = FindSysfsDevice(sysfsRoot_, ::major(device_), ::minor(device_));
      device && !device->partition) {
    partitions = ReadSysfsPartitions(device->disk, logicalBlockSize_);
  }
  const auto extent = FirstPartitionOfDisk(Descriptor(), SizeBytes(), partitions);
  if (!extent) return LayoutAnswer::Failed;
  first = *extent;
  return LayoutAnswer::Done;
}

// Empty means "unknown", either because the build's headers lack the ioctl or because the call
// failed; the opener doesn't treat it as a mismatch.
std::optional<std::uint64_t> DiskSequenceOf(int fd) {
#ifdef BLKGETDISKSEQ
  std::uint64_t sequence = 0;
  if (::ioctl(fd, BLKGETDISKSEQ, &sequence) == 0) return sequence;
#else
  (void)fd;
#endif
  return std::nullopt;
}

// Uses pread, so the descriptor's file offset doesn't move. A short read continues where it
// stopped: after 200 bytes, the next call asks for 312 at offset 200.
bool ReadFirstSector(int fd, std::span<std::uint8_t, 512> sector) {
  std::size_t done = 0;
  while (done < sector.size()) {
    const ssize_t got = ::pread(fd, sector.data() + done, sector.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // End of device returns 0 and sets no errno, hence EIO.
    if (got <= 0) {
      SetLastSystemError(got < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Empty only when sector 0 can't be read; a device smaller than one sector succeeds with a default
// extent.
std::optional<PartitionExtent> FirstPartitionOfDisk(int fd, std::uint64_t sizeBytes,
                                                    const std::vector<SysfsPartition>& kernelPartitions) {
  if (const auto kernel = KernelFirstPartition(kernelPartitions)) {
    // Sectors become bytes: start 2048 and length 4096 give 1048576 and 2097152.
    return PartitionExtent{kernel->start * kSectorSize, kernel->length * kSectorSize};
  }
  if (sizeBytes < kSectorSize) return PartitionExtent{};
  std::array<std::uint8_t, kSectorSize> sector0{};
  if (!ReadFirstSector(fd, sector0)) return std::nullopt;
  return FirstPartitionOfSector0(sector0, sizeBytes);
}

std::unique_ptr<SectorBackend> OpenBlockDeviceBackend(const std::string& path,
                                                      const ExpectedBlockDevice& expected,
                                                      const std::filesystem::path& sysfsRoot, OpenMode mode) {
  // A node that is no longer the expected disk is not even opened for writing.
  if (expected.device != 0) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
      SetLastSystemError(errno);
      return nullptr;
    }
    if (!S_ISBLK(node.st_mode)) {
      SetLastSystemError(ENOTBLK);
      return nullptr;
    }
    const auto device = FindSysfsDevice(sysfsRoot, ::major(node.st_rdev), ::minor(node.st_rdev));
    const auto sequence =
        device ? ReadSysfsAttribute(device->disk / "diskseq") : std::optional<std::string>{};
    // Device numbers can be reused after a replug, which the sequence reveals. An expected
    // sequence of 0, or none in sysfs, skips that comparison.
    if (node.st_rdev != expected.device ||
        (expected.diskSequence != 0 && sequence && *sequence != std::to_string(expected.diskSequence))) {
      SetLastSystemError(ENODEV);
      return nullptr;
    }
  }
  // A reader neither claims the disk nor needs the right to write it.
  const int flags = mode == OpenMode::ReadWrite ? O_RDWR | O_EXCL : O_RDONLY;
  struct stat status {};
  // For a writer, O_EXCL without O_CREAT asks Linux to refuse a block device that is mounted or
  // otherwise claimed.
  const int fd = OpenFileOrBlockDevice(path, flags, status);
  if (fd < 0) return nullptr;
  std::uint64_t sizeBytes = 0;
  int blockSize = 512;
  int code = 0;
  // Repeated on the descriptor because the path may have come to name another device since the
  // stat.
  if (!S_ISBLK(status.st_mode)) {
    code = ENOTBLK;
  } else if (::ioctl(fd, BLKGETSIZE64, &sizeBytes) != 0 || ::ioctl(fd, BLKSSZGET, &blockSize) != 0) {
    code = errno;
  } else if (expected.device != 0 && status.st_rdev != expected.device) {
    code = ENODEV;
  } else if (expected.diskSequence != 0) {
    const auto sequence = DiskSequenceOf(fd);
    if (sequence && *sequence != expected.diskSequence) code = ENODEV;
  }
  if (code != 0) {
    ::close(fd);
    // Recorded after the close, which may change errno itself.
    SetLastSystemError(code);
    return nullptr;
  }
  return std::make_unique<BlockDeviceBackend>(fd, sizeBytes, static_cast<std::uint32_t>(blockSize),
                                              status.st_rdev, sysfsRoot);
}

std::unique_ptr<SectorBackend> OpenBlockDeviceBackend(const std::string& path, OpenMode mode) {
  return OpenBlockDeviceBackend(path, {}, "/sys", mode);
}

}  // namespace quorvex
