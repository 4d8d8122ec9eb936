/*
 * Asks an open disk or volume handle four questions through device control calls and turns the raw
 * answers into fields. Each query starts from a zeroed buffer, hands it to Win32Calls and, when
 * the call fails, takes the Win32 error before doing anything else. The descriptor, device number
 * and drive layout are read as little-endian values at fixed offsets, while the capacity bytes go
 * back to the caller as they came. No state is kept between calls, and the handle is neither
 * opened nor closed here.
 */
#include "platform/win32/win32_storage.h"

#include <algorithm>

#include "disk/bytes.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "platform/win32/win32_codes.h"

namespace quorvex::win32 {
namespace {

// STORAGE_DEVICE_DESCRIPTOR: the fields the enumeration reads.
constexpr std::size_t kRemovableMediaAt = 10;
constexpr std::size_t kVendorIdOffsetAt = 12;
constexpr std::size_t kProductIdOffsetAt = 16;
constexpr std::size_t kBusTypeAt = 28;
constexpr std::size_t kDescriptorFieldsBytes = 32;

std::uint64_t GetLe64(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Bytes 00 02 00 00 01 00 00 00 give 0x200 + 0x100000000 = 4294967808.
  return static_cast<std::uint64_t>(GetLe32(bytes, at)) | static_cast<std::uint64_t>(GetLe32(bytes, at + 4)) << 32;
}

// The zero-terminated text at `offset`, or nothing for offset 0 or one outside the answer.
std::optional<std::string> TextAt(std::span<const std::uint8_t> answer, std::uint32_t offset) {
  if (offset == 0 || offset >= answer.size()) return std::nullopt;
  const auto begin = answer.begin() + offset;
  // With no zero byte left, find stops at the end of the answer, so an unterminated text is cut
  // there instead of being read past.
  return std::string(begin, std::find(begin, answer.end(), std::uint8_t{0}));
}

bool Failed(Win32Calls& calls) { return FailWithWin32Error(calls.LastError()); }

}  // namespace

std::array<std::uint8_t, kPassThroughBlockBytes> ReadCapacityRequest(const PassThroughLayout& layout) {
  std::array<std::uint8_t, kPassThroughBlockBytes> block{};
  // A length of 44 or 56 fits the low byte of this two-byte field; the high byte stays 0.
  block[0] = static_cast<std::uint8_t>(layout.structBytes);  // Length
  block[4] = 1;                                               // TargetId
  block[6] = 10;                                              // CdbLength
  block[8] = 1;                                               // DataIn: from the device
  PutLe32(block, layout.dataTransferLengthAt, kReadCapacityDataBytes);
  PutLe32(block, layout.timeOutValueAt, 2);
  PutLe32(block, layout.dataBufferOffsetAt, kPassThroughDataAt);  // the upper half of a 64-bit offset stays 0
  PutLe32(block, layout.senseInfoOffsetAt, static_cast<std::uint32_t>(layout.senseAt));
  block[layout.cdbAt] = 0x25;  // READ CAPACITY(10)
  return block;
}

std::optional<DiskDescriptor> ParseStorageDescriptor(std::span<const std::uint8_t> answer) {
  if (answer.size() < kDescriptorFieldsBytes) return std::nullopt;
  DiskDescriptor descriptor;
  descriptor.busType = GetLe32(answer, kBusTypeAt);
  descriptor.vendorId = TextAt(answer, GetLe32(answer, kVendorIdOffsetAt));
  descriptor.productId = TextAt(answer, GetLe32(answer, kProductIdOffsetAt));
  return descriptor;
}

std::optional<DiskDescriptor> QueryStorageDescriptorOf(Win32Calls& calls, Handle handle) {
  // StorageDeviceProperty (0), PropertyStandardQuery (0).
  const std::array<std::uint8_t, kStoragePropertyQueryBytes> query{};
  std::vector<std::uint8_t> answer(kStorageDescriptorBufferBytes, 0);
  PutLe32(answer, 4, static_cast<std::uint32_t>(answer.size()));  // Size
  std::uint32_t returned = 0;
  if (!calls.DeviceIoControl(handle, kIoctlStorageQueryProperty, query, answer, returned)) {
    Failed(calls);
    return std::nullopt;
  }
  // The whole zeroed buffer is parsed, not just the `returned` bytes: a text offset the driver
  // left unfilled reads as 0 and so counts as absent.
  std::optional<DiskDescriptor> descriptor = ParseStorageDescriptor(answer);
  if (!descriptor) SetLastSystemError(EIO);
  return descriptor;
}

std::optional<DeviceNumber> QueryDeviceNumberOf(Win32Calls& calls, Handle handle) {
  std::array<std::uint8_t, kDeviceNumberBytes> number{};
  std::uint32_t returned = 0;
  if (!calls.DeviceIoControl(handle, kIoctlStorageGetDeviceNumber, number, number, returned)) {
    Failed(calls);
    return std::nullopt;
  }
  return DeviceNumber{GetLe32(number, 0), GetLe32(number, 4)};
}

bool ReadCapacity10Of(Win32Calls& calls, Handle handle, std::array<std::uint8_t, 8>& answer) {
  std::array<std::uint8_t, kPassThroughBlockBytes> block = ReadCapacityRequest(kNativePassThrough);
  std::uint32_t returned = 0;
  const std::span<std::uint8_t> whole(block);
  // Goes in as the bare structure and comes back as the first 560 + 8 = 568 bytes of the same
  // block, so the answer's data lands at kPassThroughDataAt.
  if (!calls.DeviceIoControl(handle, kIoctlScsiPassThrough, whole.first(kNativePassThrough.structBytes),
                             whole.first(kPassThroughDataAt + kReadCapacityDataBytes), returned)) {
    return Failed(calls);
  }
  // The SCSI status is not looked at: a refused command leaves the data zero.
  std::copy_n(block.begin() + kPassThroughDataAt, answer.size(), answer.begin());
  return true;
}

LayoutAnswer QueryDriveLayoutOf(Win32Calls& calls, Handle handle, std::size_t bufferBytes, PartitionExtent& first) {
  std::vector<std::uint8_t> layout(bufferBytes, 0);
  std::uint32_t returned = 0;
  if (!calls.DeviceIoControl(handle, kIoctlDiskGetDriveLayout, {}, layout, returned)) {
    // Fetched once, because both the recorded system error and the choice between BufferTooSmall
    // and Failed depend on it.
    const std::uint32_t error = calls.LastError();
    FailWithWin32Error(error);
    return error == kErrorInsufficientBuffer ? LayoutAnswer::BufferTooSmall : LayoutAnswer::Failed;
  }
  if (layout.size() < kDriveLayoutHeaderBytes + kPartitionEntryBytes) {
    first = {};
    return LayoutAnswer::Done;
  }
  // Entry 0, zero when the layout holds no partitions (the buffer was zeroed).
  first.startingOffset = GetLe64(layout, kDriveLayoutHeaderBytes);
  first.partitionLength = GetLe64(layout, kDriveLayoutHeaderBytes + 8);
  return LayoutAnswer::Done;
}

std::string RawPathOf(std::string_view deviceName) { return "\\\\.\\" + std::string(deviceName); }

}  // namespace quorvex::win32
