// The storage questions asked of an open disk or volume handle, through the Win32 seam:
// the storage descriptor, the device number, READ CAPACITY(10) by SCSI pass-through and
// the drive layout. Each builds its request byte for byte and reads the answer's fields
// by their offsets, so the same code is tested against recorded answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/sector_backend.h"
#include "discovery/disk_source.h"
#include "platform/win32/win32_calls.h"

namespace quorvex::win32 {

// Where the fields of SCSI_PASS_THROUGH lie for a pointer width: its DataBufferOffset is a
// ULONG_PTR, so a 64-bit program's structure is 56 bytes, not the 32-bit 44, and the port
// driver takes only the size of the caller's own width.
struct PassThroughLayout {
  std::size_t structBytes;
  std::size_t dataTransferLengthAt;
  std::size_t timeOutValueAt;
  std::size_t dataBufferOffsetAt;
  std::size_t dataBufferOffsetWidth;
  std::size_t senseInfoOffsetAt;
  std::size_t cdbAt;
  std::size_t senseAt;  // the sense area, just past the structure
};
inline constexpr PassThroughLayout kPassThrough32{44, 12, 16, 20, 4, 24, 28, 48};
inline constexpr PassThroughLayout kPassThrough64{56, 12, 16, 24, 8, 32, 36, 64};
inline constexpr PassThroughLayout kNativePassThrough = sizeof(void*) == 8 ? kPassThrough64 : kPassThrough32;

inline constexpr std::size_t kPassThroughBlockBytes = 1072;
inline constexpr std::size_t kPassThroughDataAt = 560;
inline constexpr std::size_t kReadCapacityDataBytes = 8;

// The zeroed 1,072-byte request block of READ CAPACITY(10) for `layout`.
std::array<std::uint8_t, kPassThroughBlockBytes> ReadCapacityRequest(const PassThroughLayout& layout);

// The descriptor's bus type, removability, vendor and product (absent when the offset is 0
// or points outside the answer); nothing when the answer is too short to hold them.
std::optional<DiskDescriptor> ParseStorageDescriptor(std::span<const std::uint8_t> answer);

// The questions, on an open handle. Each answers false (or nothing) when the call fails;
// the last system error is then set from the Win32 code.
std::optional<DiskDescriptor> QueryStorageDescriptorOf(Win32Calls& calls, Handle handle);
std::optional<DeviceNumber> QueryDeviceNumberOf(Win32Calls& calls, Handle handle);
bool ReadCapacity10Of(Win32Calls& calls, Handle handle, std::array<std::uint8_t, 8>& answer);
// One try of the drive layout into a zeroed buffer of `bufferBytes` (the volume probe
// grows the buffer while the answer is BufferTooSmall).
LayoutAnswer QueryDriveLayoutOf(Win32Calls& calls, Handle handle, std::size_t bufferBytes, PartitionExtent& first);

// "\\.\" followed by the name: the path of a device name ("physicaldrive1", "E:").
std::string RawPathOf(std::string_view deviceName);

}  // namespace quorvex::win32
