// FatVolume::State's sectors and FAT: transfers in runs, the FAT read afresh for each job,
// chains checked, free clusters found and linked, the FAT sectors a change writes.
#include <algorithm>

#include "files/fat_state.h"

namespace quorvex {
namespace {

// Both transfer loops below split at this size, reads as well as writes.
constexpr std::uint32_t kTransferSectors = 50;  // the most one WriteSectors call takes

}  // namespace

using namespace fat;

// Sector numbers count from the volume's first sector, and adding `start` makes them device
// sectors. 120 sectors go as 50, 50 and 20. `into` must hold count * kSectorSize bytes, and after
// a failure it may be partly filled.
bool FatVolume::State::Read(std::uint32_t sector, std::uint32_t count, std::span<std::uint8_t> into) {
  for (std::uint32_t done = 0; done < count; done += kTransferSectors) {
    const std::uint32_t chunk = std::min(kTransferSectors, count - done);
    if (ReadSectors(*device, chunk, start + sector + done, into.subspan(std::size_t{done} * kSectorSize)) != SectorResult::Ok) {
      return false;
    }
  }
  return true;
}

// Stops at the first chunk refused, so false can mean that earlier chunks are already on the
// medium.
bool FatVolume::State::Write(std::uint32_t sector, std::uint32_t count, std::span<const std::uint8_t> data) {
  for (std::uint32_t done = 0; done < count; done += kTransferSectors) {
    const std::uint32_t chunk = std::min(kTransferSectors, count - done);
    if (WriteSectors(*device, chunk, start + sector + done, data.subspan(std::size_t{done} * kSectorSize)) != SectorResult::Ok) {
      return false;
    }
  }
  return true;
}

// Reads the first FAT copy only, and replaces the table the last job left.
bool FatVolume::State::LoadFat() {
  fat.assign(std::size_t{fatSectors} * kSectorSize, 0);
  return Read(reservedSectors, fatSectors, fat);
}

FilesResult<std::vector<std::uint32_t>> FatVolume::State::Chain(std::uint32_t first, std::size_t most) const {
  std::vector<std::uint32_t> clusters;
  std::uint32_t cluster = first;
  while (true) {
    if (cluster < 2 || cluster > lastCluster) return FilesError::DamagedChain;
    // Only lastCluster - 1 clusters exist, so a list longer than this must have repeated one.
    if (clusters.size() > lastCluster) return FilesError::DamagedChain;  // a loop
    // Tested before the push, so a chain of exactly `most` clusters still passes.
    if (clusters.size() == most) return FilesError::DamagedChain;
    clusters.push_back(cluster);
    const std::uint32_t next = Entry(cluster);
    if (IsEnd(next)) break;
    cluster = next;
  }
  return clusters;
}

// Takes the lowest free clusters, all that were asked for or none. Nothing is reserved here: until
// the table changes, a second call finds the same ones. A count of 0 gives an empty list, not a
// failure.
std::optional<std::vector<std::uint32_t>> FatVolume::State::FreeClusters(std::uint32_t count) const {
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t cluster = 2; cluster <= lastCluster && clusters.size() < count; ++cluster) {
    if (Entry(cluster) == 0) clusters.push_back(cluster);
  }
  if (clusters.size() < count) return std::nullopt;
  return clusters;
}

// Clusters 5, 6, 9 become 5 to 6, 6 to 9, and 9 to the end mark. An empty list changes nothing.
void FatVolume::State::Link(std::vector<std::uint8_t>& table, std::span<const std::uint32_t> clusters) const {
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    SetEntry(table, facts.kind, clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : EndOfChain());
  }
}

// Appends to `plan`, so the order of calls sets the order of the writes. Equal tables add nothing.
void FatVolume::State::PlanFat(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& changed,
                               std::vector<SectorChange>& plan) const {
  for (std::uint32_t copy = 0; copy < facts.fatCount; ++copy) {
    for (std::uint32_t s = 0; s < fatSectors; ++s) {
      const std::size_t offset = std::size_t{s} * kSectorSize;
      if (std::equal(before.begin() + offset, before.begin() + offset + kSectorSize, changed.begin() + offset)) {
        continue;
      }
      SectorChange change;
      // With 1 reserved sector and 9 per FAT, sector 2 of copy 1 is 1 + 9 + 2 = 12.
      change.sector = reservedSectors + copy * fatSectors + s;
      std::copy_n(before.begin() + offset, kSectorSize, change.before.begin());
      std::copy_n(changed.begin() + offset, kSectorSize, change.after.begin());
      plan.push_back(change);
    }
  }
}

}  // namespace quorvex
