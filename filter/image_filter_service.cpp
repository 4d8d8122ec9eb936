/*
 * Turns block serving of an image on or off by attaching its device name to the image block filter
 * or detaching it. A switch settles the name, asks the filter whether it is served and acts only
 * on a difference. It then writes the state probed afterwards into the drive record and, on
 * success, calls the restart hook.
 */
#include "filter/image_filter_service.h"

#include <string>

namespace quorvex {

ImageFilterService::ImageFilterService(ImageBlockFilter& filter, ImageOpener images, Restarted restarted)
    : filter_(filter), images_(std::move(images)), restarted_(std::move(restarted)) {}

FilterChangeResult ImageFilterService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName,
                                          DriveRecord& record) {
  const std::string name(TextOf(record.deviceName).empty() ? deviceObjectName : TextOf(record.deviceName));
  const bool served = filter_.ProbeFilter(name) == 1;
  FilterChangeResult result = kFilterChangeDone;
  if (change == FilterChange::Attach && !served) {
    SectorDeviceOpener lower = images_ ? images_(name) : SectorDeviceOpener{};
    if (!lower) {
      result = kFilterNoSuchDisk;
    } else if (!filter_.Attach(name, std::move(lower))) {
      result = kFilterAttachFailed;
    }
  } else if (change == FilterChange::Detach && served) {
    filter_.Detach(name);
  } else if (change == FilterChange::Detach && !(images_ && images_(name))) {
    // Off for an unserved name fails only when no image opens under it; otherwise the result stays
    // done.
    result = kFilterNoSuchDisk;
  }
  record.filterPresent = static_cast<std::uint32_t>(filter_.ProbeFilter(name));
  if (result == kFilterChangeDone && restarted_) restarted_(name);
  return result;
}

bool ImageFilterService::RestartDevice(std::string_view deviceObjectName) {
  if (restarted_) restarted_(deviceObjectName);
  return 1;
}

void ImageFilterService::RestartVolume(std::string_view driveName) {
  if (restarted_ && !driveName.empty()) restarted_(driveName);
}

}  // namespace quorvex
