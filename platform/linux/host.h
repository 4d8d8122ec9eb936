// What a front end calls once at start on Linux.
#pragma once

#include <string>

#include "disk/volume_probe.h"

namespace quorvex {

struct HostOptions {
  bool traceToStandardError = false;  // else trace lines go to the system log (debug)
};

// Paths open as block devices (/dev/sdX) or image files; traces go to the system log.
void InitialiseLinuxHost(const HostOptions& options = {});

// What was being opened: a block device (or a name for one), or an image file.
enum class OpenedKind { Disk, Image };

// A sentence for an open failure with the given errno value; nothing when the system's own
// text says it well enough. Never a text for 0: callers use HostErrorText for that.
const char* DescribeOpenFailure(int code, OpenedKind kind = OpenedKind::Disk);

// DescribeDiskFailure and DescribeRefusal, for the refusals made without a failed system
// call, are the core's: disk/volume_probe.h.

// The error text the host installs: the system's text, those refusals in words, and never
// "Success" for 0.
std::string HostErrorText(int code);

}  // namespace quorvex
