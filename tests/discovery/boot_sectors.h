// Sector 0 contents for test disks: FAT boot sectors and partition tables, written field
// by field so each test states the geometry it relies on.
#pragma once

#include <array>
#include <cstdint>

#include "disk/bytes.h"

namespace quorvex::testing {

using Sector = std::array<std::uint8_t, 512>;

struct FatGeometry {
  std::uint32_t totalSectors;
  std::uint8_t sectorsPerCluster;
  std::uint16_t reservedSectors;
  std::uint8_t fats;
  std::uint16_t fatSectors;
  std::uint16_t rootEntries;
};

// The root directory takes 224 * 32 / 512 = 14 sectors, so 2880 - 1 - 2 * 9 - 14 = 2847 sectors
// remain for one-sector clusters, below the 4085 where FAT16 begins.
inline constexpr FatGeometry kFloppy144{2880, 1, 1, 2, 9, 224};            // 2,847 clusters: FAT12
inline constexpr FatGeometry kFat16Volume{2'048'000, 32, 1, 2, 250, 512};  // 63,983 clusters: FAT16

inline Sector FatBootSector(const FatGeometry& geometry) {
  Sector sector{};
  sector[0] = 0xEB;
  sector[1] = 0x3C;
  sector[2] = 0x90;
  PutLe16(sector, 11, 512);
  sector[13] = geometry.sectorsPerCluster;
  PutLe16(sector, 14, geometry.reservedSectors);
  sector[16] = geometry.fats;
  PutLe16(sector, 17, geometry.rootEntries);
  // A count that fits 16 bits goes to offset 19, as 2880 does; 2,048,000 goes to offset 32 and
  // leaves the 16-bit field zero, which sends a reader to the 32-bit one.
  if (geometry.totalSectors < 0x10000) {
    PutLe16(sector, 19, static_cast<std::uint16_t>(geometry.totalSectors));
  } else {
    PutLe32(sector, 32, geometry.totalSectors);
  }
  sector[21] = 0xF8;
  PutLe16(sector, 22, geometry.fatSectors);
  PutLe16(sector, 510, 0xAA55);
  return sector;
}

struct PartitionEntry {
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t length;
};

inline Sector PartitionTable(std::initializer_list<PartitionEntry> entries) {
  Sector sector{};
  std::size_t slot = 0;
  for (const PartitionEntry& entry : entries) {
    // Room for four entries at most: the fourth covers bytes 494 to 509, right up to the
    // signature.
    const std::size_t offset = 0x1BE + 16 * slot++;
    sector[offset + 4] = entry.type;
    PutLe32(sector, offset + 8, entry.start);
    PutLe32(sector, offset + 12, entry.length);
  }
  // Little-endian, so byte 510 holds 0x55 and byte 511 holds 0xAA.
  PutLe16(sector, 510, 0xAA55);
  return sector;
}

}  // namespace quorvex::testing
