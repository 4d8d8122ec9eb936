// Raw disks and volumes ("\\.\PhysicalDrive1", "\\.\E:") as sector backends: transfers
// through the handle as for an image file, the disk queries through the storage controls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "disk/sector_backend.h"
#include "disk/sector_device.h"
#include "platform/image/image_backend.h"
#include "platform/win32/win32_calls.h"

namespace quorvex::win32 {

class RawDiskBackend final : public FileHandleBackend {
 public:
  RawDiskBackend(Win32Calls& calls, win32::Handle handle);
  // Closes the handle through the calls that opened it.
  ~RawDiskBackend() override;
  RawDiskBackend(const RawDiskBackend&) = delete;
  RawDiskBackend& operator=(const RawDiskBackend&) = delete;

  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override;
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override;
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override;

 private:
  Win32Calls& calls_;
};

// A path of the device namespace, "\\.\" followed by a name.
bool IsRawDevicePath(std::string_view path);

// Opens a raw disk or volume as the sector device does: read and write (or read only),
// shared for reading, writing and deletion, only what exists, no caching flags. nullptr
// with the last system error set when the open fails.
std::unique_ptr<SectorBackend> OpenRawDiskBackend(Win32Calls& calls, const std::string& path, OpenMode mode);

// Makes the device name (such as "physicaldrive1" or "E:") open its raw device through
// `calls` while the answer lives.
SectorDeviceRegistration RegisterRawDevice(Win32Calls& calls, std::string_view name);

}  // namespace quorvex::win32

namespace quorvex {
using win32::IsRawDevicePath;
using win32::OpenRawDiskBackend;
using win32::SystemWin32;
}  // namespace quorvex
