// Image files on Windows: Win32 file handles in binary, synchronous mode. (The C library's
// descriptors would open in text mode and with 32-bit sizes, which corrupts and cuts
// images.) Locks are byte-range locks on one byte far past any image's end, which no
// transfer ever touches: exclusive for a writer, shared for readers, per handle.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"

namespace quorvex {
namespace {

// The lock byte: far beyond any size a file system holds, so never part of an image.
constexpr DWORD kLockOffsetHigh = 0x40000000;
constexpr DWORD kLockOffsetLow = 0;

struct Win32ErrnoPair {
  DWORD win32;
  int errnoValue;
};

constexpr Win32ErrnoPair kWin32Errnos[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_FUNCTION, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_SEEK, EINVAL},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_BUSY, EBUSY},
    {ERROR_DRIVE_LOCKED, EBUSY},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_EOF, ENOSPC},
    {ERROR_NOT_READY, ENXIO},
    {ERROR_NO_MEDIA_IN_DRIVE, ENXIO},
    {ERROR_DEV_NOT_EXIST, ENXIO},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_INSUFFICIENT_BUFFER, ERANGE},
    {ERROR_MORE_DATA, ERANGE},
    {ERROR_ARITHMETIC_OVERFLOW, EOVERFLOW},
};

HANDLE OpenFileHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The file's volume and file number: what names one file whatever path reaches it.
std::string IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return {};
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return "image:" + std::to_string(information.dwVolumeSerialNumber) + ":" +
         std::to_string((static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
}

bool LockImage(HANDLE handle, bool exclusive) {
  OVERLAPPED where{};
  where.Offset = kLockOffsetLow;
  where.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(handle, flags, 0, 1, 0, &where) != 0;
}

// Images this process holds for a whole job, by identity, with the handle carrying the lock.
struct JobHolds {
  std::mutex mutex;
  std::map<std::string, HANDLE> handles;
};

JobHolds& HeldForJobs() {
  static JobHolds holds;
  return holds;
}

bool HeldForJob(const std::string& identity) {
  JobHolds& holds = HeldForJobs();
  std::lock_guard lock(holds.mutex);
  return holds.handles.contains(identity);
}

// A file's size and kind from its open handle; false (last system error set) for a
// directory (EISDIR) or what is no file on a disk (kErrorNotADisk: a pipe, NUL, a console).
bool RegularFileOfHandle(HANDLE handle, std::uint64_t& sizeBytes) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    SetLastSystemError(kErrorNotADisk);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return FailWithWin32Error(::GetLastError());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastSystemError(EISDIR);
    return false;
  }
  sizeBytes = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return true;
}

}  // namespace

bool NamesNoFile(const std::string& path) {
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view pipes : {"\\\\.\\pipe\\", "\\\\?\\pipe\\", "//./pipe/"}) {
    if (lower.starts_with(pipes)) return true;
  }
  std::string name = lower.substr(lower.find_last_of("/\\") + 1);
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);  // "c:nul"
  name.erase(std::min(name.find_first_of(".:"), name.size()));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "con" || name == "conin$" || name == "conout$" || name == "nul" || name == "aux" || name == "prn") {
    return true;
  }
  return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) && name[3] >= '1' && name[3] <= '9';
}

int ErrnoOfWin32Error(unsigned long win32Error) {
  for (const Win32ErrnoPair& pair : kWin32Errnos) {
    if (pair.win32 == win32Error) return pair.errnoValue;
  }
  return EIO;
}

bool FailWithWin32Error(unsigned long win32Error) {
  SetLastSystemError(ErrnoOfWin32Error(win32Error));
  return false;
}

FileHandleBackend::FileHandleBackend(void* handle, std::uint64_t sizeBytes) : handle_(handle), sizeBytes_(sizeBytes) {}

FileHandleBackend::~FileHandleBackend() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

std::optional<std::uint64_t> FileHandleBackend::Seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) {
    SetLastSystemError(EINVAL);
    return std::nullopt;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(position);
  LARGE_INTEGER reached{};
  if (!::SetFilePointerEx(handle_, distance, &reached, FILE_BEGIN)) {
    FailWithWin32Error(::GetLastError());
    return std::nullopt;
  }
  position_ = static_cast<std::uint64_t>(reached.QuadPart);
  return position_;
}

bool FileHandleBackend::Read(std::span<std::uint8_t> buffer, std::size_t& moved) {
  moved = 0;
  while (moved < buffer.size()) {
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - moved, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer.data() + moved, asked, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      position_ += moved;
      return FailWithWin32Error(error);
    }
    if (got == 0) break;
    moved += got;
  }
  position_ += moved;
  return true;
}

