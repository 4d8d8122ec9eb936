// Disk arrivals and removals from the hotplug monitor's thread to the pages on the GUI
// thread. A burst of events (a stick brings its disk and its partitions) reaches the pages
// as one DeviceChanged signal: each would only make them refresh again.
#pragma once

#include <QObject>
#include <atomic>

#include "app/page_view.h"
#include "discovery/device_events.h"

namespace quorvex::gui {

class DeviceEventRelay final : public QObject, public DeviceNotificationSink {
  Q_OBJECT

 public:
  // Any thread.
  void DeviceArrived(const DeviceNotice& notice) override;
  void DeviceRemoved(const DeviceNotice& notice) override;
  void Post(DeviceChange change);

 signals:
  // On the relay's (the GUI) thread, once per burst.
  void DeviceChanged(quorvex::DeviceChange change);

 private:
  std::atomic<bool> pending_{false};
};

}  // namespace quorvex::gui
