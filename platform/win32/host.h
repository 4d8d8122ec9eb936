// What a front end calls once at start on Windows; the same calls as on Linux
// (platform/linux/host.h), so a front end words failures the same way on both.
#pragma once

#include <string>

#include "disk/volume_probe.h"

namespace quorvex {

struct HostOptions {
  bool traceToStandardError = false;  // else trace lines go to the debugger output
};

// Paths open as raw disks and volumes ("\\.\PhysicalDrive1", "\\.\E:") or as image files
// (C:\..., \\?\..., or a path with '/'); trace lines go to OutputDebugStringA.
void InitialiseWin32Host(const HostOptions& options = {});

// What was being opened: a disk (or a name for one), or an image file.
enum class OpenedKind { Disk, Image };

// A sentence for an open failure with the given errno value; nothing when the system's own
// text says it well enough. Never a text for 0: callers use HostErrorText for that.
const char* DescribeOpenFailure(int code, OpenedKind kind = OpenedKind::Disk);

// DescribeDiskFailure and DescribeRefusal, for the refusals made without a failed system
// call, are the core's: disk/volume_probe.h.

// The error text the host installs: the C library's text for the errno value, those
// refusals in words, and never "Success" for 0.
std::string HostErrorText(int code);

// The system's own words for a Win32 error code (FormatMessageA from the system table,
// default language, at most 100 characters), without the line end it ends with.
std::string Win32ErrorText(unsigned long code);

// The trace line of a failed Win32 call, "<name>:Last Err(<code in hex>)<text>", with the
// Win32 code itself and its system text.
void TraceWin32Error(const char* name, unsigned long code);

}  // namespace quorvex
