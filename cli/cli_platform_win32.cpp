#include "cli/cli_platform.h"

#include <windows.h>

#include <cctype>
#include <cerrno>

#include "platform/image/image_backend.h"
#include "platform/win32/win32_disk_backend.h"
#include "platform/win32/win32_disk_source.h"

namespace quorvex::cli {
namespace {

bool IsDriveName(const std::string& device) {
  return device.size() == 2 && device[1] == ':' && std::isalpha(static_cast<unsigned char>(device[0]));
}

}  // namespace

PathKind KindOfPath(const std::string& path) {
  if (IsRawDevicePath(path)) return PathKind::Disk;
  return RegularFileSize(path) ? PathKind::Image : PathKind::Other;
}

int LookAtPath(const std::string& path) {
  // A pipe, NUL or CON by name, a folder, a device the system says is one.
  if (const int refused = RefusalOfImageFile(path); refused != 0) return refused;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? ErrnoOfWin32Error(::GetLastError()) : 0;
}

std::string PlatformPath(const std::string& device) {
  if (IsDriveName(device)) {
    // The disk the volume lies on; the volume itself when the system does not say.
    if (const auto disk = win32::DiskNumberOfVolume(SystemWin32(), device)) {
      return "\\\\.\\PhysicalDrive" + std::to_string(*disk);
    }
    return "\\\\.\\" + device;
  }
  return device.find_first_of("/\\") == std::string::npos ? "./" + device : device;
}

int WriteNewFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const std::string name = path.string();
  const HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrnoOfWin32Error(::GetLastError());
  std::size_t done = 0;
  DWORD error = 0;
  while (done < bytes.size() && error == 0) {
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, bytes.data() + done, asked, &put, nullptr)) {
      error = ::GetLastError();
    } else if (put == 0) {
      error = ERROR_WRITE_FAULT;
    }
    done += put;
  }
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
  if (error == 0) return 0;
  ::DeleteFileA(name.c_str());
  return ErrnoOfWin32Error(error);
}

// Windows makes a file's directory entry durable with the file itself.
bool FlushFolder(const std::filesystem::path& /*folder*/) { return true; }

bool IsTerminal(int descriptor) {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (descriptor < 0 || descriptor > 2) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which[descriptor]), &mode) != 0;
}

bool MayOpenRawDisks() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  ::CloseHandle(token);
  return elevated;
}

const char* RawDiskPrivilegeHint() { return "run it as an administrator"; }

}  // namespace quorvex::cli
