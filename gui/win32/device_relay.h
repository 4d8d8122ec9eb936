// Disk arrivals and removals that reach the pages some other way than the system's own
// WM_DEVICECHANGE: the host's (an image coming back after its restart, a platform's
// watcher). Each becomes a private message posted to every page window registered for
// device notifications, so the page hears it on its own thread, as it hears the system's.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/page_view.h"
#include "discovery/device_events.h"

namespace quorvex::win32 {

// wParam: the DeviceChange.
inline constexpr UINT kRelayedDeviceChange = WM_APP + 2;

class DeviceRelay final : public DeviceNotificationSink {
 public:
  // Any thread.
  void DeviceArrived(const DeviceNotice& notice) override;
  void DeviceRemoved(const DeviceNotice& notice) override;

  void Add(HWND page);
  void Remove(HWND page);

 private:
  void Post(DeviceChange change);

  std::mutex mutex_;
  std::vector<HWND> pages_;
};

}  // namespace quorvex::win32
