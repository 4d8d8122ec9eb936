// A walk of everything the files layer can see on a volume: every directory listed, every
// file read. Bounded, so a damaged volume cannot keep it going. Needs only the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/sector_device.h"

namespace quorvex::testing {

// One line per entry, "path size digest" (a directory: "path/ dir"), in listing order;
// nothing when no volume opens at `start`. Files that cannot be read say so.
std::optional<std::vector<std::string>> WalkVolume(SectorDevice& device, std::uint64_t start,
                                                   std::uint64_t limitSectors);

}  // namespace quorvex::testing
