// The FAT boot sector's BIOS parameter block, decoded once: its fields, the regions they
// place (FATs, root directory, data) and the FAT type by the cluster-count rule. Every
// reader of a boot sector takes it from here and keeps only its own rule on top.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvex {

enum FatType : int {
  FatNone = 0,
  Fat12 = 1,
  Fat16 = 2,
  Fat32 = 3,
};

// Cluster-count limits of the published FAT rule.
inline constexpr std::uint32_t kMinFat16Clusters = 4085;
inline constexpr std::uint32_t kMinFat32Clusters = 65525;

struct BiosParameterBlock {
  // The fields as the sector holds them (disk/fat_fields.h names their offsets).
  std::uint8_t jump = 0;  // the first byte: 0xEB or 0xE9 on a boot sector
  std::uint16_t bytesPerSector = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t reservedSectors = 0;
  std::uint8_t fatCount = 0;
  std::uint16_t rootEntries = 0;
  std::uint16_t totalSectors16 = 0;
  std::uint8_t media = 0;
  std::uint16_t fatSectors16 = 0;
  std::uint16_t sectorsPerTrack = 0;
  std::uint16_t heads = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t totalSectors32 = 0;
  std::uint32_t fatSectors32 = 0;  // FAT32's; on FAT12 and FAT16 these bytes begin the extended boot record
  std::uint8_t extendedBootSignature = 0;
  std::uint32_t volumeId = 0;
  std::array<std::uint8_t, 11> volumeLabel{};
  std::uint16_t bootSignature = 0;

  // The volume's sectors: TotSec16, or TotSec32 when that is 0.
  std::uint32_t TotalSectors() const;
  // Each FAT's sectors: FATSz16, or FATSz32 when that is 0 (a FAT32 volume's).
  std::uint32_t FatSectors() const;
  // Regions relative to the boot sector, in 64 bits so that no field can wrap them.
  std::uint64_t FirstFatSector() const { return reservedSectors; }
  std::uint64_t FirstRootSector() const;
  // The root directory's sectors, rounded up; 0 when the sector size is 0.
  std::uint32_t RootSectors() const;
  std::uint64_t FirstDataSector() const;
  // The published rule's count, in its 32-bit arithmetic: data sectors over the cluster
  // size. Regions that pass the volume's end wrap to a large count (FAT32's, mostly), as
  // the type probe has always read such a sector; Validate refuses it first. 0 when the
  // cluster size is 0.
  std::uint32_t ClusterCount() const;
  // FAT12 below 4085 clusters, FAT16 below 65525, FAT32 from there; FatNone when the
  // sector or cluster size is 0 (no count can be made).
  FatType Kind() const;

  bool HasBootSignature() const;
  // The extended boot signature 0x29: the volume id, label and type name are there.
  bool HasExtendedBootRecord() const;
};

// The fields of a boot sector; nothing for fewer bytes than a sector.
std::optional<BiosParameterBlock> ParseBootSector(std::span<const std::uint8_t> sector);

// Why a parameter block is not a FAT12 or FAT16 volume's, the first reason in this order.
enum class BootSectorFault {
  None,
  BytesPerSector,     // not a power of two from 512 to 4096
  SectorsPerCluster,  // not a power of two (0 included)
  ReservedSectors,    // 0: no room for the boot sector itself
  FatCount,           // 0
  RootEntries,        // 0: FAT32's, which keeps its root in clusters
  FatSectors,         // FATSz16 is 0: FAT32's
  TotalSectors,       // both counts 0
  RegionsPastVolume,  // FATs and root end at or past the volume's last sector
  NoClusters,         // less than one cluster of data
  TooManyClusters,    // 65525 or more: FAT32
  NoBootSignature,    // no 55 AA at the end (last: it says nothing of the layout)
};
[[nodiscard]] BootSectorFault Validate(const BiosParameterBlock& bpb);

// The sizes the published layout allows.
constexpr bool IsValidSectorSize(std::uint32_t bytes) {
  return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}
constexpr bool IsValidClusterSize(std::uint32_t sectors) { return sectors != 0 && (sectors & (sectors - 1)) == 0; }

}  // namespace quorvex
