// What an open FatVolume holds, and the steps its operations are made of. Internal to
// files/: fat_table.cpp (sectors and the FAT), fat_folder.cpp (folders read and walked,
// names chosen), fat_change.cpp (a change planned, ordered, written and put back) and
// fat_volume.cpp (the operations) define its members.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/bytes.h"
#include "disk/clock.h"
#include "disk/fat_fields.h"
#include "disk/sector_device.h"
#include "files/fat_change.h"
#include "files/fat_folder.h"
#include "files/fat_names.h"
#include "files/fat_volume.h"

namespace quorvex {

struct FatVolume::State {
  using Directory = fat::Directory;
  using DirectoryEdit = fat::DirectoryEdit;
  using SectorChange = fat::SectorChange;
  using Slot = fat::Slot;

  SectorDevice* device = nullptr;
  std::uint32_t start = 0;
  Clock clock;
  VolumeFacts facts;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t rootFirst = 0;
  std::uint32_t rootSectors = 0;
  std::uint32_t dataFirst = 0;
  std::uint32_t lastCluster = 0;  // highest cluster number in use on this volume
  std::vector<std::uint8_t> fat;  // the first FAT copy, as last read

  std::uint32_t ClusterBytes() const { return facts.sectorsPerCluster * kSectorSize; }
  std::size_t EntriesPerCluster() const { return ClusterBytes() / kDirEntrySize; }
  std::uint32_t ClusterSector(std::uint32_t cluster) const {
    return dataFirst + (cluster - 2) * facts.sectorsPerCluster;
  }
  std::uint32_t EndOfChain() const { return facts.kind == FatKind::Fat12 ? 0xFFF : 0xFFFF; }
  bool IsEnd(std::uint32_t value) const { return value >= (facts.kind == FatKind::Fat12 ? 0xFF8u : 0xFFF8u); }

  static std::uint32_t Entry(const std::vector<std::uint8_t>& table, FatKind kind, std::uint32_t cluster) {
    if (kind == FatKind::Fat16) return GetLe16(table, std::size_t{cluster} * 2);
    const std::size_t offset = cluster + cluster / 2;
    const std::uint16_t pair = GetLe16(table, offset);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
  }
  static void SetEntry(std::vector<std::uint8_t>& table, FatKind kind, std::uint32_t cluster, std::uint32_t value) {
    if (kind == FatKind::Fat16) {
      PutLe16(table, std::size_t{cluster} * 2, static_cast<std::uint16_t>(value));
      return;
    }
    const std::size_t offset = cluster + cluster / 2;
    std::uint16_t pair = GetLe16(table, offset);
    pair = (cluster & 1) != 0 ? static_cast<std::uint16_t>((pair & 0x000F) | (value << 4))
                              : static_cast<std::uint16_t>((pair & 0xF000) | (value & 0x0FFF));
    PutLe16(table, offset, pair);
  }
  std::uint32_t Entry(std::uint32_t cluster) const { return Entry(fat, facts.kind, cluster); }

  bool Read(std::uint32_t sector, std::uint32_t count, std::span<std::uint8_t> into);
  bool Write(std::uint32_t sector, std::uint32_t count, std::span<const std::uint8_t> data);

  // The FAT is read afresh for every job, so a job never acts on what an earlier failed
  // one left in memory.
  bool LoadFat();

  // The clusters of a chain from `first`, checked: every link in range, no free or bad
  // cluster inside, no loop, and no more than `most` clusters.
  FilesResult<std::vector<std::uint32_t>> Chain(std::uint32_t first, std::size_t most = SIZE_MAX) const;

  // A directory by its first cluster (0: the root), its chain checked and no longer than
  // FAT lets a directory be.
  FilesResult<Directory> OpenAt(std::uint32_t firstCluster) const;

  // The volume sector at place `ordinal` (counted in sectors) of a directory.
  std::uint32_t DirectorySector(const Directory& directory, std::size_t ordinal) const;

  // What a walk shows its visitor: each entry before the end mark, with the used entry it
  // completes when it is a short entry. The visitor answers false to stop the walk.
  using Visitor = std::function<bool(std::size_t index, std::span<const std::uint8_t> entry, const Slot* slot)>;

  // Walks a directory up to its end mark (the first entry whose name starts with 0), one
  // cluster (of the root, as many sectors) read at a time into one buffer. Answers the end
  // mark's index, the slot count when there is none, or the entry the visitor stopped at.
  FilesResult<std::size_t> Walk(const Directory& directory, const Visitor& visit);

  static bool IsLabel(const Slot& slot) { return (slot.entry.attributes & kAttrVolumeId) != 0; }
  static bool IsDotEntry(const Slot& slot) { return slot.entry.shortName == "." || slot.entry.shortName == ".."; }

  // The used entry `name` names in `directory` (its long or short name, ASCII case aside);
  // the walk stops there.
  FilesResult<std::optional<Slot>> FindSlot(const Directory& directory, std::string_view name);

  // The directory at `path`, each step checked.
  FilesResult<Directory> OpenDirectory(std::string_view path);

