#include "gui/qt/device_relay.h"

#include <QMetaObject>
#include <algorithm>

namespace quorvex::gui {

void DeviceEventRelay::Subscribe(const void* key, Handler handler) {
  Unsubscribe(key);
  subscribers_.emplace_back(key, std::move(handler));
}

void DeviceEventRelay::Unsubscribe(const void* key) {
  std::erase_if(subscribers_, [key](const auto& subscriber) { return subscriber.first == key; });
}

void DeviceEventRelay::Dispatch(DeviceChange change) {
  // A page may leave while another handles the change: each is looked up afresh.
  std::vector<const void*> keys;
  for (const auto& subscriber : subscribers_) keys.push_back(subscriber.first);
  for (const void* key : keys) {
    const auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
                                    [key](const auto& subscriber) { return subscriber.first == key; });
    if (found == subscribers_.end()) continue;
    const Handler handler = found->second;
    handler(change);
  }
}

void DeviceEventRelay::DeviceArrived(const DeviceNotice& /*notice*/) { Post(DeviceChange::Arrival); }

void DeviceEventRelay::DeviceRemoved(const DeviceNotice& /*notice*/) { Post(DeviceChange::RemovalComplete); }

void DeviceEventRelay::Post(DeviceChange change) {
  if (pending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this, change] {
        pending_.store(false);
        Dispatch(change);
      },
      Qt::QueuedConnection);
}

}  // namespace quorvex::gui
