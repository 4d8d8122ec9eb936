// The block service over disk images: switching it on attaches the image block filter
// (filter/image_block_filter.h) to the image's device name, switching it off detaches it.
// An image needs nothing installed and nothing unmounted. What a host's restart brings (the
// system reporting the disk again, so that the pages look at it afresh) is stood in for by
// the `restarted` hook, which a front end turns into a device notification.
#pragma once

#include <functional>
#include <string_view>

#include "disk/sector_device.h"
#include "filter/filter_service.h"
#include "filter/image_block_filter.h"

namespace quorvex {

class ImageFilterService final : public FilterService {
 public:
  // The opener of the image behind a device name; empty for a name that is no image.
  using ImageOpener = std::function<SectorDeviceOpener(std::string_view deviceName)>;
  // Called with the disk's or volume's name after each restart and each switch that took
  // effect; on the calling thread.
  using Restarted = std::function<void(std::string_view name)>;

  // The referenced filter outlives the service.
  ImageFilterService(ImageBlockFilter& filter, ImageOpener images, Restarted restarted = {});

  [[nodiscard]] bool InstallFilterService() override { return 1; }
  // Takes the disk by the record's device name (the object name when the record has none);
  // on: 0 (also when it already was), 1 no such image, 2 the filter refused; off: 0 (also
  // when it already was), 1 no such image.
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  [[nodiscard]] bool RestartDevice(std::string_view deviceObjectName) override;
  void RestartVolume(std::string_view driveName) override;
  SystemStatus PrepareDiskForWriting(std::string_view) override { return SystemStatus::Done(); }

 private:
  ImageBlockFilter& filter_;
  ImageOpener images_;
  Restarted restarted_;
};

}  // namespace quorvex