  // Every chain of every entry that holds one (files, directories, and entries with the
  // label bit, which some readers take for files or directories), checked, and no cluster
  // owned twice: a job that frees or takes clusters on a cross-linked volume would damage
  // another file.
  FilesStatus CheckChains();

  // Free clusters, first fit from cluster 2.
  std::optional<std::vector<std::uint32_t>> FreeClusters(std::uint32_t count) const;

  void Link(std::vector<std::uint8_t>& table, std::span<const std::uint32_t> clusters) const;

  // The FAT sectors `changed` differs from `before` in, for every copy, copy by copy.
  void PlanFat(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& changed,
               std::vector<SectorChange>& plan) const;

  // The 32 bytes of entry `index` as the edit leaves them, its sector read on first use.
  // Valid while the edit lives.
  FilesResult<std::span<std::uint8_t>> EditEntry(const Directory& directory, DirectoryEdit& edit, std::size_t index);

  // Entries [from, to) zeroed, read a cluster (of the root, as many sectors) at a time; a
  // sector whose entries there are zero already is left out of the edit.
  FilesStatus ClearEntries(const Directory& directory, DirectoryEdit& edit, std::size_t from, std::size_t to);

  // After a change took the end mark's entry, entries up to `end` are its own; what lay
  // beyond the end mark (stale entries no reader saw) must stay out of view, so the rest
  // of the cluster `end` lies in (of the root, the rest of the root) is zeroed: entry `end`
  // becomes the end mark.
  FilesStatus Seal(const Directory& directory, DirectoryEdit& edit, std::size_t end);

  // The edit's writes: the clusters the directory grows by go to `dataPlan` (free space:
  // nothing to put back), the sectors it changes to `plan` in the directory's order, the
  // one holding entry `lastIndex` (the short entry, which makes a name visible) last.
  void PlanEdit(const DirectoryEdit& edit, std::optional<std::size_t> lastIndex, std::vector<SectorChange>& dataPlan,
                std::vector<SectorChange>& plan) const;

  // Writes the plan in order, flushing between its steps, and flushes; on a failed write or
  // flush puts back, newest first, every sector written (a failed one too, which may be
  // half written), and answers PutBackFailed when a sector of that, or its flush, fails.
  FilesStatus Apply(const std::vector<SectorChange>& plan);

  void StampEntry(std::span<std::uint8_t> entry, bool created) const;

  // Names for a new entry in `directory`: the short name (raw) and, unless short names
  // only are asked for or the name is its own 8.3 form, the long name's units.
  struct NewName {
    std::array<std::uint8_t, 11> raw{};
    std::u16string longName;  // empty: short entry only
  };

  // The names for `name`, from one walk of `directory` (the entry at `ignore`, being
  // renamed, does not count): its own 8.3 form, or the lowest numbered tail no entry's
  // short or long name takes.
  FilesResult<NewName> MakeName(const Directory& directory, std::string_view name, bool shortNamesOnly,
                                std::optional<std::size_t> ignore);

  static std::size_t SlotsFor(const NewName& name) {
    return 1 + (name.longName.size() + fat::kLongNameUnits - 1) / fat::kLongNameUnits;
  }

  // Writes the entries of `name` at entry `at` on; answers the short entry's index.
  FilesResult<std::size_t> PutName(const Directory& directory, DirectoryEdit& edit, std::size_t at,
                                   const NewName& name);

  // Where `count` new entries go in `directory`: the first run of free entries (deleted
  // ones, those in `freed` that the change itself frees, and all from the end mark on).
  // Without one a subdirectory grows by zeroed clusters (planned as data, up to FAT's
  // limit); the root cannot.
  struct Room {
    std::size_t at = 0;
    bool takesEndMark = false;  // the run holds the end mark: what follows it must be sealed
  };

  FilesResult<Room> FindRoom(const Directory& directory, std::size_t count, std::pair<std::size_t, std::size_t> freed,
                             std::vector<std::uint8_t>& table, std::vector<std::uint32_t>& reserved,
                             DirectoryEdit& edit);

  // Puts the entries of a new name into `edit`, its short entry filled in; answers the
  // short entry's index.
  FilesResult<std::size_t> AddEntry(const Directory& directory, const NewName& name, std::uint8_t attributes,
                                    std::uint32_t firstCluster, std::uint32_t size, std::vector<std::uint8_t>& table,
                                    std::vector<std::uint32_t>& reserved, DirectoryEdit& edit);

  struct Target {
    Directory parent;
    std::string name;
  };

  FilesResult<Target> OpenParent(std::string_view path);

  // Loads the FAT and checks every chain; the start of every job that changes the volume.
  FilesStatus BeginChange();

  static bool IsProtected(const Slot& slot) {
    return (slot.entry.attributes & (kAttrSystem | kAttrReadOnly | kAttrVolumeId)) != 0;
  }

  FilesStatus MarkDeleted(const Directory& directory, DirectoryEdit& edit, const Slot& slot);

  // Deletes the entry of `slot` from `parent` and frees `clusters`. The entry goes first: a
  // FAT freed under a live entry would let a later file share it.
  FilesStatus DeleteEntry(const Directory& parent, const Slot& slot, const std::vector<std::uint32_t>& clusters);
};

}  // namespace quorvex
