// Disk images and the host's own disks side by side, each with its block service: calls
// about a disk go to the images' side when `isImage` names it one of theirs (by device
// name, device object name or drive name), else to the host's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/disk_source.h"
#include "filter/block_filter.h"
#include "filter/filter_service.h"

namespace quorvex {

using ImageNameTest = std::function<bool(std::string_view name)>;

class RoutedBlockFilter final : public BlockFilter {
 public:
  RoutedBlockFilter(ImageNameTest isImage, BlockFilter& images, BlockFilter& host);

  [[nodiscard]] bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) override;
  [[nodiscard]] bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode,
                                     const BlockLayout& layout) override;
  [[nodiscard]] bool ProbeFilter(std::string_view deviceName) override;
  [[nodiscard]] std::uint32_t QueryCurrentBlock(std::string_view deviceName) override;

 private:
  BlockFilter& For(std::string_view name) const;
  ImageNameTest isImage_;
  BlockFilter& images_;
  BlockFilter& host_;
};

class RoutedFilterService final : public FilterService {
 public:
  RoutedFilterService(ImageNameTest isImage, FilterService& images, FilterService& host);

  // 1 when either side can serve blocks: the question names no disk.
  [[nodiscard]] bool InstallFilterService() override;
  // By the record's device name.
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  [[nodiscard]] bool RestartDevice(std::string_view deviceObjectName) override;
  void RestartVolume(std::string_view driveName) override;
  SystemStatus PrepareDiskForWriting(std::string_view deviceObjectName) override;

 private:
  FilterService& For(std::string_view name) const;
  ImageNameTest isImage_;
  FilterService& images_;
  FilterService& host_;
};

// A disk source whose volumes also count a disk as served when `filter` serves it: the
// image source has no block service of its own to ask. A served disk whose own name opens
// the filter's window (`windowed`) would report one block's size, so its size is read
// from where the source says it lives.
class FilterProbingDiskSource final : public DiskSource {
 public:
  // The referenced objects outlive the source.
  FilterProbingDiskSource(DiskSource& inner, BlockFilter& filter, ImageNameTest windowed = {})
      : inner_(inner), filter_(filter), windowed_(std::move(windowed)) {}

  std::vector<std::string> ListVolumes() override { return inner_.ListVolumes(); }
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override {
    return inner_.DevicePathOf(deviceName);
  }

 private:
  DiskSource& inner_;
  BlockFilter& filter_;
  ImageNameTest windowed_;
};

// A source whose answers are read under one lock: pages enumerate on their own thread while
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

// "image<n>", the volume name of an image disk.
bool IsImageVolumeName(std::string_view driveName);

// The whole-disk pages' service. Images have no device behind them: nothing to restart
// and nothing to unmount. Real disks go to the platform's service. Calls from workers and
// the page's thread take turns.
class HostFilterService final : public FilterService {
 public:
  // `host`: nothing when the platform has no disks of its own.
  explicit HostFilterService(FilterService* host) : host_(host) {}
  [[nodiscard]] bool InstallFilterService() override;
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  [[nodiscard]] bool RestartDevice(std::string_view deviceObjectName) override;
  void RestartVolume(std::string_view driveName) override;
  SystemStatus PrepareDiskForWriting(std::string_view deviceObjectName) override;

 private:
  std::mutex mutex_;
  FilterService* host_;
  NoFilterService none_;
};

}  // namespace quorvex
