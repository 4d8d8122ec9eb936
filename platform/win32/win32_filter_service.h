// The block service on Windows: the filter driver's service key and driver file, the
// upper-filter list of the disk's device (REG_MULTI_SZ edits through the Setup API),
// stopping and starting devices through the class installer (DIF_PROPERTYCHANGE), and,
// before raw writes, every volume of the disk locked and dismounted (Windows after XP
// refuses writes to the sectors of a mounted volume). The locks are held until the disk
// or its volume is restarted, the next disk is prepared, or the service goes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/block_filter.h"
#include "filter/filter_service.h"
#include "platform/win32/win32_calls.h"

namespace quorvex::win32 {

inline constexpr const char* kFilterName = "Trelmond";
inline constexpr const char* kDriverFileName = "Trelmond.sys";
inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Trelmond";

// The names of a REG_MULTI_SZ value (zero-terminated names, one more zero at the end).
std::vector<std::string> NamesOfMultiString(std::span<const std::uint8_t> bytes);
// The value of a list of names; an empty list is the one zero byte.
std::vector<std::uint8_t> MultiStringOf(const std::vector<std::string>& names);
// The upper-filter list with the filter in front, from the list there is (nothing: no list
// yet); nothing when the list already holds it.
std::optional<std::vector<std::uint8_t>> UpperFiltersWithFilter(const std::optional<std::vector<std::uint8_t>>& current);
// The list without any entry of the filter, in any letter case; empty data when no name is
// left (the property is then deleted); nothing when there was no list.
std::optional<std::vector<std::uint8_t>> UpperFiltersWithoutFilter(const std::optional<std::vector<std::uint8_t>>& current);

// The device name less its leading "\Device", as the devices are compared.
std::string_view WithoutDevicePrefix(std::string_view deviceObjectName);

class Win32FilterService final : public FilterService {
 public:
  // `filter` probes a record's disk after a change.
  explicit Win32FilterService(BlockFilter& filter, Win32Calls& calls = SystemWin32());
  ~Win32FilterService() override;
  Win32FilterService(const Win32FilterService&) = delete;
  Win32FilterService& operator=(const Win32FilterService&) = delete;

  [[nodiscard]] bool InstallFilterService() override;
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  [[nodiscard]] bool RestartDevice(std::string_view deviceObjectName) override;
  void RestartVolume(std::string_view driveName) override;
  // `name` is a disk's device object name, "\\.\PhysicalDriveN", "physicaldriveN" or a
  // volume ("E:", "\\.\E:"); anything else (an image) has nothing to lock: 1.
  SystemStatus PrepareDiskForWriting(std::string_view name) override;

  // Stops and starts one device of a set; 1 when done and no reboot is asked for.
  [[nodiscard]] int RestartDeviceIn(Handle list, const DeviceRef& device);
  // Lets go of the volumes locked for a job.
  void ReleaseVolumes();

 private:
  std::optional<std::uint32_t> DiskNumberOf(std::string_view name);

  BlockFilter& filter_;
  Win32Calls& calls_;
  std::vector<Handle> lockedVolumes_;
};

}  // namespace quorvex::win32
