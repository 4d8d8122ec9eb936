// The host of the Linux build: the USB disks of this machine and disk images posing as
// ones, the block view over loop devices, the filter service that clears disks of mounts
// and restarts them, the kernel's device events, the trace sink and the error texts. The
// one platform header a Linux front end includes, in its main.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "disk/trace.h"

namespace quorvex {

class HotplugMonitor;
class ImageHost;
class LinuxBlockView;
class LinuxDiskSource;
class LinuxFilterService;
class LinuxViewControl;

class LinuxHost final : public PlatformHost {
 public:
  // Installs the path opener, the error texts and the trace sink for the host's life.
  // `events` outlives the host; nothing: nobody listens.
  explicit LinuxHost(PlatformHostOptions options = {}, DeviceNotificationSink* events = nullptr);
  // Puts back the trace sink that was there before.
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  DiskSource& Disks() override;
  FilterService& Filters() override;
  DiskSource& BlockDisks() override;
  BlockFilter& Blocks() override;
  FilterService& BlockService() override;
  ImageBlockFilter& ImageBlocks() override;
  HostFileWriter& HostFiles() override;
  BlockViewControl* Views() override;
  int DeviceEventError() const override { return hotplugError_; }
  std::string ErrorText(int code) const override;

 private:
  TraceSink previousTrace_;
  std::unique_ptr<LinuxDiskSource> disks_;
  std::unique_ptr<LinuxBlockView> view_;
  std::unique_ptr<LinuxFilterService> service_;
  std::unique_ptr<LinuxViewControl> views_;
  std::unique_ptr<ImageHost> images_;
  int hotplugError_ = 0;
  // Last: stopped before the services it could report on go.
  std::unique_ptr<HotplugMonitor> monitor_;
};

}  // namespace quorvex
