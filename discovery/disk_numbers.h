// Disk numbers for platforms that have none of their own. A number stays with its disk
// while the disk is present and is never given to another disk afterwards, so a stale
// "physicaldrive%d" can never name a different disk.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvex {

class DiskNumberRegistry {
 public:
  // Numbers from `first` upwards: a platform whose disks have numbers of their own keeps
  // the numbers it gives out above theirs.
  explicit DiskNumberRegistry(std::uint32_t first = 1) : next_(first) {}

  // The number of the disk known by `identity` (a source's own key for one disk while it
  // is present), given out from 1 upwards on first sight.
  std::uint32_t Acquire(std::string_view identity);
  // The disk is gone: its number is retired.
  void Release(std::string_view identity);

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint32_t, std::less<>> numbers_;
  std::uint32_t next_;
};

// The registry that all sources of the process share, so that numbers never collide.
DiskNumberRegistry& SharedDiskNumbers();

// "physicaldrive%d".
std::string PhysicalDriveName(std::uint32_t diskNumber);

}  // namespace quorvex
