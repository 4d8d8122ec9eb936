// Whether a disk may hold floppy blocks at the base its first partition gives. Blocks lie
// from that base on, so a partition table the base does not account for would be written
// over: a GUID partition table (its protective MBR says only "the whole disk") or an MBR
// whose first partition does not lie on the disk (the base falls back to sector 0).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/texts.h"
#include "blocks/enhanced_page_view.h"
#include "disk/sector_device.h"

namespace quorvex {

enum class BlockBaseFault {
  None,
  GuidPartitionTable,     // sector 0 is a protective MBR (an entry of type 0xEE)
  FirstPartitionOffDisk,  // an MBR whose first partition is missing or runs past the disk's end
};

// Judges sector 0 of the disk, the disk's sector count (0 when unknown) and the first
// partition the platform reported (length 0 when none).
BlockBaseFault JudgeBlockBase(std::span<const std::uint8_t> sector0, std::uint64_t diskSectors,
                              std::uint64_t baseSector, std::uint64_t partitionLength);

// The same, reading sector 0 from the device, which must show the whole disk (block 0
// selected, or no block view). A sector 0 that cannot be read is judged as an empty one:
// the job's own reads and writes report that failure.
BlockBaseFault CheckBlockBase(SectorDevice& device, std::uint64_t diskSectors, std::uint64_t baseSector,
                              std::uint64_t partitionLength);

// The refusal's text ("Floppy blocks need a disk with no partition table or an MBR one...");
// nothing for None.
std::optional<TextId> BlockBaseRefusalText(BlockBaseFault fault);

// The page's check from the drive record alone (its first partition against its size); the
// make job also judges sector 0 once the whole disk shows.
std::optional<TextId> BlockDiskRefusal(const BlockDisk& disk);

}  // namespace quorvex
