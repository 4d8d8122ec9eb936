/*
 * Turns disk arrivals and removals into messages posted to each registered page window, under one
 * mutex that also guards the list. The notice's details are dropped.
 */
#include "gui/win32/device_relay.h"

#include <algorithm>

namespace quorvex::win32 {

void DeviceRelay::DeviceArrived(const DeviceNotice& /*notice*/) { Post(DeviceChange::Arrival); }

void DeviceRelay::DeviceRemoved(const DeviceNotice& /*notice*/) { Post(DeviceChange::RemovalComplete); }

void DeviceRelay::Add(HWND page) {
  const std::lock_guard lock(mutex_);
  // A page added twice still hears each change once.
  if (std::find(pages_.begin(), pages_.end(), page) == pages_.end()) pages_.push_back(page);
}

void DeviceRelay::Remove(HWND page) {
  const std::lock_guard lock(mutex_);
  pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
}

void DeviceRelay::Post(DeviceChange change) {
  const std::lock_guard lock(mutex_);
  // Posting doesn't wait for the page, so the lock is held only briefly.
  for (HWND page : pages_) ::PostMessageW(page, kRelayedDeviceChange, static_cast<WPARAM>(change), 0);
}

}  // namespace quorvex::win32
