/*
 * Does the sector arithmetic that places floppy blocks on a disk, without touching a device or
 * keeping any state. The stride functions work from bare numbers; the Layout functions take the
 * slot, base, room and limit from a FloppyBlockLayout and pass them on to those. Sums and products
 * are formed in 64 bits and narrowed only after a cut or a range check, so a large disk cannot
 * wrap round to a small sector number.
 */
#include "blocks/block_layout.h"

#include <algorithm>

namespace quorvex {

FloppyType FloppyTypeAtEntry(int entry) {
  // A negative entry and one past the table both become None, so the cast below only sees indexes
  // of the geometry table.
  if (entry < 0 || entry >= static_cast<int>(kFloppyGeometries.size())) return FloppyType::None;
  return static_cast<FloppyType>(entry);
}

std::uint32_t BlockStride(FloppyType floppyType) {
  return floppyType == FloppyType::Size720K ? kStride720K : kStrideLarge;
}

std::uint32_t FloppySectorsOfType(FloppyType floppyType) {
  const std::optional<FloppyType> format = KnownFloppyType(floppyType);
  return format ? GeometryOf(*format).totalSectors : 0;
}

std::uint64_t BlocksThatFit(std::uint64_t partitionLength, std::uint32_t stride) {
  // A partial stride at the end is dropped: 10000 sectors at stride 3072 give 3 blocks. A zero
  // stride gives none instead of dividing by zero.
  return stride == 0 ? 0 : partitionLength / stride;
}

std::uint32_t BlockCountForJob(std::uint32_t wanted, std::uint64_t partitionLength, std::uint32_t stride) {
  const std::uint64_t fit = BlocksThatFit(partitionLength, stride);
  // With 100 wanted and 200000 sectors at stride 3072, 65 blocks fit and 65 is the answer.
  const std::uint64_t count = std::min<std::uint64_t>(wanted, fit);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxFloppyBlocks));
}

std::optional<std::uint32_t> BlockStartSector(std::uint32_t baseSector, std::uint32_t index, std::uint32_t stride) {
  // Base 2048, index 2 and stride 3072 give sector 8192. The largest 32-bit inputs still fit in 64
  // bits, so the check below sees the true sum.
  const std::uint64_t start = std::uint64_t{baseSector} + std::uint64_t{index} * stride;
  if (start > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(start);
}

std::string DefaultBlockIdentifier(std::uint32_t index) { return "FLPPY" + std::to_string(index); }

std::optional<FloppyBlockLayout> LayoutOfKind(LayoutKind kind, FloppyType floppyType) {
  if (!KnownFloppyType(floppyType)) return std::nullopt;
  if (kind == LayoutKind::Hundred) return HundredBlockLayout(floppyType);
  if (floppyType != kThousandBlockLayout.floppyType) return std::nullopt;
  return kThousandBlockLayout;
}

std::uint32_t LayoutBase(const FloppyBlockLayout& layout, const BlockDiskExtent& extent) {
  return layout.fromSectorZero ? 0 : extent.partitionStart;
}

std::uint64_t LayoutRoom(const FloppyBlockLayout& layout, const BlockDiskExtent& extent) {
  if (!layout.fromSectorZero || extent.diskSectors == 0) return extent.partitionLength;
  return extent.diskSectors;
}

std::uint32_t LayoutBlockCount(const FloppyBlockLayout& layout, const BlockDiskExtent& extent, std::uint32_t wanted) {
  const std::uint64_t fit = BlocksThatFit(LayoutRoom(layout, extent), layout.slotSectors);
  // The default `wanted` leaves the choice to the other two: 1000000 sectors in slots of 3200 give
  // 312, below the limit of 1000.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>({wanted, fit, layout.maxBlocks}));
}

std::optional<std::uint32_t> LayoutBlockStart(const FloppyBlockLayout& layout, const BlockDiskExtent& extent,
                                              std::uint32_t index) {
  return BlockStartSector(LayoutBase(layout, extent), index, layout.slotSectors);
}

std::string LayoutDescription(const FloppyBlockLayout& layout) {
  if (layout.kind == LayoutKind::Thousand) return "1000-floppy layout";
  const std::optional<FloppyType> format = KnownFloppyType(layout.floppyType);
  return "100-floppy layout of " + std::string(format ? GeometryOf(*format).name : "untyped") + " blocks";
}

}  // namespace quorvex
