// What the pages use of this machine: the platform's host (its disks, block filter and
// services), the relay that brings its device changes to the GUI thread, and the clock
// that stamps the pages' writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "disk/clock.h"
#include "gui/qt/device_relay.h"

namespace quorvex::gui {

struct GuiHostOptions {
  // Image files, each listed as one USB disk.
  std::vector<std::string> images;
};

// Makes the platform's host, telling `events` of device changes.
using PlatformHostMaker = std::function<std::unique_ptr<PlatformHost>(DeviceNotificationSink& events)>;

class GuiHost {
 public:
  // After the QApplication exists. Disk images only (tests, a sheet without disks).
  explicit GuiHost(GuiHostOptions options = {});
  // The platform's own host, made with the relay as its device sink.
  explicit GuiHost(const PlatformHostMaker& make);
  ~GuiHost();
  GuiHost(const GuiHost&) = delete;
  GuiHost& operator=(const GuiHost&) = delete;

  PlatformHost& Platform() { return *platform_; }
  DiskSource& Source() { return platform_->Disks(); }
  FilterService& Filter() { return platform_->Filters(); }
  DeviceEventRelay& Relay() { return relay_; }
  int HotplugError() const { return platform_->DeviceEventError(); }

  // Stamps the pages' writes (volume labels); tests pin it.
  Clock clock = ReadLocalClock;

 private:
  DeviceEventRelay relay_;
  // After the relay it reports to: it goes first.
  std::unique_ptr<PlatformHost> platform_;
};

}  // namespace quorvex::gui
