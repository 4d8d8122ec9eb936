#include "gui/win32/win32_sheet_host.h"

#include "platform/image/image_host.h"

namespace quorvex::win32 {

std::unique_ptr<PlatformHost> MakeSheetHost(std::vector<std::string> images, DeviceNotificationSink& events) {
  return std::make_unique<ImageHost>(std::move(images), &events);
}

}  // namespace quorvex::win32
