// Disk images: a regular file standing in for a whole disk.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "disk/sector_backend.h"
#include "disk/sector_device.h"

namespace quorvex {

#if defined(_WIN32)
// A backend over an open Win32 file handle (an image file or a raw disk): the position is
// the handle's file pointer, moved with SetFilePointerEx, and transfers are synchronous
// ReadFile and WriteFile calls, retried over partial calls; the flush is FlushFileBuffers.
// Writes never pass `sizeBytes` (what would pass it is not written: a short transfer).
// The handle (a HANDLE) is closed with the backend.
class FileHandleBackend : public SectorBackend {
 public:
  FileHandleBackend(void* handle, std::uint64_t sizeBytes);
  ~FileHandleBackend() override;
  FileHandleBackend(const FileHandleBackend&) = delete;
  FileHandleBackend& operator=(const FileHandleBackend&) = delete;

  std::optional<std::uint64_t> Seek(std::uint64_t position) override;
  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override;
  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override;
  bool Flush() override;

  void* Handle() const { return handle_; }
  std::uint64_t SizeBytes() const { return sizeBytes_; }

 protected:
  // Reads sector 0 without moving the transfer position.
  bool ReadSector0(std::span<std::uint8_t, 512> sector);
  // Hands the handle to a derived backend that closes it itself.
  void* ReleaseHandle() { return std::exchange(handle_, nullptr); }

 private:
  void* handle_;
  std::uint64_t sizeBytes_;
  std::uint64_t position_ = 0;
};

using ImageFileBackend = FileHandleBackend;

// The errno value the core hears for a Win32 error code (the last system error is an errno
// value on every platform); codes without a counterpart become EIO.
int ErrnoOfWin32Error(unsigned long win32Error);
// Records a Win32 failure as the last system error and answers false.
bool FailWithWin32Error(unsigned long win32Error);

// Whether `path` names what the system keeps for a device that is no file, in any folder:
// a pipe (\\.\pipe\x), the console (CON, CONIN$, CONOUT$), NUL, a serial or printer port
// (AUX, COM1, LPT1, PRN), also with an extension as older systems read them. Such a path
// is refused by its name, never opened: opening a pipe takes one of its instances, and a
// console may not open at all.
bool NamesNoFile(const std::string& path);

#else
// Opens `path` with `flags` (O_RDONLY or O_RDWR, with O_EXCL for a disk claimed) when it
// names a regular file or a block device, and never waits on anything else: the open does
// not block and the descriptor's own kind decides (blocking is off again once it has).
// A folder is refused with EISDIR; a pipe, a socket or a character device (/dev/null),
// also through a link, with kErrorNotADisk. The descriptor, with its status in `status`;
// or -1 with the last system error set.
int OpenFileOrBlockDevice(const std::string& path, int flags, struct stat& status);

// Positioned transfers on a file descriptor, retried over interruptions and partial calls.
// `moved` counts the bytes moved; false when a call failed (last system error set).
bool ReadAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t position, std::size_t& moved);
// Writes the pieces one after another from `position`, at most `room` bytes in all (what
// would pass it is not written: a short transfer).
bool WriteGatheredAt(int fd, std::span<const std::span<const std::uint8_t>> pieces, std::uint64_t position,
                     std::uint64_t room, std::size_t& moved);

// A backend over an open file descriptor: positioned reads and writes, fsync on flush.
// Writes never grow the file: what would pass its end is not written (a short transfer),
// as on a disk.
class FileDescriptorBackend : public SectorBackend {
 public:
  FileDescriptorBackend(int fd, std::uint64_t sizeBytes);
  ~FileDescriptorBackend() override;
  FileDescriptorBackend(const FileDescriptorBackend&) = delete;
  FileDescriptorBackend& operator=(const FileDescriptorBackend&) = delete;

  std::optional<std::uint64_t> Seek(std::uint64_t position) override;
  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override;
  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override;
  bool Flush() override;
  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces,
                     std::size_t& moved) override;
  void WillRead(std::uint64_t position, std::uint64_t bytes) override;

  int Descriptor() const { return fd_; }
  std::uint64_t SizeBytes() const { return sizeBytes_; }

 protected:
  // Reads sector 0 without moving the transfer position.
  bool ReadSector0(std::span<std::uint8_t, 512> sector);

 private:
  int fd_;
  std::uint64_t sizeBytes_;
  std::uint64_t position_ = 0;
};

using ImageFileBackend = FileDescriptorBackend;

#endif

// An image file posing as a USB disk: a USB bus with fixed vendor and product, 512-byte
// blocks over the image's size, and the first partition of sector 0's table (or the whole
// image when sector 0 holds none).
class ImageBackend : public ImageFileBackend {
 public:
  using ImageFileBackend::ImageFileBackend;

  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override;
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override;
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override;
};

inline constexpr const char* kImageVendorId = "QUORVEX ";
inline constexpr const char* kImageProductId = "DISK IMAGE      ";

// The READ CAPACITY(10) answer for a medium of `sizeBytes` in 512-byte blocks.
bool CapacityAnswerForSize(std::uint64_t sizeBytes, std::array<std::uint8_t, 8>& answer);

// Opens an existing regular file read-write (or read-only) and locks it for the life of
// the backend: an exclusive advisory lock for a writer, a shared one for a reader, so two
// writers, or a writer and a reader, never have one image at once; the later is refused
// with EBUSY. A folder is refused with EISDIR; a pipe, a socket or a character device
// (NUL, /dev/null, a console) with kErrorNotADisk, and never waited on; nullptr with the
// last system error set on failure.
std::unique_ptr<SectorBackend> OpenImageBackend(const std::string& path, OpenMode mode = OpenMode::ReadWrite);

// Holds the image at `path` for a whole job of this process (probes, reads and writes
// that each open it): the exclusive lock is taken once and kept, so no other job gets in
// between two of this job's opens, and this process's own opens of it no longer lock it.
// Answers 0, EBUSY when another job has it, or another errno value. Kept until released.
int HoldImageForJob(const std::string& path);
void ReleaseImagesHeldForJobs();

// Why `path`, named as an image to list, is none, looked at without opening it: EISDIR for
// a folder, kErrorNotADisk for a pipe, a socket or a character device (NUL, /dev/null, a
// console); 0 for a regular file, and for a path with nothing there yet (an image may come).
int RefusalOfImageFile(const std::string& path);

// The size of the regular file at `path`, or nothing when it is not one.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);
// One file however it is named (twice, through a link, by another relative path): its
// file system and file number. Empty when it is not a regular file.
std::string IdentityOfFile(const std::string& path);

// Creates a sparse image of `sizeBytes`; refuses to replace an existing file.
// Answers 0 or an errno value.
int CreateSparseImage(const std::string& path, std::uint64_t sizeBytes);

// Makes `name` (such as "physicaldrive1") open the image at `path` while the answer lives.
SectorDeviceRegistration RegisterImageDevice(const std::string& name, const std::string& path);

}  // namespace quorvex
