/*
 * Installs the Windows versions of three hooks: how a path is opened, how an error code is worded
 * and where trace lines go. The remaining functions supply the wording. HostErrorText and
 * DescribeOpenFailure take errno values, whereas Win32ErrorText and TraceWin32Error take raw Win32
 * codes, and the two must not be mixed.
 */
#include "platform/win32/host.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"
#include "platform/win32/win32_disk_backend.h"

namespace quorvex {

void InitialiseWin32Host(const HostOptions& options) {
  SetPathOpener([](const std::string& path, OpenMode mode) -> std::unique_ptr<SectorBackend> {
    if (IsRawDevicePath(path)) return OpenRawDiskBackend(SystemWin32(), path, mode);
    return OpenImageBackend(path, mode);
  });
  SetErrorTextProvider([](int code) { return HostErrorText(code); });
  if (options.traceToStandardError) {
    SetTraceSink([](std::string_view line) {
      // A string_view need not be zero-terminated, so the precision bounds the print; a newline is
      // added only when the line lacks one.
      std::fprintf(stderr, "trace: %.*s%s", static_cast<int>(line.size()), line.data(),
                   line.ends_with('\n') ? "" : "\n");
    });
  } else {
    // The debugger output takes one zero-terminated line per call, as it was formatted.
    SetTraceSink([](std::string_view line) { ::OutputDebugStringA(std::string(line).c_str()); });
  }
}

std::string HostErrorText(int code) {
  // strerror would word 0 as success, which misleads beside a failure.
  if (code == 0) return "the operation failed without a reason from the system";
  if (const char* described = DescribeRefusal(code)) return described;
  return std::strerror(code);
}

const char* DescribeOpenFailure(int code, OpenedKind kind) {
  // The shared wording wins; the cases below see only codes it leaves undescribed, and null tells
  // the caller there is no special text.
  if (const char* described = DescribeCommonOpenFailure(code, kind == OpenedKind::Disk)) return described;
  switch (code) {
    case EBUSY:
      return kind == OpenedKind::Image ? "the disk is in use: another job has the image open"
                                       : "the disk is in use: a volume on it cannot be locked, another program holds it";
    case EACCES:
    case EPERM:
      return kind == OpenedKind::Image ? "permission denied" : "permission denied (raw disks need an administrator)";
    default:
      return nullptr;
  }
}

std::string Win32ErrorText(unsigned long code) {
  char text[101] = {};
  // Without IGNORE_INSERTS, messages with placeholders such as %1 would look for arguments that
  // are not passed.
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 100, nullptr);
  // A failed lookup returns length 0 and so gives an empty string. System messages end in a line
  // break, which is trimmed to keep trace output on one line.
  std::string result(text, length);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

void TraceWin32Error(const char* name, unsigned long code) {
  // The code is printed in hexadecimal: 32 appears as "Last Err(20)".
  DebugTrace("%s:Last Err(%lx)%s", name, code, Win32ErrorText(code).c_str());
}

}  // namespace quorvex
