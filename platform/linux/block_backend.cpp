#include "platform/linux/block_backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "disk/trace.h"
#include "disk/volume_probe.h"

namespace quorvex {
namespace {

std::string ReadSysfsText(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

BlockDeviceBackend::BlockDeviceBackend(int fd, std::uint64_t sizeBytes,
                                       std::uint32_t logicalBlockSize, std::string kernelName)
    : FileDescriptorBackend(fd, sizeBytes),
      logicalBlockSize_(logicalBlockSize),
      kernelName_(std::move(kernelName)) {}

bool BlockDeviceBackend::QueryStorageDescriptor(StorageDescriptor& descriptor) {
  const std::string base = "/sys/class/block/" + kernelName_;
  char resolved[PATH_MAX];
  if (::realpath(base.c_str(), resolved) == nullptr) {
    SetLastSystemError(errno);
    return false;
  }
  descriptor.busType = std::string(resolved).find("/usb") != std::string::npos ? kBusTypeUsb
                                                                              : kBusTypeUnknown;
  descriptor.removableMedia = ReadSysfsText(base + "/removable") == "1";
  descriptor.vendorId = ReadSysfsText(base + "/device/vendor");
  descriptor.productId = ReadSysfsText(base + "/device/model");
  return true;
}

// The kernel's size stands in for READ CAPACITY(10) until the SCSI query is in place.
bool BlockDeviceBackend::ReadCapacity10(std::array<std::uint8_t, 8>& answer) {
  if (!CapacityAnswerForSize(SizeBytes(), answer)) return false;
  for (int i = 0; i < 4; ++i) answer[4 + i] = static_cast<std::uint8_t>(logicalBlockSize_ >> (24 - 8 * i));
  return true;
}

LayoutAnswer BlockDeviceBackend::QueryDriveLayout(std::size_t /*bufferBytes*/,
                                                  PartitionExtent& first) {
  std::array<std::uint8_t, 512> sector0{};
  if (!ReadSector0(sector0)) return LayoutAnswer::Failed;
  first = FirstPartitionOfSector0(sector0, SizeBytes());
  return LayoutAnswer::Done;
}

std::unique_ptr<SectorBackend> OpenBlockDeviceBackend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    SetLastSystemError(errno);
    return nullptr;
  }
  struct stat status {};
  std::uint64_t sizeBytes = 0;
  int blockSize = 512;
  if (::fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode) ||
      ::ioctl(fd, BLKGETSIZE64, &sizeBytes) != 0 || ::ioctl(fd, BLKSSZGET, &blockSize) != 0) {
    const int code = errno != 0 ? errno : ENOTBLK;
    ::close(fd);
    SetLastSystemError(code);
    return nullptr;
  }
  return std::make_unique<BlockDeviceBackend>(fd, sizeBytes, static_cast<std::uint32_t>(blockSize),
                                              BaseName(path));
}

}  // namespace quorvex
