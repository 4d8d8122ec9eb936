// The block filter on Windows: the filter driver above a USB disk, driven through its four
// private I/O controls (0x1000 to 0x1003). Each call opens the disk by its device name,
// sends one control whose input and output are the same buffer, and closes the disk.
// Without the driver attached every call fails and the probe says the disk is not served.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "filter/block_filter.h"
#include "platform/win32/win32_calls.h"

namespace quorvex::win32 {

class Win32BlockFilter final : public BlockFilter {
 public:
  explicit Win32BlockFilter(Win32Calls& calls = SystemWin32()) : calls_(calls) {}

  [[nodiscard]] bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) override;
  [[nodiscard]] bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode,
                                     const BlockLayout& layout) override;
  [[nodiscard]] bool ProbeFilter(std::string_view deviceName) override;
  [[nodiscard]] std::uint32_t QueryCurrentBlock(std::string_view deviceName) override;

 private:
  // Opens the disk, sends `code` with `buffer` as input and output, closes the disk; the
  // byte count returned, or nothing when the disk did not open or the call failed.
  std::optional<std::uint32_t> Send(std::string_view deviceName, std::uint32_t code, std::span<std::uint8_t> buffer);

  Win32Calls& calls_;
};

}  // namespace quorvex::win32
