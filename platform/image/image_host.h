// The host of a build without a platform of its own (tests, a port whose host is still to
// come): disk images posing as USB disks, with the image block filter behind their blocks.
// A platform's host lists its own disks beside the images by handing them in here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "filter/image_filter_service.h"
#include "filter/routed_filter.h"
#include "platform/image/image_disk_source.h"

namespace quorvex {

// The platform's own disks with their block view and service. Each is nothing for a host
// of images only; the referenced objects outlive the image host.
struct PlatformDisks {
  DiskSource* source = nullptr;
  BlockFilter* blocks = nullptr;
  FilterService* service = nullptr;
  // The numbers the images take; nothing: the process's shared ones. A platform whose
  // disks are numbered by the system (Windows' PhysicalDriveN) keeps the images apart.
  DiskNumberRegistry* imageNumbers = nullptr;
};

class ImageHost final : public PlatformHost {
 public:
  // `events` hears of an image coming back after a restart (a real disk's restart makes
  // the system report it again); nothing: nobody listens.
  explicit ImageHost(std::vector<std::string> images, DeviceNotificationSink* events = nullptr,
                     PlatformDisks disks = {});
  ~ImageHost() override;
  ImageHost(const ImageHost&) = delete;
  ImageHost& operator=(const ImageHost&) = delete;

  DiskSource& Disks() override { return locked_; }
  FilterService& Filters() override { return filters_; }
  DiskSource& BlockDisks() override { return blockDisks_; }
  BlockFilter& Blocks() override { return blocks_; }
  FilterService& BlockService() override { return blockService_; }
  ImageBlockFilter& ImageBlocks() override { return imageBlocks_; }
  HostFileWriter& HostFiles() override;
  int DeviceEventError() const override { return 0; }
  std::string ErrorText(int code) const override;

  // Whether `name` (a device, device object or drive name) is one of the images.
  bool IsImage(std::string_view name);

 private:
  static std::vector<DiskSource*> Sources(ImageDiskSource& images, const PlatformDisks& disks);

  NoBlockFilter noBlocks_;
  ImageDiskSource images_;
  ChainedDiskSource chained_;
  LockedDiskSource locked_;
  HostFilterService filters_;
  // Goes before the images' source: the names it served go back to the source's openers
  // before the source takes them out of the registry.
  ImageBlockFilter imageBlocks_;
  ImageFilterService imageService_;
  RoutedBlockFilter blocks_;
  RoutedFilterService blockService_;
  FilterProbingDiskSource blockDisks_;
};

}  // namespace quorvex
