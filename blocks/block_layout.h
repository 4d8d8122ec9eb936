// Where floppy blocks lie on a disk: block i begins at the block base B plus i slots, and
// holds one floppy image at its start. Two layouts exist: the program's own (the base is the
// first partition's start, the slot the type's stride, at most 100 blocks) and the one an
// emulator drive makes itself when it formats a stick (1.44M floppies from sector 0, slots
// of 3200 sectors, at most 1000 blocks). Every block job takes a FloppyBlockLayout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fat12/floppy_writer.h"
#include "filter/block_filter.h"

namespace quorvex {

// A block layout's floppy type is fat12/'s FloppyType (None: no type chosen or none told).
// Its numbers are the entries of the page's type list ("720K", "1.2M", "1.44M"), which only
// the page maps.

// The type of a type-list entry (None for no selection or an entry past the list), and back.
FloppyType FloppyTypeAtEntry(int entry);
constexpr int EntryOfFloppyType(FloppyType type) { return static_cast<int>(type); }

// 1 MiB for 720K floppies, 1.5 MiB for the others.
inline constexpr std::uint32_t kStride720K = 2048;
inline constexpr std::uint32_t kStrideLarge = 3072;

// 2048 for 720K, 3072 for every other type, None included.
std::uint32_t BlockStride(FloppyType floppyType);

// Sectors of the floppy image of a type: 1440, 2400, 2880; 0 for None.
std::uint32_t FloppySectorsOfType(FloppyType floppyType);

// Whole strides in a first partition of `partitionLength` sectors: floor(L / stride),
// not limited to the 100 blocks a layout holds.
std::uint64_t BlocksThatFit(std::uint64_t partitionLength, std::uint32_t stride);
// A make job's block count: the wanted count cut to the blocks that fit, then to 100.
std::uint32_t BlockCountForJob(std::uint32_t wanted, std::uint64_t partitionLength, std::uint32_t stride);

// Sector of block `index`'s first sector; nothing when it lies past sector 0xFFFFFFFF.
std::optional<std::uint32_t> BlockStartSector(std::uint32_t baseSector, std::uint32_t index, std::uint32_t stride);

// "FLPPY0" to "FLPPY99" (to "FLPPY999" in the 1000-floppy layout).
std::string DefaultBlockIdentifier(std::uint32_t index);

// The two block layouts.
enum class LayoutKind { Hundred, Thousand };

// The 1000-floppy layout's slot: a 1.44M floppy (2880 sectors) and 320 unused sectors.
inline constexpr std::uint32_t kThousandSlotSectors = 3200;
inline constexpr std::uint32_t kMaxThousandBlocks = 1000;

// How blocks lie on a disk. Block k starts at the base plus k x slotSectors; the base is
// sector 0 when fromSectorZero, else the first partition's start.
struct FloppyBlockLayout {
  LayoutKind kind = LayoutKind::Hundred;
  FloppyType floppyType = FloppyType::Size1440K;
  std::uint32_t slotSectors = kStrideLarge;
  std::uint32_t maxBlocks = kMaxFloppyBlocks;
  bool fromSectorZero = false;
  // The scan lists a damaged block and goes on (a stick of 1000 should not hide floppy 418
  // behind a bad 417); the 100-floppy layout's scan ends at the first.
  bool scansPastFaults = false;

  bool operator==(const FloppyBlockLayout&) const = default;
};

constexpr FloppyBlockLayout HundredBlockLayout(FloppyType floppyType) {
  return {.kind = LayoutKind::Hundred,
          .floppyType = floppyType,
          .slotSectors = floppyType == FloppyType::Size720K ? kStride720K : kStrideLarge};
}
inline constexpr FloppyBlockLayout kThousandBlockLayout{.kind = LayoutKind::Thousand,
                                                        .floppyType = FloppyType::Size1440K,
                                                        .slotSectors = kThousandSlotSectors,
                                                        .maxBlocks = kMaxThousandBlocks,
                                                        .fromSectorZero = true,
                                                        .scansPastFaults = true};

// The layout of a kind for a type; the 1000-floppy layout holds only 1.44M floppies, and
// any other type gives nothing.
std::optional<FloppyBlockLayout> LayoutOfKind(LayoutKind kind, FloppyType floppyType);

// What a layout needs of a disk: its first partition as the platform reports it and its
// sector count (0 when unknown).
struct BlockDiskExtent {
  std::uint32_t partitionStart = 0;
  std::uint64_t partitionLength = 0;
  std::uint64_t diskSectors = 0;
};

// Block 0's first sector.
std::uint32_t LayoutBase(const FloppyBlockLayout& layout, const BlockDiskExtent& extent);
// The sectors the blocks may take from the base: the first partition's length, or the
// whole disk for a layout from sector 0 (the partition length when the size is unknown).
std::uint64_t LayoutRoom(const FloppyBlockLayout& layout, const BlockDiskExtent& extent);
// The blocks a job may use: `wanted` cut to the whole slots in the room and to the
// layout's limit.
std::uint32_t LayoutBlockCount(const FloppyBlockLayout& layout, const BlockDiskExtent& extent,
                               std::uint32_t wanted = 0xFFFFFFFFu);
// Block `index`'s first sector; nothing past sector 0xFFFFFFFF.
std::optional<std::uint32_t> LayoutBlockStart(const FloppyBlockLayout& layout, const BlockDiskExtent& extent,
                                              std::uint32_t index);
// "100-floppy layout of 1.44M blocks", "1000-floppy layout": how messages name a layout.
std::string LayoutDescription(const FloppyBlockLayout& layout);

// The low 32 bits of a drive's 64-bit sector figures, as blocks and the filter use them.
constexpr std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value & 0xFFFFFFFFu); }

}  // namespace quorvex
