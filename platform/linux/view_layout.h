// What a block view keeps in the kernel and where its window lies: the tag a view carries
// in its loop device's name, and the window arithmetic of blocks. Plain arithmetic, no
// system call: the block view and its tests share it.
//
// Windows, as the block logic relies on them (the same as the image filter's):
//   - block 0 (and before any layout): the whole disk from its sector 0, so absolute
//     sectors B + i x stride reach block i whatever the block base B;
//   - block k > 0: first + k x stride onwards, one stride long, so sector 0 reaches block
//     k's first sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "filter/block_filter.h"

namespace quorvex {

// What a view was told, kept with the view in the kernel.
struct ViewTag {
  std::uint32_t stride = 0;  // 0: no layout yet, only block 0 can be shown
  std::uint32_t firstSector = 0;
  std::uint32_t endSector = 0;
  std::uint32_t mode = kBlockModeShown;
  std::uint32_t maxBlocks = kMaxFloppyBlocks;  // kept in the tag only when it is not 100

  bool operator==(const ViewTag&) const = default;
};

inline constexpr std::string_view kViewTagPrefix = "quorvex-view:";
// lo_file_name keeps 63 characters and a terminator.
inline constexpr std::size_t kLoopNameCapacity = 64;

std::string FormatViewTag(const ViewTag& tag);
// Nothing for a name that is not one of our tags. A tag has four fields, or five when it
// names the most blocks of a layout other than the 100-floppy one.
std::optional<ViewTag> ParseViewTag(std::string_view name);

// Where a window starts on the disk and how long it is; a length of 0 reaches the end of
// the disk (the kernel's lo_sizelimit).
struct ViewWindow {
  std::uint64_t offsetBytes = 0;
  std::uint64_t sizeLimitBytes = 0;

  bool operator==(const ViewWindow&) const = default;
};

inline constexpr ViewWindow kWholeDiskWindow{};

// Block `block`'s window on a disk of `diskBytes`: nothing when the layout does not hold
// the block (no layout, a block past the layout's most, a block reaching past the end sector) or the
// block reaches past the disk's end, which the kernel would cut short without a word.
std::optional<ViewWindow> BlockWindow(const ViewTag& tag, std::uint32_t block, std::uint64_t diskBytes);
// The block a window shows under `tag`; nothing for a window that is none of its blocks.
std::optional<std::uint32_t> BlockOfWindow(const ViewTag& tag, const ViewWindow& window);

}  // namespace quorvex
