// Image files on POSIX systems: file descriptors, pread/pwritev, fsync, flock.
#include "platform/image/image_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "disk/bytes.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"

namespace quorvex {

FileDescriptorBackend::FileDescriptorBackend(int fd, std::uint64_t sizeBytes)
    : fd_(fd), sizeBytes_(sizeBytes) {}

FileDescriptorBackend::~FileDescriptorBackend() {
  if (fd_ >= 0) ::close(fd_);
}

// Positioned transfers (pread/pwrite) keep one system call per transfer; the position
// itself lives here, as the handle's file pointer would.
std::optional<std::uint64_t> FileDescriptorBackend::Seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) {
    SetLastSystemError(EINVAL);
    return std::nullopt;
  }
  position_ = position;
  return position_;
}

bool ReadAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t position, std::size_t& moved) {
  moved = 0;
  while (moved < buffer.size()) {
    const ssize_t got = ::pread(fd, buffer.data() + moved, buffer.size() - moved, static_cast<off_t>(position + moved));
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastSystemError(errno);
      return false;
    }
    if (got == 0) break;
    moved += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteGatheredAt(int fd, std::span<const std::span<const std::uint8_t>> pieces, std::uint64_t position,
                     std::uint64_t room, std::size_t& moved) {
  moved = 0;
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  std::size_t wanted = 0;
  for (const auto piece : pieces) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room));
    if (take == 0) break;
    vectors.push_back({const_cast<std::uint8_t*>(piece.data()), take});
    room -= take;
    wanted += take;
  }
  std::size_t first = 0;
  while (moved < wanted) {
    const ssize_t put = ::pwritev(fd, vectors.data() + first, static_cast<int>(vectors.size() - first),
                                  static_cast<off_t>(position + moved));
    if (put < 0) {
      if (errno == EINTR) continue;
      SetLastSystemError(errno);
      return false;
    }
    if (put == 0) break;
    moved += static_cast<std::size_t>(put);
    // Drop what was written from the front of the vector list.
    for (std::size_t left = static_cast<std::size_t>(put); left > 0;) {
      const std::size_t step = std::min(left, vectors[first].iov_len);
      vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + step;
      vectors[first].iov_len -= step;
      left -= step;
      if (vectors[first].iov_len == 0) ++first;
    }
  }
  return true;
}

bool FileDescriptorBackend::Read(std::span<std::uint8_t> buffer, std::size_t& moved) {
  const bool called = ReadAt(fd_, buffer, position_, moved);
  position_ += moved;
  return called;
}

bool FileDescriptorBackend::Write(std::span<const std::uint8_t> data, std::size_t& moved) {
  return WriteGathered(std::span(&data, 1), moved);
}

bool FileDescriptorBackend::WriteGathered(std::span<const std::span<const std::uint8_t>> pieces,
                                          std::size_t& moved) {
  const std::uint64_t room = position_ < sizeBytes_ ? sizeBytes_ - position_ : 0;
  const bool called = WriteGatheredAt(fd_, pieces, position_, room, moved);
  position_ += moved;
  return called;
}

bool FileDescriptorBackend::Flush() {
  if (::fsync(fd_) != 0) {
    SetLastSystemError(errno);
    return false;
  }
  return true;
}

void FileDescriptorBackend::WillRead(std::uint64_t position, std::uint64_t bytes) {
  // The kernel queues the reads at once; a refusal changes nothing but the pace.
  static_cast<void>(::posix_fadvise(fd_, static_cast<off_t>(position), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED));
}

bool FileDescriptorBackend::ReadSector0(std::span<std::uint8_t, 512> sector) {
  std::size_t moved = 0;
  return ReadAt(fd_, sector, 0, moved) && moved == sector.size();
}

