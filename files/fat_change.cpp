// FatVolume::State's changes: a folder's edit, sealed past an end mark it takes, the room
// and entries of a new name, then the plan in its order, its flush barriers and put-back.
#include <algorithm>

#include "files/fat_state.h"

namespace quorvex {

using namespace fat;

// Gives a writable view of one entry inside the edit; nothing reaches the disk until Apply runs
// the plan. An index at or past slotCount lands in edit.grown, so that buffer must already be
// large enough, as FindRoom makes it.
FilesResult<std::span<std::uint8_t>> FatVolume::State::EditEntry(const Directory& directory, DirectoryEdit& edit,
                                                                 std::size_t index) {
  if (index >= directory.slotCount) {
    return std::span(edit.grown).subspan((index - directory.slotCount) * kDirEntrySize, kDirEntrySize);
  }
  // With 32-byte entries and 512-byte sectors, index 19 starts at byte 608: sector ordinal 1, byte
  // 96 within it.
  const std::size_t ordinal = index * kDirEntrySize / kSectorSize;
  // A sector is read on its first touch only. Reading it again would throw away edits already made
  // and lose the before image that Apply puts back.
  const auto [at, added] = edit.sectors.try_emplace(ordinal);
  if (added) {
    at->second.sector = DirectorySector(directory, ordinal);
    if (!Read(at->second.sector, 1, at->second.before)) {
      // Without the erase, a later call would take the unread sector for a loaded one.
      edit.sectors.erase(at);
      return FilesError::ReadFailed;
    }
    at->second.after = at->second.before;
  }
  return std::span<std::uint8_t>(at->second.after).subspan(index * kDirEntrySize % kSectorSize, kDirEntrySize);
}

// Zeroes the entries from `from` up to but not including `to`. Sectors that need no change stay
// out of the edit, so clearing a long zeroed tail adds no writes.
FilesStatus FatVolume::State::ClearEntries(const Directory& directory, DirectoryEdit& edit, std::size_t from,
                                           std::size_t to) {
  constexpr std::size_t kPerSector = kSectorSize / kDirEntrySize;
  to = std::min(to, directory.slotCount);  // the clusters a directory grows by start zeroed
  std::vector<std::uint8_t> held;
  for (std::size_t index = from; index < to;) {
    const std::size_t ordinal = index / kPerSector;
    // One read stops at the cluster's end, as the next cluster of the chain may lie elsewhere.
    // With 4 sectors per cluster, 16 entries per sector, ordinal 5 and `to` 200, it ends at min(8,
    // 13) = 8 and reads sectors 5 to 7.
    const std::size_t chunkEnd = std::min((ordinal / facts.sectorsPerCluster + 1) * facts.sectorsPerCluster,
                                          (to + kPerSector - 1) / kPerSector);
    held.resize((chunkEnd - ordinal) * kSectorSize);
    if (!Read(DirectorySector(directory, ordinal), static_cast<std::uint32_t>(chunkEnd - ordinal), held)) {
      return FilesError::ReadFailed;
    }
    for (; index < to && index / kPerSector < chunkEnd; ++index) {
      const std::size_t sector = index / kPerSector;
      const auto first = held.begin() + static_cast<std::ptrdiff_t>((index - ordinal * kPerSector) * kDirEntrySize);
      // A sector already in the edit may differ from what was just read, so the edited copy counts
      // and `held` is ignored for it.
      if (!edit.sectors.contains(sector)) {
        if (std::all_of(first, first + kDirEntrySize, [](std::uint8_t b) { return b == 0; })) continue;
        // The sector enters the edit from the bytes at hand, which spares EditEntry below a second
        // read.
        SectorChange& change = edit.sectors[sector];
        change.sector = DirectorySector(directory, sector);
        std::copy_n(held.begin() + static_cast<std::ptrdiff_t>((sector - ordinal) * kSectorSize), kSectorSize,
                    change.before.begin());
        change.after = change.before;
      }
      const FilesResult<std::span<std::uint8_t>> entry = EditEntry(directory, edit, index);
      if (!entry) return entry.Error();
      std::fill(entry.Value().begin(), entry.Value().end(), 0);
    }
  }
  return Done{};
}

// A first byte of 0 ends a FAT directory. Once a new name has overwritten that mark, stale bytes
// behind it would be read as entries, so the entries from `end` on are zeroed and the first of
// them becomes the new mark.
FilesStatus FatVolume::State::Seal(const Directory& directory, DirectoryEdit& edit, std::size_t end) {
  const std::size_t slots = directory.slotCount + edit.grown.size() / kDirEntrySize;
  if (end >= slots) return Done{};
  // A root of fixed size is cleared to its end, a directory made of clusters to the end of the
  // cluster holding `end`: with 64 entries per cluster, end 70 gives 128.
  const std::size_t limit =
      directory.firstCluster == 0 ? slots : (end / EntriesPerCluster() + 1) * EntriesPerCluster();
  return ClearEntries(directory, edit, end, limit);
}

// Turns an edit into sector writes. New clusters go to dataPlan, so that a caller can place them
// ahead of the FAT that links them; changed sectors go to plan, the one holding lastIndex at the
// very end.
void FatVolume::State::PlanEdit(const DirectoryEdit& edit, std::optional<std::size_t> lastIndex,
                                std::vector<SectorChange>& dataPlan, std::vector<SectorChange>& plan) const {
  std::size_t offset = 0;
  for (const std::uint32_t cluster : edit.newClusters) {
    for (std::uint32_t i = 0; i < facts.sectorsPerCluster; ++i, offset += kSectorSize) {
      SectorChange change;
      change.sector = ClusterSector(cluster) + i;
      std::copy_n(edit.grown.begin() + static_cast<std::ptrdiff_t>(offset), kSectorSize, change.after.begin());
      // The cluster was free, so its old content is not kept: a put-back merely writes the same
      // bytes again.
      change.before = change.after;
      dataPlan.push_back(change);
    }
  }
  const std::size_t lastOrdinal = lastIndex ? *lastIndex * kDirEntrySize / kSectorSize : SIZE_MAX;
  std::optional<SectorChange> last;
  for (const auto& [ordinal, change] : edit.sectors) {
    if (change.before == change.after) continue;
    if (ordinal == lastOrdinal) {
      last = change;
    } else {
      plan.push_back(change);
    }
  }
  if (last) plan.push_back(*last);
}

// Writes the plan step by step. At the first failure the steps done so far are undone from their
// before images, and the result tells whether that worked: WriteFailed if the old state is back,
// PutBackFailed if it may not be.
FilesStatus FatVolume::State::Apply(const std::vector<SectorChange>& plan) {
  const std::uint32_t fatEnd = reservedSectors + facts.fatCount * fatSectors;
  const auto inFat = [fatEnd](const SectorChange& change) { return change.sector < fatEnd; };
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // A flush between the steps, so that a power cut keeps them in order: the data
    // before the FAT that claims it, the FAT before the entry that names it, the entry
    // that makes a name visible after the rest of the directory.
    const bool barrier = i == 0 || inFat(plan[i]) != inFat(plan[i - 1]) || (i + 1 == plan.size() && !inFat(plan[i]));
    const bool flushed = !barrier || FlushSectorDevice(*device) == SectorResult::Ok;
    if (!flushed || !Write(plan[i].sector, 1, plan[i].after)) {
      // A failed flush wrote nothing of step i; a failed write may have written part of it.
      const std::size_t written = flushed ? i + 1 : i;
      bool putBack = true;
      // Backwards, so that the name goes before the FAT and the FAT before the data. Write stands
      // left of && so that one failure does not stop the remaining put-backs.
      for (std::size_t k = written; k-- > 0;) putBack = Write(plan[k].sector, 1, plan[k].before) && putBack;
      // What was put back is on the medium only once flushed; with nothing put back the
      // volume is as it was whatever the flush answers.
      const bool putBackFlushed = FlushSectorDevice(*device) == SectorResult::Ok;
      return putBack && (putBackFlushed || written == 0) ? FilesError::WriteFailed : FilesError::PutBackFailed;
    }
  }
  if (FlushSectorDevice(*device) != SectorResult::Ok) return FilesError::WriteFailed;
  return Done{};
}

