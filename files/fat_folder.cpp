/*
 * Turns raw directory sectors into used entries and builds path lookup, chain checking and name
 * choice on that. OpenAt finds where a directory lies, Walk reads it piece by piece and feeds each
 * entry to a SlotParser, and a visitor receives the finished slots. FindSlot, CheckChains and
 * MakeName are such visitors, and OpenDirectory repeats OpenAt and FindSlot for each step of a
 * path. Subdirectory chains are followed through the FAT held in memory, so that must be loaded
 * before any path is opened.
 */
#include "files/fat_folder.h"

#include <algorithm>

#include "disk/bytes.h"
#include "files/fat_names.h"
#include "files/fat_state.h"

namespace quorvex {
namespace fat {

// Unpacks bit fields without checking their ranges, so a zero date gives month 0 and day 0.
// Seconds are stored halved: time 0x6D4F gives hour 13, minute 42 and 15 * 2 = 30 seconds.
LocalTime StampTime(std::uint16_t date, std::uint16_t time) {
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// The parts are views into `path`, so its characters must outlive the result. "/Designs//A" gives
// "Designs" and "A".
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Entries must be fed in directory order, because a long name is stored last piece first, ahead of
// its short entry. A name of 20 units arrives as sequence 0x42, which sizes the buffer to 26 units
// and fills 13 to 25, then as 0x01, which fills 0 to 12 and brings expected_ to 0.
std::optional<Slot> SlotParser::Feed(std::size_t index, std::span<const std::uint8_t> entry) {
  // A deleted entry inside a run breaks it, so the pieces gathered so far must not reach a later
  // short entry.
  if (entry[0] == kDeletedMark) {
    expected_ = 0;
    longName_.clear();
    return std::nullopt;
  }
  if ((entry[kDirAttr] & 0x3F) == kAttrLongName) {
    const int sequence = entry[0] & 0x1F;
    if ((entry[0] & kLastLongEntry) != 0) {
      longFirst_ = index;
      expected_ = sequence;
      checksum_ = entry[13];
      longName_.assign(std::size_t(sequence) * kLongNameUnits, u'\0');
    }
    // Out of order, or of another name: the long name is dropped.
    if (sequence == 0 || sequence != expected_ || entry[13] != checksum_) {
      expected_ = 0;
      longName_.clear();
      return std::nullopt;
    }
    for (std::size_t k = 0; k < kLongNameUnits; ++k) {
      longName_[(std::size_t(sequence) - 1) * kLongNameUnits + k] =
          static_cast<char16_t>(GetLe16(entry, kLongNameOffsets[k]));
    }
    --expected_;
    return std::nullopt;
  }
  Slot slot;
  slot.index = index;
  slot.first = index;
  std::copy_n(entry.begin(), kDirEntrySize, slot.bytes.begin());
  std::array<std::uint8_t, 11> raw;
  std::copy_n(entry.begin(), 11, raw.begin());
  slot.entry.attributes = entry[kDirAttr];
  slot.entry.shortName = ShownShortName(raw);
  // The case bits affect only the displayed name; shortName keeps the stored capitals. This name
  // stands unless a complete long name replaces it below.
  slot.entry.name = ShownShortName(raw, entry[kDirNtCase]);
  slot.entry.size = GetLe32(entry, kDirFileSize);
  slot.entry.modified = StampTime(GetLe16(entry, kDirWrtDate), GetLe16(entry, kDirWrtTime));
  slot.cluster = GetLe16(entry, kDirFstClusLo);
  // Long-name entries count only when they are complete, directly precede the short
  // entry, and carry its checksum.
  if (expected_ == 0 && !longName_.empty() && checksum_ == ShortNameChecksum(raw) && longFirst_ < index) {
    // The zero unit ends the name and what follows is padding. A name that fills its last piece
    // has no zero; find then gives npos and substr takes everything.
    const std::size_t end = longName_.find(u'\0');
    slot.entry.name = ToUtf8(std::u16string_view(longName_).substr(0, end));
    slot.first = longFirst_;
    slot.hasLongName = true;
  }
  longName_.clear();
  expected_ = 0;
  return slot;
}

}  // namespace fat

using namespace fat;

// Cluster 0 selects the root, which lies in a fixed area and has no chain: with 512-byte sectors,
// 32 root sectors give 1024 * 16 / 32 = 512 slots. For other clusters the limit passed to Chain
// stops an overlong chain early.
FilesResult<Directory> FatVolume::State::OpenAt(std::uint32_t firstCluster) const {
  Directory directory;
  directory.firstCluster = firstCluster;
  if (firstCluster == 0) {
    directory.slotCount = std::size_t{rootSectors} * kSectorSize / kDirEntrySize;
    return directory;
  }
  FilesResult<std::vector<std::uint32_t>> chain = Chain(firstCluster, kMaxDirectoryEntries / EntriesPerCluster());
  if (!chain) return chain.Error();
  directory.clusters = std::move(chain).Value();
  directory.slotCount = directory.clusters.size() * EntriesPerCluster();
  return directory;
}

// `ordinal` must lie inside the directory, as the cluster index is not checked. With 4 sectors per
// cluster, ordinal 9 is sector 1 of clusters[2].
std::uint32_t FatVolume::State::DirectorySector(const Directory& directory, std::size_t ordinal) const {
  if (directory.firstCluster == 0) return rootFirst + static_cast<std::uint32_t>(ordinal);
  return ClusterSector(directory.clusters[ordinal / facts.sectorsPerCluster]) +
         static_cast<std::uint32_t>(ordinal % facts.sectorsPerCluster);
}

// The entry span and the slot pointer are valid only during the visitor's call, because the buffer
// and the slot are reused; a visitor that wants to keep a slot copies it.
FilesResult<std::size_t> FatVolume::State::Walk(const Directory& directory, const Visitor& visit) {
  const std::size_t sectors = directory.slotCount * kDirEntrySize / kSectorSize;
  std::vector<std::uint8_t> buffer(ClusterBytes());
  SlotParser parser;
  for (std::size_t ordinal = 0; ordinal < sectors; ordinal += facts.sectorsPerCluster) {
    // The root's size need not be a multiple of the cluster size, so its last read may be shorter.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(facts.sectorsPerCluster, sectors - ordinal));
    if (!Read(DirectorySector(directory, ordinal), count, buffer)) return FilesError::ReadFailed;
    const std::size_t first = ordinal * kSectorSize / kDirEntrySize;
    for (std::size_t k = 0; k < std::size_t{count} * kSectorSize / kDirEntrySize; ++k) {
      const std::span<const std::uint8_t> entry =
          std::span<const std::uint8_t>(buffer).subspan(k * kDirEntrySize, kDirEntrySize);
      // Tested before the parser sees the entry, since Feed does not recognize the end mark.
      if (entry[0] == 0x00) return first + k;
      const std::optional<Slot> slot = parser.Feed(first + k, entry);
      if (!visit(first + k, entry, slot ? &*slot : nullptr)) return first + k;
    }
  }
  return directory.slotCount;
}

// A missing name is a success with an empty optional; only a failed read is an error. Labels are
// passed over because one may carry the same name as a file.
FilesResult<std::optional<Slot>> FatVolume::State::FindSlot(const Directory& directory, std::string_view name) {
  std::optional<Slot> found;
  const FilesResult<std::size_t> walked = Walk(directory, [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
    if (slot == nullptr || IsLabel(*slot) || IsDotEntry(*slot)) return true;
    if (SameName(slot->entry.name, name) || SameName(slot->entry.shortName, name)) found = *slot;
    return !found;
  });
  if (!walked) return walked.Error();
  return found;
}

FilesResult<Directory> FatVolume::State::OpenDirectory(std::string_view path) {
  FilesResult<Directory> directory = OpenAt(0);
  for (const std::string_view part : SplitPath(path)) {
    if (!directory) return directory;
    if (part == "." || part == "..") return FilesError::InvalidName;
    const FilesResult<std::optional<Slot>> slot = FindSlot(directory.Value(), part);
    if (!slot) return slot.Error();
    if (!slot.Value()) return FilesError::NotFound;
    if (!slot.Value()->entry.IsDirectory()) return FilesError::NotADirectory;
    // Cluster 0 would make OpenAt open the root in place of this directory.
    if (slot.Value()->cluster == 0) return FilesError::DamagedChain;
    directory = OpenAt(slot.Value()->cluster);
  }
  return directory;
}

// Walks the tree with an explicit stack, so deep nesting does not use up the call stack. Marking
// clusters as owned also guarantees an end: a directory entry leading back to an ancestor meets a
// marked cluster before it can be pushed again.
FilesStatus FatVolume::State::CheckChains() {
  std::vector<bool> owned(std::size_t{lastCluster} + 1, false);
  std::vector<std::uint32_t> pending{0};
  while (!pending.empty()) {
    const std::uint32_t first = pending.back();
    pending.pop_back();
    const FilesResult<Directory> directory = OpenAt(first);
    if (!directory) return directory.Error();
    // Walk reports only its own read errors; a visitor can merely stop it, so the reason for
    // stopping is carried out here.
    FilesStatus status = Done{};
    const FilesResult<std::size_t> walked =
        Walk(directory.Value(), [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
          // Dot entries point at the directory itself and its parent, whose clusters would
          // otherwise count as owned twice. Cluster 0 means there is no chain.
          if (slot == nullptr || IsDotEntry(*slot) || slot->cluster == 0) return true;
          const FilesResult<std::vector<std::uint32_t>> chain = Chain(slot->cluster);
          if (!chain) {
            status = chain.Error();
            return false;
          }
          for (const std::uint32_t cluster : chain.Value()) {
            if (owned[cluster]) {
              status = FilesError::DamagedChain;
              return false;
            }
            owned[cluster] = true;
          }
          if (slot->entry.IsDirectory()) pending.push_back(slot->cluster);
          return true;
        });
    if (!walked) return walked.Error();
    if (!status) return status;
  }
  return Done{};
}

FilesResult<FatVolume::State::NewName> FatVolume::State::MakeName(const Directory& directory, std::string_view name,
                                                                  bool shortNamesOnly,
                                                                  std::optional<std::size_t> ignore) {
  const std::optional<std::u16string> units = CheckedLongName(name);
  if (!units) return FilesError::InvalidName;
  const std::optional<Basis> basis = MakeBasis(*units);
  if (!basis) return FilesError::InvalidName;
  // When `ignore` is empty, comparing an index with it is always unequal, so every entry except
  // labels counts.
  auto counts = [&](const Slot* slot) { return slot != nullptr && slot->index != ignore && !IsLabel(*slot); };
  NewName made;
  if (!basis->lossy) {
    // The name is its own 8.3 name but for letter case, which a long name keeps.
    made.raw = RawShortName(basis->base, basis->extension);
    const std::string shown = ShownShortName(made.raw);
    bool taken = false;
    const FilesResult<std::size_t> walked = Walk(directory, [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
      if (counts(slot)) taken = SameName(slot->entry.shortName, shown) || SameName(slot->entry.name, shown);
      return !taken;
    });
    if (!walked) return walked.Error();
    if (taken) return FilesError::AlreadyExists;
    // "readme.txt" is stored as README.TXT plus a long name that keeps its case; "README.TXT"
    // needs no long name.
    if (!shortNamesOnly && ToUtf8(*units) != ShownShortName(made.raw)) made.longName = *units;
    return made;
  }
  // A numbered tail: "LONGFI~1.TXT", "LONGF~10.TXT", ...: the tails the folder's names
  // take, then the lowest one left.
  std::vector<bool> takenTails(std::size_t{kMaxTail} + 1, false);
  const FilesResult<std::size_t> walked = Walk(directory, [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
    if (counts(slot)) {
      takenTails[TailNumber(*basis, slot->entry.shortName)] = true;
      takenTails[TailNumber(*basis, slot->entry.name)] = true;
    }
    return true;
  });
  if (!walked) return walked.Error();
  std::uint32_t n = 1;
  while (n <= kMaxTail && takenTails[n]) ++n;
  if (n > kMaxTail) return FilesError::NoShortName;
  const std::string tail = "~" + std::to_string(n);
  // The longest tail, "~999999", takes 7 characters, so at least one character of the base always
  // remains.
  made.raw = RawShortName(basis->base.substr(0, std::min(basis->base.size(), 8 - tail.size())) + tail, basis->extension);
  if (!shortNamesOnly) made.longName = *units;
  return made;
}

// Only the parent is opened; whether the last name exists or is valid is left to the caller. A
// path of nothing but slashes is refused because the root has no parent or name.
FilesResult<FatVolume::State::Target> FatVolume::State::OpenParent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);  // "Designs/" names Designs
  std::vector<std::string_view> parts = SplitPath(path);
  if (parts.empty()) return FilesError::InvalidName;
  const std::string name(parts.back());
  const std::size_t cut = path.rfind('/');
  FilesResult<Directory> parent = OpenDirectory(cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut));
  if (!parent) return parent.Error();
  return Target{std::move(parent).Value(), name};
}

}  // namespace quorvex
