// What one platform hands a front end: the disks, the block filter and the services the
// pages work through, the writer of the files that leave a volume, the device changes that
// make them look again, and the words for a system code. A front end makes its platform's
// host once in main() and sees only these core interfaces afterwards; the platform's
// objects, and everything they register in the process (device names, the trace sink),
// live and go with the host.
#pragma once

#include <string>
#include <vector>

#include "discovery/device_events.h"
#include "discovery/disk_source.h"
#include "files/host_writer.h"
#include "filter/block_filter.h"
#include "filter/block_view_control.h"
#include "filter/filter_service.h"
#include "filter/image_block_filter.h"

namespace quorvex {

// How a front end wants its platform's host made; every platform's host takes the same.
struct PlatformHostOptions {
  // Image files, each listed as one USB disk.
  std::vector<std::string> images;
  // The USB disks of this machine, with the platform's block filter and service for them.
  bool hostDisks = true;
  // Tell the device sink of the system's device arrivals and removals.
  bool deviceEvents = true;
  // Trace lines to standard error; else to the platform's own place (the system log, the
  // debugger output).
  bool traceToStandardError = false;
};

class PlatformHost {
 public:
  virtual ~PlatformHost() = default;

  // Every disk the pages list: the platform's USB disks and the images posing as ones.
  // Pages enumerate on their own thread while a worker asks where a name lives, so the
  // answers are read under one lock.
  virtual DiskSource& Disks() = 0;
  // The whole-disk pages' service: restarts and unmounting for the platform's disks;
  // an image has nothing to restart and nothing mounted.
  virtual FilterService& Filters() = 0;

  // The block page's side: the disks again, counted as served when the block filter serves
  // them; the block filter and its service, each routed to the image filter for an image
  // and to the platform's block view for a disk of the platform.
  virtual DiskSource& BlockDisks() = 0;
  virtual BlockFilter& Blocks() = 0;
  virtual FilterService& BlockService() = 0;
  // The filter behind an image's blocks.
  virtual ImageBlockFilter& ImageBlocks() = 0;

  // Where files leaving a volume are written: one leaf each inside the folder chosen, by
  // this system's rules for names.
  virtual HostFileWriter& HostFiles() = 0;

  // The block view a shell drives by a disk's path; nothing where the platform has none.
  virtual BlockViewControl* Views() { return nullptr; }

  // The system code that kept the device watcher from starting; 0 when it runs or was not
  // asked for.
  virtual int DeviceEventError() const = 0;
  // The words for a system code, never "Success" for 0.
  virtual std::string ErrorText(int code) const = 0;
};

}  // namespace quorvex