void FatVolume::State::StampEntry(std::span<std::uint8_t> entry, bool created) const {
  // Read once, so that all stamps of an entry agree.
  const LocalTime now = clock ? clock() : LocalTime{};
  PutLe16(entry, kDirWrtTime, FatStampTime(now));
  PutLe16(entry, kDirWrtDate, FatStampDate(now));
  PutLe16(entry, kDirLstAccDate, FatStampDate(now));
  if (created) {
    entry[13] = 0;
    PutLe16(entry, kDirCrtTime, FatStampTime(now));
    PutLe16(entry, kDirCrtDate, FatStampDate(now));
  }
}

// Writes the long-name parts from `at` on and the short entry behind them, and returns the short
// entry's index. Of the short entry only the name bytes are set; the caller fills in the rest.
FilesResult<std::size_t> FatVolume::State::PutName(const Directory& directory, DirectoryEdit& edit, std::size_t at,
                                                   const NewName& name) {
  const std::size_t longEntries = SlotsFor(name) - 1;
  const std::uint8_t checksum = ShortNameChecksum(name.raw);
  for (std::size_t k = 0; k < longEntries; ++k) {
    const std::size_t sequence = longEntries - k;  // the last part comes first
    const FilesResult<std::span<std::uint8_t>> found = EditEntry(directory, edit, at + k);
    if (!found) return found.Error();
    const std::span<std::uint8_t> entry = found.Value();
    std::fill(entry.begin(), entry.end(), 0);
    // A 20-unit name takes two parts of 13 units: first sequence 2 with the last-part flag, then
    // sequence 1.
    entry[0] = static_cast<std::uint8_t>(sequence | (k == 0 ? kLastLongEntry : 0));
    entry[kDirAttr] = kAttrLongName;
    // The checksum ties each part to its short name; readers drop long parts that do not match.
    entry[13] = checksum;
    for (std::size_t u = 0; u < kLongNameUnits; ++u) {
      const std::size_t position = (sequence - 1) * kLongNameUnits + u;
      std::uint16_t unit = 0xFFFF;
      if (position < name.longName.size()) {
        unit = name.longName[position];
      } else if (position == name.longName.size()) {
        // One 0 ends the name and 0xFFFF pads the rest. In the 20-unit example part 2 holds units
        // 13 to 19, the 0 and five pads. A name that fills its parts exactly gets no 0.
        unit = 0;
      }
      PutLe16(entry, kLongNameOffsets[u], unit);
    }
  }
  const std::size_t index = at + longEntries;
  const FilesResult<std::span<std::uint8_t>> entry = EditEntry(directory, edit, index);
  if (!entry) return entry.Error();
  std::copy(name.raw.begin(), name.raw.end(), entry.Value().begin());
  return index;
}