bool FileHandleBackend::Write(std::span<const std::uint8_t> data, std::size_t& moved) {
  moved = 0;
  const std::uint64_t room = position_ < sizeBytes_ ? sizeBytes_ - position_ : 0;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), room));
  while (moved < wanted) {
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(wanted - moved, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle_, data.data() + moved, asked, &put, nullptr)) {
      position_ += moved;
      return FailWithWin32Error(::GetLastError());
    }
    if (put == 0) break;
    moved += put;
  }
  position_ += moved;
  return true;
}

bool FileHandleBackend::Flush() {
  if (!::FlushFileBuffers(handle_)) return FailWithWin32Error(::GetLastError());
  return true;
}

bool FileHandleBackend::ReadSector0(std::span<std::uint8_t, 512> sector) {
  OVERLAPPED start{};  // a positioned read: the handle's file pointer stays where it was
  DWORD got = 0;
  const std::uint64_t before = position_;
  const bool read = ::ReadFile(handle_, sector.data(), static_cast<DWORD>(sector.size()), &got, &start) != 0;
  if (!read) FailWithWin32Error(::GetLastError());
  // A synchronous handle's pointer ends after the positioned read: put it back.
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(before);
  ::SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN);
  return read && got == sector.size();
}

int RefusalOfImageFile(const std::string& path) {
  if (NamesNoFile(path)) return kErrorNotADisk;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? kErrorNotADisk : 0;
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string IdentityOfFile(const std::string& path) {
  if (NamesNoFile(path)) return {};
  const HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::string identity = ::GetFileType(handle) == FILE_TYPE_DISK ? IdentityOfHandle(handle) : std::string{};
  ::CloseHandle(handle);
  return identity;
}

int HoldImageForJob(const std::string& path) {
  if (NamesNoFile(path)) return kErrorNotADisk;
  const HANDLE handle = OpenFileHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return ErrnoOfWin32Error(::GetLastError());
  std::uint64_t size = 0;
  int code = 0;
  const std::string identity = IdentityOfHandle(handle);
  if (!RegularFileOfHandle(handle, size)) {
    code = LastSystemError();
  } else if (identity.empty()) {
    code = EINVAL;
  } else if (HeldForJob(identity)) {
    ::CloseHandle(handle);
    return 0;
  } else if (!LockImage(handle, true)) {
    code = ErrnoOfWin32Error(::GetLastError());
  }
  if (code != 0) {
    ::CloseHandle(handle);
    return code;
  }
  JobHolds& holds = HeldForJobs();
  std::lock_guard lock(holds.mutex);
  holds.handles.emplace(identity, handle);
  return 0;
}

void ReleaseImagesHeldForJobs() {
  JobHolds& holds = HeldForJobs();
  std::lock_guard lock(holds.mutex);
  for (const auto& [identity, handle] : holds.handles) ::CloseHandle(handle);
  holds.handles.clear();
}

std::unique_ptr<SectorBackend> OpenImageBackend(const std::string& path, OpenMode mode) {
  const bool writer = mode == OpenMode::ReadWrite;
  // Never opened: opening a pipe takes one of its instances, a console may not open at all.
  if (NamesNoFile(path)) {
    SetLastSystemError(kErrorNotADisk);
    return nullptr;
  }
  // Shared for every access: the lock byte, not the share mode, keeps jobs apart, so the
  // lock a job holds for itself does not stand in the way of its own opens.
  const HANDLE handle = OpenFileHandle(path, writer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder opened as a file: Windows refuses it as access denied.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      SetLastSystemError(EISDIR);
    } else {
      FailWithWin32Error(error);
    }
    return nullptr;
  }
  std::uint64_t size = 0;
  bool usable = RegularFileOfHandle(handle, size);
  if (usable && !HeldForJob(IdentityOfHandle(handle)) && !LockImage(handle, writer)) {
    // Another job has the image: a writer is alone on it, readers share it.
    FailWithWin32Error(::GetLastError());
    usable = false;
  }
  if (!usable) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<ImageBackend>(handle, size);
}

int CreateSparseImage(const std::string& path, std::uint64_t sizeBytes) {
  if (sizeBytes > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
  if (NamesNoFile(path)) return kErrorNotADisk;
  const HANDLE handle = OpenFileHandle(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return ErrnoOfWin32Error(::GetLastError());
  // A device name (NUL, CON) opens its device whatever the disposition: nothing was made.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return kErrorNotADisk;
  }
  DWORD returned = 0;
  // Sparse where the file system allows it; a plain file of the size elsewhere.
  static_cast<void>(::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
  int result = 0;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(sizeBytes);
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle) || !::FlushFileBuffers(handle)) {
    result = ErrnoOfWin32Error(::GetLastError());
  }
  ::CloseHandle(handle);
  if (result != 0) ::DeleteFileA(path.c_str());
  return result;
}

}  // namespace quorvex
