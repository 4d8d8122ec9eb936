#include "gui/qt/device_relay.h"

#include <QMetaObject>

namespace quorvex::gui {

void DeviceEventRelay::DeviceArrived(const DeviceNotice& /*notice*/) { Post(DeviceChange::Arrival); }

void DeviceEventRelay::DeviceRemoved(const DeviceNotice& /*notice*/) { Post(DeviceChange::RemovalComplete); }

void DeviceEventRelay::Post(DeviceChange change) {
  // The first event of a burst queues the signal; the rest find it queued.
  if (pending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this, change] {
        pending_.store(false);
        emit DeviceChanged(change);
      },
      Qt::QueuedConnection);
}

}  // namespace quorvex::gui
