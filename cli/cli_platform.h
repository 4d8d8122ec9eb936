// What the command line asks of the system it runs on, one file per system
// (cli_platform_posix.cpp, cli_platform_win32.cpp), and the platform's host calls that
// word failures (DescribeOpenFailure, HostErrorText, ...).
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include "platform/win32/host.h"
#else
#include "platform/linux/host.h"
#endif

namespace quorvex::cli {

// What a DEVICE argument names on this system: a disk (a block device, a raw disk's
// name, also one that is missing: /dev/sdz, \\.\PhysicalDrive9), an image (a regular
// file), or something else (missing, a folder, a pipe, a device that is no disk).
enum class PathKind { Disk, Image, Other };
PathKind KindOfPath(const std::string& path);

// What `path` is, looked at without opening it: 0 for a regular file or a disk, EISDIR
// for a folder, kErrorNotADisk for anything else there (a pipe, a socket, a character
// device), ENOENT when nothing is there, or another errno value.
int LookAtPath(const std::string& path);

// A DEVICE argument as a path the sector device opens: a bare file name gains "./"; on
// Windows a drive letter ("E:") names its disk, "\\.\PhysicalDriveN".
std::string PlatformPath(const std::string& device);

// Whether the standard stream `descriptor` (0, 1, 2) is a terminal (on Windows a console:
// the C library there counts the NUL device as one).
bool IsTerminal(int descriptor);

// Whether this user may open raw disks (root; an administrator), and how to become one.
bool MayOpenRawDisks();
const char* RawDiskPrivilegeHint();

}  // namespace quorvex::cli