// Looks for `count` adjacent slots in three steps: a run of reusable ones, then the tail from the
// end mark on, then new clusters. Slots in the range `freed` count as reusable though still in use
// on disk. Until growth is certain, table, reserved and edit stay untouched, so a refusal leaves
// nothing to undo.
FilesResult<FatVolume::State::Room> FatVolume::State::FindRoom(const Directory& directory, std::size_t count,
                                                               std::pair<std::size_t, std::size_t> freed,
                                                               std::vector<std::uint8_t>& table,
                                                               std::vector<std::uint32_t>& reserved,
                                                               DirectoryEdit& edit) {
  std::size_t run = 0;
  std::optional<std::size_t> found;
  const FilesResult<std::size_t> walked =
      Walk(directory, [&](std::size_t index, std::span<const std::uint8_t> entry, const Slot*) {
        const bool free = entry[0] == kDeletedMark || (index >= freed.first && index < freed.second);
        run = free ? run + 1 : 0;
        if (run == count) found = index + 1 - count;
        return !found;
      });
  if (!walked) return walked.Error();
  if (found) return Room{*found, false};
  const std::size_t endMark = walked.Value();
  // Reusable slots right before the end mark join the unused ones behind it. With 64 slots, the
  // mark at 60 and a run of 2, the tail is 6 and a name of 5 slots starts at 58.
  const std::size_t tail = run + (directory.slotCount - endMark);
  if (tail >= count) return Room{endMark - run, true};
  if (directory.firstCluster == 0) return FilesError::RootDirectoryFull;
  const std::size_t perCluster = EntriesPerCluster();
  // Rounded up: 9 slots wanted with a tail of 6 and 64 per cluster give (3 + 63) / 64 = 1 cluster.
  const std::size_t more = (count - tail + perCluster - 1) / perCluster;
  if (directory.slotCount + more * perCluster > kMaxDirectoryEntries) return FilesError::DirectoryFull;
  // Clusters already taken by this job are not free, though the table still says so.
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t cluster = 2; cluster <= lastCluster && clusters.size() < more; ++cluster) {
    if (Entry(table, facts.kind, cluster) == 0 &&
        std::find(reserved.begin(), reserved.end(), cluster) == reserved.end()) {
      clusters.push_back(cluster);
    }
  }
  if (clusters.size() < more) return FilesError::VolumeFull;
  std::vector<std::uint32_t> chain = directory.clusters;
  chain.insert(chain.end(), clusters.begin(), clusters.end());
  Link(table, chain);
  reserved.insert(reserved.end(), clusters.begin(), clusters.end());
  // Zeroed, so that whatever follows the new name already reads as the directory's end.
  edit.grown.assign(clusters.size() * ClusterBytes(), 0);
  edit.newClusters = std::move(clusters);
  return Room{endMark - run, endMark < directory.slotCount};
}

