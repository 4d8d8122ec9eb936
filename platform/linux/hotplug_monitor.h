// Block devices arriving and leaving, from the kernel's own uevents (a netlink socket;
// no udev daemon is needed), as the arrival and removal notifications the pages refresh on.
//
//   - "add" is an arrival, reported once the device node exists;
//   - "remove" is a removal;
//   - "change" follows the medium: one there is an arrival (a new medium, a loop device
//     attached, a disk restarted), none there after one was is a removal (a medium taken
//     out, a loop device detached). A change that only reports a new size (a block view's
//     window moved) is neither: moving a window must not make the pages scan again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "discovery/device_events.h"
#include "platform/linux/unique_fd.h"

namespace quorvex {

// One kernel uevent: "ACTION@DEVPATH" and its KEY=VALUE lines.
struct Uevent {
  std::string action;     // "add", "remove", "change", ...
  std::string devPath;    // below /sys: "/devices/virtual/block/loop3"
  std::string subsystem;  // "block"
  std::string devName;    // "loop3", "sdb1"; empty when the event has none
  std::string devType;    // "disk", "partition"
  bool resize = false;    // RESIZE=1: only the size changed
};

// Nothing for a message that is not a kernel uevent (those relayed by a udev daemon
// start with "libudev" and are not the kernel's).
std::optional<Uevent> ParseUevent(std::span<const char> message);

// What a block event means to the pages. `hasMedium`: the device's size is not 0 now;
// `hadMedium`: what the last event of this device left, nothing when unknown.
std::optional<DeviceEventKind> ClassifyBlockEvent(const Uevent& event, bool hasMedium,
                                                  std::optional<bool> hadMedium);

struct HotplugOptions {
  std::filesystem::path devRoot = "/dev";
  std::filesystem::path sysfsRoot = "/sys";
  // How long an arrival waits for its node; it is reported after that all the same.
  std::chrono::milliseconds nodeWait{3000};
};

// Listens from construction (events after the constructor returns are not missed) until
// destruction, which stops and joins its thread.
class HotplugMonitor {
 public:
  explicit HotplugMonitor(DeviceNotificationSink& sink, HotplugOptions options = {});
  ~HotplugMonitor();
  HotplugMonitor(const HotplugMonitor&) = delete;
  HotplugMonitor& operator=(const HotplugMonitor&) = delete;

  bool IsRunning() const { return thread_.joinable(); }
  // The errno value that kept the monitor from starting; 0 when it runs.
  int StartError() const { return startError_; }

 private:
  void Run();
  void Handle(const Uevent& event);
  // False when the monitor is being stopped.
  bool WaitForNode(const std::filesystem::path& node);
  void Notify(DeviceEventKind kind, const DeviceNotice& notice);

  DeviceNotificationSink& sink_;
  HotplugOptions options_;
  UniqueFd socket_;
  UniqueFd wake_;
  int startError_ = 0;
  std::map<std::string, bool> hadMedium_;  // by devPath; the monitor thread's own
  std::thread thread_;
};

}  // namespace quorvex
