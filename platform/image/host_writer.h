// This system's writer of host files (files/host_writer.h): host_writer_posix.cpp with
// openat and renameat, host_writer_win32.cpp with CreateFileW and MoveFileExW.
#pragma once

#include "files/host_writer.h"

namespace quorvex {

// The one writer of the process; it holds nothing of its own.
HostFileWriter& SystemHostWriter();

}  // namespace quorvex