namespace {

// Why a file of this kind is no disk and no image: 0 for a regular file or a block device.
int RefusalOfKind(mode_t mode) {
  if (S_ISREG(mode) || S_ISBLK(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : kErrorNotADisk;
}

}  // namespace

int OpenFileOrBlockDevice(const std::string& path, int flags, struct stat& status) {
  // The path is looked at before it is opened: opening some kinds does something itself
  // (a tape rewinds, a serial line raises its modem lines, a socket refuses with ENXIO).
  if (::stat(path.c_str(), &status) == 0) {
    if (const int refused = RefusalOfKind(status.st_mode); refused != 0) {
      SetLastSystemError(refused);
      return -1;
    }
  }
  // Never waits: a FIFO without a writer would hold the open forever, and a terminal
  // does not become the process's own.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastSystemError(errno);
    return -1;
  }
  // The descriptor decides: the path may name something else since it was looked at.
  int code = 0;
  if (::fstat(fd, &status) != 0) {
    code = errno;
  } else if (const int refused = RefusalOfKind(status.st_mode); refused != 0) {
    code = refused;
  } else if (const int fileFlags = ::fcntl(fd, F_GETFL);
             fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    code = errno;
  }
  if (code != 0) {
    ::close(fd);
    SetLastSystemError(code);
    return -1;
  }
  return fd;
}

namespace {

// Images this process holds for a whole job, by file system and inode, with the
// descriptor that carries the lock.
struct JobHolds {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, int> descriptors;
};

JobHolds& HeldForJobs() {
  static JobHolds holds;
  return holds;
}

bool HeldForJob(const struct stat& status) {
  JobHolds& holds = HeldForJobs();
  std::lock_guard lock(holds.mutex);
  return holds.descriptors.contains({status.st_dev, status.st_ino});
}

}  // namespace

int HoldImageForJob(const std::string& path) {
  struct stat status {};
  const int fd = OpenFileOrBlockDevice(path, O_RDONLY, status);
  if (fd < 0) return LastSystemError();
  int code = 0;
  if (!S_ISREG(status.st_mode)) {
    code = EINVAL;
  } else if (HeldForJob(status)) {
    ::close(fd);
    return 0;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    code = errno == EWOULDBLOCK ? EBUSY : errno;
  }
  if (code != 0) {
    ::close(fd);
    return code;
  }
  JobHolds& holds = HeldForJobs();
  std::lock_guard lock(holds.mutex);
  holds.descriptors.emplace(std::pair{status.st_dev, status.st_ino}, fd);
  return 0;
}

void ReleaseImagesHeldForJobs() {
  JobHolds& holds = HeldForJobs();
  std::lock_guard lock(holds.mutex);
  for (const auto& [file, fd] : holds.descriptors) ::close(fd);
  holds.descriptors.clear();
}

std::unique_ptr<SectorBackend> OpenImageBackend(const std::string& path, OpenMode mode) {
  const bool writer = mode == OpenMode::ReadWrite;
  struct stat status {};
  const int fd = OpenFileOrBlockDevice(path, writer ? O_RDWR : O_RDONLY, status);
  if (fd < 0) return nullptr;
  int code = 0;
  if (!S_ISREG(status.st_mode)) {
    code = EINVAL;  // devices go through the block-device backend
  } else if (!HeldForJob(status) && ::flock(fd, (writer ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Another job has the image: a writer is alone on it, readers share it. The lock
    // goes with the descriptor, so it is held until the device is closed. An image this
    // process holds for its job is already locked against everyone else.
    code = errno == EWOULDBLOCK ? EBUSY : errno;
  }
  if (code != 0) {
    ::close(fd);
    SetLastSystemError(code);
    return nullptr;
  }
  return std::make_unique<ImageBackend>(fd, static_cast<std::uint64_t>(status.st_size));
}

int CreateSparseImage(const std::string& path, std::uint64_t sizeBytes) {
  if (sizeBytes > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
  // O_EXCL makes a new regular file or nothing: whatever is there (a pipe, a link to one)
  // is neither opened nor replaced.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int result = 0;
  if (::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) result = errno;
  if (result == 0 && ::fsync(fd) != 0) result = errno;
  ::close(fd);
  if (result != 0) ::unlink(path.c_str());
  return result;
}

int RefusalOfImageFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return RefusalOfKind(status.st_mode);
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

std::string IdentityOfFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return "image:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

}  // namespace quorvex