// Builds a complete new entry in the edit and returns its index, which PlanEdit can take as
// lastIndex to make the name visible last.
FilesResult<std::size_t> FatVolume::State::AddEntry(const Directory& directory, const NewName& name,
                                                    std::uint8_t attributes, std::uint32_t firstCluster,
                                                    std::uint32_t size, std::vector<std::uint8_t>& table,
                                                    std::vector<std::uint32_t>& reserved, DirectoryEdit& edit) {
  const FilesResult<Room> room = FindRoom(directory, SlotsFor(name), {0, 0}, table, reserved, edit);
  if (!room) return room.Error();
  const FilesResult<std::size_t> index = PutName(directory, edit, room.Value().at, name);
  if (!index) return index;
  const FilesResult<std::span<std::uint8_t>> found = EditEntry(directory, edit, index.Value());
  if (!found) return found.Error();
  const std::span<std::uint8_t> entry = found.Value();
  // The slot may hold a deleted file's fields; everything after the 11 name bytes starts from 0.
  std::fill(entry.begin() + 11, entry.end(), 0);
  entry[kDirAttr] = attributes;
  StampEntry(entry, true);
  PutLe16(entry, kDirFstClusLo, static_cast<std::uint16_t>(firstCluster));
  PutLe32(entry, kDirFileSize, size);
  // Only when the end mark was taken: in a reused run the slots behind may be live entries, which
  // sealing would wipe.
  if (room.Value().takesEndMark) {
    if (const FilesStatus sealed = Seal(directory, edit, index.Value() + 1); !sealed) return sealed.Error();
  }
  return index;
}

// Loads the FAT before checking its chains; DeleteEntry starts from that loaded copy.
FilesStatus FatVolume::State::BeginChange() {
  if (!LoadFat()) return FilesError::ReadFailed;
  return CheckChains();
}

// Marks the long-name parts as well as the short entry, from slot.first to slot.index inclusive.
// Only the first byte of each changes.
FilesStatus FatVolume::State::MarkDeleted(const Directory& directory, DirectoryEdit& edit, const Slot& slot) {
  for (std::size_t i = slot.first; i <= slot.index; ++i) {
    const FilesResult<std::span<std::uint8_t>> entry = EditEntry(directory, edit, i);
    if (!entry) return entry.Error();
    entry.Value()[0] = kDeletedMark;
  }
  return Done{};
}

// Frees the clusters in a copy of the FAT, leaving `fat` as the old state to plan against.
FilesStatus FatVolume::State::DeleteEntry(const Directory& parent, const Slot& slot,
                                          const std::vector<std::uint32_t>& clusters) {
  std::vector<std::uint8_t> table = fat;
  for (const std::uint32_t cluster : clusters) SetEntry(table, facts.kind, cluster, 0);
  DirectoryEdit edit;
  if (const FilesStatus marked = MarkDeleted(parent, edit, slot); !marked) return marked;
  std::vector<SectorChange> plan;
  // The directory comes before the FAT, so a power cut in between leaves clusters claimed by no
  // name rather than a name whose clusters are free. Nothing has grown, so one plan serves for
  // both lists.
  PlanEdit(edit, std::nullopt, plan, plan);
  PlanFat(fat, table, plan);
  return Apply(plan);
}

}  // namespace quorvex
