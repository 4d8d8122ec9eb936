// The host of the Windows build: the USB disks of this machine and disk images posing as
// ones, the filter driver's block filter and service, the volume-interface events, the
// trace sink and the error texts. The one platform header a Windows front end includes,
// in its main.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "discovery/disk_numbers.h"
#include "disk/trace.h"

namespace quorvex {

class ImageHost;
namespace win32 {
class DeviceWatcher;
class Win32BlockFilter;
class Win32DiskSource;
class Win32FilterService;
}  // namespace win32

class Win32Host final : public PlatformHost {
 public:
  // Installs the path opener, the error texts and the trace sink for the host's life.
  // `events` outlives the host; nothing: nobody listens.
  explicit Win32Host(PlatformHostOptions options = {}, DeviceNotificationSink* events = nullptr);
  // Puts back the trace sink that was there before.
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  DiskSource& Disks() override;
  FilterService& Filters() override;
  DiskSource& BlockDisks() override;
  BlockFilter& Blocks() override;
  FilterService& BlockService() override;
  ImageBlockFilter& ImageBlocks() override;
  HostFileWriter& HostFiles() override;
  int DeviceEventError() const override { return deviceEventError_; }
  std::string ErrorText(int code) const override;

 private:
  TraceSink previousTrace_;
  // Images are numbered from 100, clear of the system's PhysicalDriveN.
  DiskNumberRegistry imageNumbers_{100};
  std::unique_ptr<win32::Win32BlockFilter> filter_;
  std::unique_ptr<win32::Win32DiskSource> disks_;
  std::unique_ptr<win32::Win32FilterService> service_;
  std::unique_ptr<ImageHost> images_;
  int deviceEventError_ = 0;
  // Last: stopped before the services it could report on go.
  std::unique_ptr<win32::DeviceWatcher> watcher_;
};

}  // namespace quorvex
