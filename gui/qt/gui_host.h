// What the pages use of this machine: the USB disks of the Linux host and disk images
// posing as USB disks, the filter service that clears disks of mounts and restarts them,
// and the hotplug events that make the pages refresh.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/disk_source.h"
#include "disk/clock.h"
#include "filter/filter_service.h"
#include "gui/qt/device_relay.h"

namespace quorvex {
class HotplugMonitor;
class ImageDiskSource;
class LinuxBlockView;
class LinuxDiskSource;
class LinuxFilterService;
}  // namespace quorvex

namespace quorvex::gui {

struct GuiHostOptions {
  // Image files, each listed as one USB disk.
  std::vector<std::string> images;
  // The USB disks of this machine, with the Linux filter service for them.
  bool hostDisks = true;
  // Refresh the pages on the kernel's device events.
  bool hotplug = true;
};

// A source whose answers are read under one lock: pages enumerate on the GUI thread while
// a worker's restart may ask where a device name lives.
class LockedDiskSource final : public DiskSource {
 public:
  explicit LockedDiskSource(DiskSource& inner) : inner_(inner) {}
  std::vector<std::string> ListVolumes() override;
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override;

 private:
  std::mutex mutex_;
  DiskSource& inner_;
};

// Images have no device behind them: nothing to restart and nothing to unmount. Real
// disks go to the host's service. Calls from workers and the GUI thread take turns.
class HostFilterService final : public FilterService {
 public:
  explicit HostFilterService(FilterService* host) : host_(host) {}
  int InstallFilterService() override;
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  int RestartDevice(std::string_view deviceObjectName) override;
  void RestartVolume(std::string_view driveName) override;
  int PrepareDiskForWriting(std::string_view deviceObjectName) override;

 private:
  std::mutex mutex_;
  FilterService* host_;  // nothing: no host disks
  NoFilterService none_;
};

// "image<n>", the volume name of an image disk.
bool IsImageVolumeName(std::string_view driveName);

class GuiHost {
 public:
  // After the QApplication exists.
  explicit GuiHost(GuiHostOptions options = {.images = {}, .hostDisks = false, .hotplug = false});
  ~GuiHost();
  GuiHost(const GuiHost&) = delete;
  GuiHost& operator=(const GuiHost&) = delete;

  DiskSource& Source() { return *locked_; }
  FilterService& Filter() { return *filter_; }
  DeviceEventRelay& Relay() { return relay_; }
  // The errno value that kept the hotplug monitor from starting; 0 when it runs or was
  // not asked for.
  int HotplugError() const { return hotplugError_; }

  // Stamps the pages' writes (volume labels); tests pin it.
  Clock clock = ReadLocalClock;

 private:
  std::unique_ptr<LinuxDiskSource> linuxSource_;
  std::unique_ptr<ImageDiskSource> imageSource_;
  std::unique_ptr<ChainedDiskSource> chained_;
  std::unique_ptr<LockedDiskSource> locked_;
  std::unique_ptr<LinuxBlockView> blockView_;
  std::unique_ptr<LinuxFilterService> linuxFilter_;
  std::unique_ptr<HostFilterService> filter_;
  DeviceEventRelay relay_;
  int hotplugError_ = 0;
  // Last: stopped before the relay it reports to goes.
  std::unique_ptr<HotplugMonitor> monitor_;
};

}  // namespace quorvex::gui
