/*
 * Answers the command line's questions about paths, consoles and privileges with Win32 calls and
 * the platform's disk and image helpers. PlatformPath comes first for a DEVICE argument, since it
 * turns a drive letter into a raw device name; KindOfPath and LookAtPath then judge the path it
 * gives. LookAtPath translates Win32 errors to errno values, which the shared code compares with
 * ENOENT and EISDIR.
 */
#include "cli/cli_platform.h"

#include <windows.h>

#include <cctype>
#include <cerrno>

#include "platform/image/image_backend.h"
#include "platform/win32/win32_disk_backend.h"
#include "platform/win32/win32_disk_source.h"

namespace quorvex::cli {
namespace {

// "E:" passes, "E:\" does not. The cast keeps a byte above 0x7F from reaching isalpha as a
// negative value, which is undefined.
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

bool IsTerminal(int descriptor) {
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  // Must precede the lookup below, as `descriptor` indexes a three-entry table.
  if (descriptor < 0 || descriptor > 2) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which[descriptor]), &mode) != 0;
}

// Asks about the process token, not the account: an administrator running unelevated gets false.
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
