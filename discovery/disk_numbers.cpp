/*
 * Hands out disk numbers from a counter that Release never winds back, with one mutex guarding
 * both the counter and the map of present disks.
 */
#include "discovery/disk_numbers.h"

namespace quorvex {

std::uint32_t DiskNumberRegistry::Acquire(std::string_view identity) {
  std::lock_guard lock(mutex_);
  if (const auto found = numbers_.find(identity); found != numbers_.end()) return found->second;
  const std::uint32_t number = next_++;
  numbers_.emplace(std::string(identity), number);
  return number;
}

void DiskNumberRegistry::Release(std::string_view identity) {
  std::lock_guard lock(mutex_);
  // Just the map entry goes, so an identity acquired again after this gets a fresh number.
  if (const auto found = numbers_.find(identity); found != numbers_.end()) numbers_.erase(found);
}

DiskNumberRegistry& SharedDiskNumbers() {
  static DiskNumberRegistry registry;
  return registry;
}

std::string PhysicalDriveName(std::uint32_t diskNumber) {
  return "physicaldrive" + std::to_string(diskNumber);
}

}  // namespace quorvex
