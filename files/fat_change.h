// A change to a volume as the files layer plans it: sector writes with what each sector
// held, and the edit of one directory they come from. Internal to files/; the plan is made
// and applied by members of FatVolume::State (fat_state.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "disk/sector_device.h"

namespace quorvex::fat {

using Sector = std::array<std::uint8_t, kSectorSize>;

// One planned sector write, with what the sector held, to put back on failure.
struct SectorChange {
  std::uint32_t sector = 0;  // volume-relative
  Sector before{};
  Sector after{};
};

// Changes to some entries of one directory, sector by sector with what each sector held;
// the clusters the directory grows by start zeroed.
struct DirectoryEdit {
  std::map<std::size_t, SectorChange> sectors;  // by the sector's place in the directory
  std::vector<std::uint32_t> newClusters;
  std::vector<std::uint8_t> grown;  // the new clusters' bytes
};

}  // namespace quorvex::fat
