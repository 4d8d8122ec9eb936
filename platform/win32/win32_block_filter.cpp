/*
 * Drives a disk's filter driver through Send, which opens the device, issues one control and
 * closes it again, so no handle is kept between calls. SelectBlock and ConfigureBlocks pack
 * little-endian fields and look only at whether Send gave an answer. For ProbeFilter and
 * QueryCurrentBlock the answer is the returned byte count itself, not the buffer's content.
 */
#include "platform/win32/win32_block_filter.h"

#include <array>

#include "disk/bytes.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_storage.h"

namespace quorvex::win32 {

std::optional<std::uint32_t> Win32BlockFilter::Send(std::string_view deviceName, std::uint32_t code,
                                                    std::span<std::uint8_t> buffer) {
  if (deviceName.empty()) return std::nullopt;
  const Handle disk = calls_.CreateFile(RawPathOf(deviceName), kGenericRead | kGenericWrite,
                                        kShareRead | kShareWrite | kShareDelete, kOpenExisting, kAttributeNormal);
  if (disk == kInvalidHandle) {
    FailWithWin32Error(calls_.LastError());
    return std::nullopt;
  }
  std::uint32_t returned = 0;
  const bool done = calls_.DeviceIoControl(disk, code, buffer, buffer, returned);
  // Read before CloseHandle, which may replace the last error.
  const std::uint32_t error = done ? 0 : calls_.LastError();
  calls_.CloseHandle(disk);
  if (!done) {
    FailWithWin32Error(error);
    return std::nullopt;
  }
  return returned;
}

bool Win32BlockFilter::SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) {
  std::array<std::uint8_t, 8> buffer{};
  PutLe32(buffer, 0, blockIndex);
  // A returned count of 0 is still success: the optional is tested, not its value.
  return Send(deviceName, kIoctlSelectBlock, buffer) ? 1 : 0;
}

bool Win32BlockFilter::ConfigureBlocks(std::string_view deviceName, std::uint32_t mode, const BlockLayout& layout) {
  // An empty or reversed range, such as 8 to 8, is refused before the disk is opened.
  if (layout.firstSector >= layout.endSector) return 0;
  std::array<std::uint8_t, 16> buffer{};
  PutLe32(buffer, 0, mode);
  PutLe32(buffer, 4, layout.stride);
  PutLe32(buffer, 8, layout.firstSector);
  PutLe32(buffer, 12, layout.endSector);
  return Send(deviceName, kIoctlConfigureBlocks, buffer) ? 1 : 0;
}

bool Win32BlockFilter::ProbeFilter(std::string_view deviceName) {
  std::array<std::uint8_t, 15> buffer{};
  const std::optional<std::uint32_t> answer = Send(deviceName, kIoctlProbeFilter, buffer);
  return answer && *answer == kFilterPresenceAnswer ? 1 : 0;
}

std::uint32_t Win32BlockFilter::QueryCurrentBlock(std::string_view deviceName) {
  std::array<std::uint8_t, 4> buffer{};
  // A failed call and a count of 0 both give 0.
  return Send(deviceName, kIoctlQueryCurrentBlock, buffer).value_or(0);
}

}  // namespace quorvex::win32
