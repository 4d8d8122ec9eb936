/*
 * Decides whether floppy blocks may lie from a given base without covering a partition table. The
 * judgment works on bytes and numbers alone: first the reported partition against the disk's size,
 * then the table in sector 0. It is fed either a sector read from a device or a drive record with
 * no sector bytes, and its fault is then turned into a text for the user.
 */
#include "blocks/block_base.h"

#include <array>

#include "disk/boot_sector.h"
#include "disk/bytes.h"

namespace quorvex {
namespace {

// Four entries of 16 bytes from offset 446 end at 510, where the 55 AA signature starts.
constexpr std::size_t kPartitionTable = 0x1BE;
constexpr std::size_t kPartitionEntry = 16;
constexpr std::size_t kPartitionEntries = 4;
constexpr std::uint8_t kProtectiveMbrType = 0xEE;

// A boot sector (a superfloppy's, or block 0's floppy at sector 0) is no partition table
// even though it ends in 55 AA.
bool IsBootSector(const BiosParameterBlock& bpb) {
  // Boot code in an MBR may begin with a jump too, so the jump alone does not decide; the BPB
  // fields must be plausible as well.
  return (bpb.jump == 0xEB || bpb.jump == 0xE9) && IsValidSectorSize(bpb.bytesPerSector) && bpb.fatCount >= 1 &&
         bpb.fatCount <= 2 && bpb.reservedSectors != 0;
}

std::span<const std::uint8_t> Entry(std::span<const std::uint8_t> sector0, std::size_t index) {
  return sector0.subspan(kPartitionTable + index * kPartitionEntry, kPartitionEntry);
}

}  // namespace

BlockBaseFault JudgeBlockBase(std::span<const std::uint8_t> sector0, std::uint64_t diskSectors,
                              std::uint64_t baseSector, std::uint64_t partitionLength) {
  if (diskSectors != 0 && partitionLength != 0 && baseSector + partitionLength > diskSectors) {
    return BlockBaseFault::FirstPartitionOffDisk;
  }
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(sector0);
  if (!bpb || !bpb->HasBootSignature() || IsBootSector(*bpb)) {
    return BlockBaseFault::None;
  }
  bool anyEntry = false;
  bool validStatus = true;
  for (std::size_t i = 0; i < kPartitionEntries; ++i) {
    const auto entry = Entry(sector0, i);
    // Returns at once, so a 0xEE entry counts even when an earlier entry has a bad status byte.
    if (entry[4] == kProtectiveMbrType) return BlockBaseFault::GuidPartitionTable;
    if (entry[0] != 0x00 && entry[0] != 0x80) validStatus = false;
    if (entry[4] != 0) anyEntry = true;
  }
  // Boot code with a signature but no table is no table.
  if (!validStatus || !anyEntry) return BlockBaseFault::None;
  const auto first = Entry(sector0, 0);
  const std::uint64_t start = GetLe32(first, 8);
  const std::uint64_t length = GetLe32(first, 12);
  // Both fields are 32 bits wide and added in 64, so the sum cannot wrap. Start 2048 with length
  // 2048 ends at 4096 and is refused on a disk of 4000 sectors. An empty first entry is refused
  // even when a later one is in use.
  if (first[4] == 0 || start == 0 || length == 0 || (diskSectors != 0 && start + length > diskSectors)) {
    return BlockBaseFault::FirstPartitionOffDisk;
  }
  return BlockBaseFault::None;
}

BlockBaseFault CheckBlockBase(SectorDevice& device, std::uint64_t diskSectors, std::uint64_t baseSector,
                              std::uint64_t partitionLength) {
  std::array<std::uint8_t, kSectorSize> sector0{};
  // Clears whatever a failed read left behind; the partition range is still judged.
  if (ReadSectors(device, 1, 0, sector0) != SectorResult::Ok) sector0.fill(0);
  return JudgeBlockBase(sector0, diskSectors, baseSector, partitionLength);
}

std::optional<TextId> BlockBaseRefusalText(BlockBaseFault fault) {
  switch (fault) {
    case BlockBaseFault::None:
      return std::nullopt;
    case BlockBaseFault::GuidPartitionTable:
      return TextId::BlockBaseGuidPartitionTable;
    case BlockBaseFault::FirstPartitionOffDisk:
      return TextId::BlockBaseFirstPartitionOffDisk;
  }
  return std::nullopt;
}

std::optional<TextId> BlockDiskRefusal(const BlockDisk& disk) {
  return BlockBaseRefusalText(JudgeBlockBase({}, disk.sectorCount, disk.firstPartitionStart, disk.firstPartitionLength));
}

}  // namespace quorvex
