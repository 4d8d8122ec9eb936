// The USB disks of a Windows machine for the enumeration, walked by drive letter as the
// system shows them: each volume's storage descriptor, device number, size and FAT type,
// its disk's capacity, first partition and interface, and whether the filter driver
// serves it. The disk list never offers a disk that is not on the USB bus (also one whose
// descriptor cannot be read) nor the disk holding the Windows folder, whatever its number.
// Each disk and volume listed opens through its device name ("physicaldrive1", "E:").
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/disk_source.h"
#include "disk/sector_device.h"
#include "filter/block_filter.h"
#include "platform/win32/win32_calls.h"

namespace quorvex::win32 {

inline constexpr std::size_t kDriveStringsBuffer = 128;

// The drive names ("E:") of GetLogicalDriveStringsA's answer, A: and B: left out.
std::vector<std::string> DriveNamesOf(std::span<const char> roots, std::uint32_t length);

// The present disk interfaces (GUID_DEVINTERFACE_DISK): each path with its device's
// physical device object name; an interface whose detail cannot be read ends the list
// (marked, with the last system error set). Nothing when the list cannot be made.
std::optional<std::vector<DiskInterface>> ListDiskInterfacesOf(Win32Calls& calls);

// The disk number of the volume named `driveName` ("C:"), or nothing.
std::optional<std::uint32_t> DiskNumberOfVolume(Win32Calls& calls, const std::string& driveName);

class Win32DiskSource final : public DiskSource {
 public:
  // `filter` answers whether the driver serves a disk.
  explicit Win32DiskSource(BlockFilter& filter, Win32Calls& calls = SystemWin32());

  std::vector<std::string> ListVolumes() override;
  std::unique_ptr<SourceVolume> OpenVolume(const std::string& driveName) override;
  std::optional<std::string> DevicePathOf(std::string_view deviceName) override;

 private:
  void Register(const std::string& name);

  BlockFilter& filter_;
  Win32Calls& calls_;
  std::optional<std::uint32_t> systemDisk_;  // of the latest ListVolumes
  std::map<std::string, SectorDeviceRegistration, std::less<>> names_;
};

}  // namespace quorvex::win32
