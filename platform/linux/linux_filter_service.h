// The block service switch on Linux, over the block view (platform/linux/block_view.h).
//
//   - InstallFilterService: the loop facility is there; nothing is installed.
//   - ChangeBlockFilter: attaches or detaches the disk's view. The device object name is
//     the disk's node ("/dev/sdb", as the Linux disk source reports it); the record's
//     deviceName becomes the name that opens the window.
//   - RestartDevice: writes out and drops what the kernel cached of the disk and of its
//     views, re-reads the partition table when nothing holds the disk, and announces a
//     change, so that mounts and the desktop see the contents as they are now.
//   - PrepareDiskForWriting: unmounts the disk's volumes and its views, and refuses
//     (EBUSY) while anything of it stays mounted or held.
//
// Disks are named by node path, image path or any device name the view resolves.
#pragma once

#include <string>
#include <string_view>

#include "filter/filter_service.h"
#include "platform/linux/block_view.h"

namespace quorvex {

class LinuxFilterService final : public FilterService {
 public:
  explicit LinuxFilterService(LinuxBlockView& view) : view_(view) {}

  [[nodiscard]] bool InstallFilterService() override;
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  [[nodiscard]] bool RestartDevice(std::string_view deviceObjectName) override;
  void RestartVolume(std::string_view driveName) override;
  SystemStatus PrepareDiskForWriting(std::string_view deviceObjectName) override;

 private:
  LinuxBlockView& view_;
};

// The node of the whole disk a volume node lies on ("/dev/sdb1" -> "/dev/sdb"); the node
// itself when it is a whole disk or not a block device.
std::string DiskNodeOfVolume(const std::string& node);

}  // namespace quorvex
