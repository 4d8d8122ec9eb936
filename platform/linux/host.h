// What a front end calls once at start on Linux.
#pragma once

namespace quorvex {

struct HostOptions {
  bool traceToStandardError = false;  // else trace lines go to the system log (debug)
};

// Paths open as block devices (/dev/sdX) or image files; traces go to the system log.
void InitialiseLinuxHost(const HostOptions& options = {});

// A sentence for an open failure of `path` with the given errno value.
const char* DescribeOpenFailure(int code);

}  // namespace quorvex
