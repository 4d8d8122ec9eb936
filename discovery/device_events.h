// Disks arriving and leaving, as a platform reports them to the pages. The platform's
// own watcher (the kernel's uevents on Linux) turns its events into these notices.
#pragma once

#include <string>

namespace quorvex {

enum class DeviceEventKind { Arrival, Removal };

struct DeviceNotice {
  DeviceEventKind kind = DeviceEventKind::Arrival;
  std::string kernelName;  // "sdb"; empty: events were lost, refresh everything
  std::string node;        // "/dev/sdb"
  std::string action;      // the platform's own word for the event ("add")
  std::string devType;
};

// Called on the watcher's thread (or a worker's): a sink that touches a toolkit passes
// the notice on to the toolkit's own thread.
class DeviceNotificationSink {
 public:
  virtual ~DeviceNotificationSink() = default;
  virtual void DeviceArrived(const DeviceNotice& notice) = 0;
  virtual void DeviceRemoved(const DeviceNotice& notice) = 0;
};

}  // namespace quorvex
