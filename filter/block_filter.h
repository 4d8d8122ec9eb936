// The block filter: the layer between the program and a disk laid out as floppy blocks
// that shows the disk one block at a time. A host driver provides it on a real disk; the
// image filter (filter/image_block_filter.h) provides it over disk images.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex {

// A layout holds at most 100 blocks, numbered 0 to 99.
inline constexpr std::uint32_t kMaxFloppyBlocks = 100;

// ConfigureBlocks modes: the enhanced page is shown, or hidden while the filter serves the
// selected disk.
inline constexpr std::uint32_t kBlockModeShown = 0;
inline constexpr std::uint32_t kBlockModeHidden = 1;

// The layout a filter is told: blocks `stride` sectors apart from `firstSector`, all of them
// before `endSector`.
struct BlockLayout {
  std::uint32_t stride = 0;
  std::uint32_t firstSector = 0;
  std::uint32_t endSector = 0;
  // The most blocks the layout holds: 100, or 1000 for the emulator drive's own layout.
  std::uint32_t maxBlocks = kMaxFloppyBlocks;
};

// The four operations, each on a disk by its device name. An empty name (no disk
// selected) is never sent and counts as a failed call. Results are 1 for success and 0
// for failure; QueryCurrentBlock answers 0 when the call fails.
//
// What the block logic relies on, and all it relies on: with block 0 selected, absolute
// sectors B + i x stride reach block i; with block k selected, sector 0 of the disk
// reaches the first sector of block k.
class BlockFilter {
 public:
  virtual ~BlockFilter() = default;

  [[nodiscard]] virtual bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) = 0;
  [[nodiscard]] virtual bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode,
                                             const BlockLayout& layout) = 0;
  // 1 when the filter serves the disk.
  [[nodiscard]] virtual bool ProbeFilter(std::string_view deviceName) = 0;
  [[nodiscard]] virtual std::uint32_t QueryCurrentBlock(std::string_view deviceName) = 0;
};

// Serves no disk: every call fails. For front ends that address blocks directly.
class NoBlockFilter final : public BlockFilter {
 public:
  [[nodiscard]] bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) override;
  [[nodiscard]] bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode,
                                     const BlockLayout& layout) override;
  [[nodiscard]] bool ProbeFilter(std::string_view deviceName) override;
  [[nodiscard]] std::uint32_t QueryCurrentBlock(std::string_view deviceName) override;
};

}  // namespace quorvex
