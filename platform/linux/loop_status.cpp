/*
 * Works out which disk a path means and which loop devices are block views over it. IdentifyDisk
 * takes down the disk's identity, and FindBlockViews compares it with the loop devices in sysfs,
 * first by backing file, then by the status read from the device itself. A device counts as a view
 * only when its status points at the same disk and its name parses as a view tag. Failures of
 * system calls made on a disk or a loop descriptor leave their errno as the last system error.
 */
#include "platform/linux/loop_status.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "disk/trace.h"
#include "platform/linux/block_backend.h"
#include "platform/linux/unique_fd.h"

namespace quorvex {
namespace view_kernel {

// NameOf and WriteName rely on the size of this kernel field, so a differing capacity must stop
// the build.
static_assert(sizeof(loop_info64{}.lo_file_name) == kLoopNameCapacity);

namespace fs = std::filesystem;

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: "12p1" stops at the p and is refused, and a value too large
  // for 32 bits is refused rather than wrapped.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadFirstLine(const fs::path& file) {
  std::ifstream stream(file);
  std::string line;
  if (!stream || !std::getline(stream, line)) return std::nullopt;
  return line;
}

std::optional<unsigned> LoopNumberOf(std::string_view kernelName) {
  if (!kernelName.starts_with("loop")) return std::nullopt;
  return ParseNumber(kernelName.substr(4));
}

// The low 8 bits of the minor sit at the bottom, the major in the 12 bits above, and the rest of
// the minor from bit 20 on. For example 0x11032C gives major 0x103 (259) and minor 0x2C | 0x100
// (300).
dev_t DecodeKernelDevice(std::uint64_t encoded) {
  const auto major = static_cast<unsigned>((encoded & 0xFFF00u) >> 8);
  const auto minor = static_cast<unsigned>((encoded & 0xFFu) | ((encoded >> 12) & 0xFFF00u));
  return ::makedev(major, minor);
}

bool StatIsDisk(const struct stat& status, const ViewedDisk& disk) {
  // A block device is known by its own number (st_rdev), a file by its file system and inode, so
  // another path to the same disk matches too.
  if (disk.blockDevice) return S_ISBLK(status.st_mode) && status.st_rdev == disk.device;
  return S_ISREG(status.st_mode) && status.st_dev == disk.device && status.st_ino == disk.inode;
}

bool InfoIsOverDisk(const loop_info64& info, const ViewedDisk& disk) {
  if (disk.blockDevice) return DecodeKernelDevice(info.lo_rdevice) == disk.device;
  return DecodeKernelDevice(info.lo_device) == disk.device && info.lo_inode == disk.inode;
}

std::string_view NameOf(const loop_info64& info) {
  const auto* text = reinterpret_cast<const char*>(info.lo_file_name);
  // The view points into info and must not outlive it. The length is bounded because a full field
  // need not end in a zero.
  return std::string_view(text, ::strnlen(text, sizeof info.lo_file_name));
}

void WriteName(loop_info64& info, std::string_view name) {
  std::memset(info.lo_file_name, 0, sizeof info.lo_file_name);
  // At most 63 of the 64 bytes are copied, so the cleared last byte ends the name; a longer name
  // is cut without notice.
  std::memcpy(info.lo_file_name, name.data(), std::min(name.size(), sizeof info.lo_file_name - 1));
}

std::string NodeOf(unsigned number) { return "/dev/loop" + std::to_string(number); }

std::optional<BlockViewStatus> StatusOf(unsigned number, const loop_info64& info, const ViewedDisk& disk) {
  if (!InfoIsOverDisk(info, disk)) return std::nullopt;
  const std::optional<ViewTag> tag = ParseViewTag(NameOf(info));
  if (!tag) return std::nullopt;
  BlockViewStatus status;
  status.node = NodeOf(number);
  status.number = number;
  status.window = {info.lo_offset, info.lo_sizelimit};
  // With autoclear set, the kernel detaches the device at its last release, so the view is already
  // on its way out.
  status.detaching = (info.lo_flags & LO_FLAGS_AUTOCLEAR) != 0;
  status.tag = *tag;
  return status;
}

bool GetStatus(int fd, loop_info64& info) {
  info = {};
  if (::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) {
    SetLastSystemError(errno);
    return false;
  }
  return true;
}

bool StillServing(int fd, const ViewedDisk& disk, loop_info64& info) {
  if (!GetStatus(fd, info)) return false;
  // The number comes from the status just read, so the descriptor alone is enough to check the
  // view.
  const std::optional<BlockViewStatus> status = StatusOf(info.lo_number, info, disk);
  if (!status || status->detaching) {
    SetLastSystemError(ENODEV);
    return false;
  }
  return true;
}

std::optional<std::uint64_t> DeviceSize(int fd) {
  std::uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    SetLastSystemError(errno);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace view_kernel

using namespace view_kernel;
namespace fs = std::filesystem;

std::optional<ViewedDisk> IdentifyDisk(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    SetLastSystemError(errno);
    return std::nullopt;
  }
  ViewedDisk disk;
  disk.path = path;
  if (S_ISREG(status.st_mode)) {
    disk.blockDevice = false;
    disk.device = status.st_dev;
    disk.inode = status.st_ino;
    disk.sizeBytes = static_cast<std::uint64_t>(status.st_size);
    return disk;
  }
  if (!S_ISBLK(status.st_mode)) {
    SetLastSystemError(ENOTBLK);
    return std::nullopt;
  }
  // O_NONBLOCK lets a drive without a medium be opened without waiting for one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    SetLastSystemError(errno);
    return std::nullopt;
  }
  // Asked again on the open descriptor, so that number, size and sequence belong to one device
  // even if the path changed since the first stat.
  if (::fstat(fd.Get(), &status) != 0) {
    SetLastSystemError(errno);
    return std::nullopt;
  }
  const std::optional<std::uint64_t> size = DeviceSize(fd.Get());
  if (!size) return std::nullopt;
  disk.device = status.st_rdev;
  disk.sizeBytes = *size;
  // Zero stands for a sequence number that could not be read.
  disk.diskSequence = DiskSequenceOf(fd.Get()).value_or(0);
  return disk;
}

bool ViewStillOver(unsigned number, const ViewedDisk& disk) {
  const auto backing = ReadFirstLine(fs::path(kSysBlock) / ("loop" + std::to_string(number)) / "loop" / "backing_file");
  // The kernel adds this ending once the backing file is unlinked; the path then no longer leads
  // to that file.
  if (!backing || backing->ends_with(" (deleted)")) return false;
  struct stat status {};
  return ::stat(backing->c_str(), &status) == 0 && StatIsDisk(status, disk);
}

std::vector<BlockViewStatus> FindBlockViews(const ViewedDisk& disk) {
  std::vector<BlockViewStatus> views;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSysBlock, error)) {
    const std::optional<unsigned> number = LoopNumberOf(entry.path().filename().string());
    // Only loop devices over this disk are opened at all.
    if (!number || !ViewStillOver(*number, disk)) continue;
    UniqueFd fd(::open(NodeOf(*number).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    loop_info64 info{};
    // A device may be detached between the sysfs check and this point; it is left out and the
    // search goes on.
    if (!fd || !GetStatus(fd.Get(), info)) continue;
    if (auto status = StatusOf(*number, info, disk)) views.push_back(*status);
  }
  // Directory order is unspecified; sorting by number gives callers a stable list.
  std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return views;
}

}  // namespace quorvex
