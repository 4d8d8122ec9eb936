// Disk arrivals and removals from the hotplug monitor's thread to the pages on the GUI
// thread. A burst of events (a stick brings its disk and its partitions) reaches the pages
// as one notification: each would only make them refresh again.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <vector>

#include "app/page_view.h"
#include "discovery/device_events.h"

namespace quorvex::gui {

class DeviceEventRelay final : public QObject, public DeviceNotificationSink {
 public:
  using Handler = std::function<void(DeviceChange change)>;

  // GUI thread.
  void Subscribe(const void* key, Handler handler);
  void Unsubscribe(const void* key);
  // Tells every subscriber now.
  void Dispatch(DeviceChange change);

  // Any thread.
  void DeviceArrived(const DeviceNotice& notice) override;
  void DeviceRemoved(const DeviceNotice& notice) override;
  void Post(DeviceChange change);

 private:
  std::atomic<bool> pending_{false};
  std::vector<std::pair<const void*, Handler>> subscribers_;
};

}  // namespace quorvex::gui
