// The one place Quorvex.exe chooses its platform host. Until the Win32 platform layer hands
// in the system's USB disks, the sheet runs over the image host: the files given with
// --image, each listed as a USB disk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "discovery/device_events.h"

namespace quorvex::win32 {

// `events` hears of the host's device changes (an image back after its restart) and
// outlives the host.
std::unique_ptr<PlatformHost> MakeSheetHost(std::vector<std::string> images, DeviceNotificationSink& events);

}  // namespace quorvex::win32
