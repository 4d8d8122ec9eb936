#include "gui/win32/win32_sheet_host.h"

#include "platform/win32/win32_host.h"

namespace quorvex::win32 {

std::unique_ptr<PlatformHost> MakeSheetHost(std::vector<std::string> images, DeviceNotificationSink& events) {
  // The pages watch volume arrivals and removals themselves (RegisterDeviceNotification on
  // their own windows); the host tells `events` of what it restarts.
  return std::make_unique<Win32Host>(
      PlatformHostOptions{.images = std::move(images), .hostDisks = true, .deviceEvents = false,
                       .traceToStandardError = false},
      &events);
}

}  // namespace quorvex::win32
