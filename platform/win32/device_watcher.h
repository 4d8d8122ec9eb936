// The device-event source on Windows: a message-only window on a thread of its own that
// registers for volume-interface notifications (GUID_DEVINTERFACE_VOLUME) and tells the
// sink of each arrival and removal, with the interface's name as the notice's node.
#pragma once

#include <cstdint>
#include <future>
#include <thread>

#include "discovery/device_events.h"

namespace quorvex::win32 {

class DeviceWatcher {
 public:
  explicit DeviceWatcher(DeviceNotificationSink& sink);
  // Stops the thread and unregisters.
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // The Win32 code that kept the watcher from starting, as an errno value; 0 when it runs.
  int StartError() const { return startError_; }

 private:
  void Run(std::promise<int>& started);

  DeviceNotificationSink& sink_;
  int startError_ = 0;
  std::uintptr_t window_ = 0;
  std::thread thread_;
};

}  // namespace quorvex::win32
