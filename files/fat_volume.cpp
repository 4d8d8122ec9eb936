// FatVolume's operations, each a job over FatVolume::State (files/fat_state.h).
#include "files/fat_volume.h"

#include <algorithm>
#include <array>

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "files/fat_state.h"

namespace quorvex {

using namespace fat;

// The constructors and destructor are defined here because the header only declares State, and
// unique_ptr needs the whole type to destroy it.
FatVolume::FatVolume(std::unique_ptr<State> state) : state_(std::move(state)) {}
FatVolume::FatVolume(FatVolume&&) noexcept = default;
FatVolume& FatVolume::operator=(FatVolume&&) noexcept = default;
FatVolume::~FatVolume() = default;

// A volume that has been moved from holds no state, so neither this nor any job may be called on
// it.
const VolumeFacts& FatVolume::Facts() const noexcept { return state_->facts; }
// Checks come before use: the device and start sector, then the boot sector's fields, then the
// window, and only then the layout is stored and the root searched for a label. The state keeps a
// plain pointer to the device and does not own it.
FilesResult<FatVolume> OpenFatVolume(SectorDevice& device, std::uint64_t startSector, const VolumeLimits& limits,
                                     Clock clock) {
  if (!device.IsValid()) return FilesError::ReadFailed;
  // Sector numbers are held in 32 bits, so a start that would be cut short by the cast below is
  // refused first.
  if (startSector > 0xFFFFFFFFu) return FilesError::BeyondWindow;
  auto state = std::make_unique<FatVolume::State>();
  state->device = &device;
  state->start = static_cast<std::uint32_t>(startSector);
  state->clock = std::move(clock);
  Sector boot{};
  if (ReadSectors(device, 1, state->start, boot) != SectorResult::Ok) return FilesError::ReadFailed;

  const BiosParameterBlock bpb = *ParseBootSector(boot);
  // The 55 AA signature is not asked of a volume: its layout is what the files layer reads.
  // On top of the FAT rule: 512-byte sectors and at most 4 FATs.
  const BootSectorFault fault = Validate(bpb);
  if ((fault != BootSectorFault::None && fault != BootSectorFault::NoBootSignature) ||
      bpb.bytesPerSector != kSectorSize || bpb.fatCount > 4) {
    return FilesError::NotFatVolume;
  }
  const std::uint32_t perCluster = bpb.sectorsPerCluster;
  const std::uint32_t reserved = bpb.reservedSectors;
  const std::uint32_t fats = bpb.fatCount;
  const std::uint32_t rootEntries = bpb.rootEntries;
  const std::uint32_t fatSectors = bpb.fatSectors16;
  const std::uint32_t total = bpb.TotalSectors();
  const std::uint32_t rootSectors = bpb.RootSectors();
  const std::uint64_t dataFirst = bpb.FirstDataSector();
  const std::uint32_t clusters = bpb.ClusterCount();
  // Only now that the fields make a volume: it must lie in its window, whatever it says.
  if (total > limits.sectors || startSector + total > 0x100000000ull) return FilesError::BeyondWindow;

  VolumeFacts& facts = state->facts;
  // The cluster count alone decides the kind. It is the boot sector's count, taken before the cap
  // below, so a short FAT cannot turn a FAT16 volume into a FAT12 one.
  facts.kind = clusters < kMinFat16Clusters ? FatKind::Fat12 : FatKind::Fat16;
  facts.totalSectors = total;
  facts.sectorsPerCluster = perCluster;
  facts.fatCount = fats;
  facts.rootEntries = rootEntries;
  state->reservedSectors = reserved;
  state->fatSectors = fatSectors;
  state->rootFirst = static_cast<std::uint32_t>(bpb.FirstRootSector());
  state->rootSectors = rootSectors;
  state->dataFirst = static_cast<std::uint32_t>(dataFirst);
  // A FAT too short for every cluster leaves the clusters it cannot name unused.
  const std::uint64_t entries = facts.kind == FatKind::Fat12 ? std::uint64_t{fatSectors} * kSectorSize * 2 / 3
                                                              : std::uint64_t{fatSectors} * kSectorSize / 2;
  // Entries 0 and 1 name no cluster, so a FAT needs a third to be of use. Nine sectors are 4608
  // bytes, which makes 3072 entries of 12 bits or 2304 of 16.
  if (entries < 3) return FilesError::NotFatVolume;
  // With 2847 clusters and 3072 entries all 2847 count, and since numbering starts at 2 the last
  // is 2848. With only 2304 entries the count would be 2302.
  facts.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, entries - 2));
  state->lastCluster = facts.clusterCount + 1;

  // This label stands only until the root is searched: a volume-label entry found there replaces
  // it.
  if (bpb.HasExtendedBootRecord()) facts.label.assign(bpb.volumeLabel.begin(), bpb.volumeLabel.end());
  // Cluster 0 stands for the root directory here, as no data cluster has that number.
  const FilesResult<Directory> root = state->OpenAt(0);
  if (!root) return root.Error();
  // The callback answers true to go on and false to stop, so the first volume label found is the
  // one kept. The walk must pass over calls with a null slot.
  const FilesResult<std::size_t> walked =
      state->Walk(root.Value(), [&facts](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
        if (slot == nullptr || (slot->entry.attributes & kAttrVolumeId) == 0) return true;
        facts.label.assign(slot->bytes.begin(), slot->bytes.begin() + 11);
        return false;
      });
  if (!walked) return walked.Error();
  while (!facts.label.empty() && (facts.label.back() == ' ' || facts.label.back() == '\0')) facts.label.pop_back();
  return FatVolume(std::move(state));
}

// Answers the whole directory or an error: if the walk fails part-way, the entries gathered so far
// are dropped. An empty directory gives an empty list.
FilesResult<std::vector<FileEntry>> FatVolume::List(std::string_view directory) {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  FilesResult<Directory> opened = s.OpenDirectory(directory);
  if (!opened) return opened.Error();
  std::vector<FileEntry> entries;
  const FilesResult<std::size_t> walked =
      s.Walk(opened.Value(), [&entries](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
        // The label and the "." and ".." entries are left out, since they are not files or folders
        // a caller could act on.
        if (slot != nullptr && !State::IsLabel(*slot) && !State::IsDotEntry(*slot)) entries.push_back(slot->entry);
        return true;
      });
  if (!walked) return walked.Error();
  return entries;
}

FilesResult<FileEntry> FatVolume::Find(std::string_view path) {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  FilesResult<State::Target> target = s.OpenParent(path);
  // Tested before the target's own error, so that an empty path answers NotFound whatever
  // OpenParent made of it.
  if (SplitPath(path).empty()) return FilesError::NotFound;
  if (!target) return target.Error();
  const FilesResult<std::optional<Slot>> slot = s.FindSlot(target.Value().parent, target.Value().name);
  if (!slot) return slot.Error();
  if (!slot.Value()) return FilesError::NotFound;
  return slot.Value()->entry;
}

// Reads whole clusters into a buffer rounded up to the cluster size, then cuts it to the size in
// the entry.
FilesResult<std::vector<std::uint8_t>> FatVolume::ReadFile(std::string_view path, const FileProgress& progress) {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const FilesResult<std::optional<Slot>> found = s.FindSlot(target.Value().parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot* slot = &*found.Value();
  if (slot->entry.IsDirectory()) return FilesError::IsADirectory;
  const std::uint32_t size = slot->entry.size;
  std::vector<std::uint8_t> bytes;
  // An empty file is answered before its cluster or chain is looked at, and without a progress
  // call.
  if (size == 0) return bytes;
  // The entry claims bytes but names no first cluster, so there is nothing to follow.
  if (slot->cluster == 0) return FilesError::DamagedChain;
  FilesResult<std::vector<std::uint32_t>> chain = s.Chain(slot->cluster);
  if (!chain) return chain.Error();
  const std::uint32_t clusterBytes = s.ClusterBytes();
  const std::vector<std::uint32_t>& clusters = chain.Value();
  // A chain too short for the size is refused before the buffer is allocated. A longer one is
  // accepted, and its extra clusters are not read.
  if (std::uint64_t{clusters.size()} * clusterBytes < size) return FilesError::DamagedChain;
  // With clusters of 2048 bytes, a file of 5000 uses 3 and gets a buffer of 6144. The size is
  // widened first so that rounding up does not overflow 32 bits where size_t is wider.
  const std::size_t used = (std::size_t{size} + clusterBytes - 1) / clusterBytes;
  bytes.assign(used * clusterBytes, 0);
  // Runs of consecutive clusters are read together.
  for (std::size_t i = 0; i < used;) {
    // Clusters 7, 8, 9, 20 make a run of three and a run of one, so two reads instead of four.
    std::size_t run = 1;
    while (i + run < used && clusters[i + run] == clusters[i] + run) ++run;
    if (!s.Read(s.ClusterSector(clusters[i]), static_cast<std::uint32_t>(run * s.facts.sectorsPerCluster),
                std::span(bytes).subspan(i * clusterBytes))) {
      return FilesError::ReadFailed;
    }
    i += run;
    // The last cluster counts in full, so the figure is capped: 5000 of 5000, not 6144.
    if (progress) progress(std::min<std::uint64_t>(std::uint64_t{i} * clusterBytes, size), size);
  }
  bytes.resize(size);
  return bytes;
}

// Everything that can be refused is settled in memory first: name, room, FAT and directory entry.
// Then the file data is written to free clusters, and last the FAT and directory sectors go
// through Apply as one ordered plan. Up to the first Write an error return leaves the medium
// untouched.
FilesResult<std::string> FatVolume::WriteFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                              const WriteOptions& options) {
  State& s = *state_;
  if (bytes.size() > 0xFFFFFFFFu) return FilesError::FileTooLarge;
  // This stands where the reading jobs call LoadFat. It must come before the path is opened and
  // before `s.fat` is copied.
  if (const FilesStatus began = s.BeginChange(); !began) return began.Error();
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const std::string& name = target.Value().name;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, name);
  if (!found) return found.Error();
  // Refers into `found`, which must therefore live as long as `existing` is used.
  const std::optional<Slot>& existing = found.Value();
  if (existing) {
    if (existing->entry.IsDirectory()) return FilesError::IsADirectory;
    if (!options.replace) return FilesError::AlreadyExists;
    if (State::IsProtected(*existing)) return FilesError::Protected;
  }
  std::optional<State::NewName> newName;
  if (!existing) {
    // Only a new file needs a name made. A replaced one keeps its entries and the short name it
    // has.
    FilesResult<State::NewName> made = s.MakeName(parent, name, options.shortNamesOnly, std::nullopt);
    if (!made) return made.Error();
    newName = made.Value();
  }

  const std::uint32_t clusterBytes = s.ClusterBytes();
  // Rounds up: with clusters of 2048 bytes, 2048 bytes need 1 and 2049 need 2. An empty file needs
  // none.
  const std::uint32_t needed = static_cast<std::uint32_t>((bytes.size() + clusterBytes - 1) / clusterBytes);
  // Changes are made in this copy. `s.fat` must stay as it was read, because PlanFat finds the
  // sectors to write by comparing the two.
  std::vector<std::uint8_t> table = s.fat;
  std::vector<std::uint32_t> oldChain;
  // An existing file with first cluster 0 has no chain to free, so `oldChain` stays empty.
  if (existing && existing->cluster != 0) {
    FilesResult<std::vector<std::uint32_t>> chain = s.Chain(existing->cluster);
    if (!chain) return chain.Error();
    oldChain = std::move(chain).Value();
  }
  // The old file's clusters are freed only once the new entry is written, so the new data
  // goes elsewhere and a failure leaves the old file whole.
  std::optional<std::vector<std::uint32_t>> clusters = s.FreeClusters(needed);
  if (!clusters) return FilesError::VolumeFull;
  // The new clusters are marked in the copy before AddEntry gets it, so the copy no longer shows
  // them as free if the directory needs room too.
  s.Link(table, *clusters);

  DirectoryEdit edit;
  std::optional<std::size_t> lastIndex;
  std::string shortName;
  if (!existing) {
    const FilesResult<std::size_t> added =
        s.AddEntry(parent, *newName, kAttrArchive, needed == 0 ? 0 : clusters->front(),
                   static_cast<std::uint32_t>(bytes.size()), table, *clusters, edit);
    if (!added) return added.Error();
    lastIndex = added.Value();
    shortName = ShownShortName(newName->raw);
  } else {
    // The entry is altered through a view into `edit`, and nothing reaches the medium until the
    // edit is planned and written.
    const FilesResult<std::span<std::uint8_t>> changed = s.EditEntry(parent, edit, existing->index);
    if (!changed) return changed.Error();
    const std::span<std::uint8_t> entry = changed.Value();
    s.StampEntry(entry, false);
    // Sets the archive bit and keeps the other attributes the file had.
    entry[kDirAttr] = static_cast<std::uint8_t>(entry[kDirAttr] | kAttrArchive);
    // Sixteen bits are enough for a cluster number on FAT12 and FAT16.
    PutLe16(entry, kDirFstClusLo, static_cast<std::uint16_t>(needed == 0 ? 0 : clusters->front()));
    PutLe32(entry, kDirFileSize, static_cast<std::uint32_t>(bytes.size()));
    shortName = existing->entry.shortName;
    // Freed in `table` only. The `linked` table built further down still holds the old chain, and
    // that difference makes the last step of a replacement.
    for (const std::uint32_t cluster : oldChain) State::SetEntry(table, s.facts.kind, cluster, 0);
  }
  std::vector<SectorChange> dataPlan;
  std::vector<SectorChange> directoryPlan;
  // Splits the edit in two: `dataPlan` is written ahead of the FAT, `directoryPlan` goes behind
  // it. A replacement passes no index, as it adds no entry.
  s.PlanEdit(edit, lastIndex, dataPlan, directoryPlan);

  // File data first, straight from the caller's bytes; free clusters hold nothing to keep.
  std::vector<std::uint8_t> tail(clusterBytes, 0);
  for (std::uint32_t i = 0; i < needed;) {
    std::uint32_t run = 1;
    while (i + run < needed && (*clusters)[i + run] == (*clusters)[i] + run) ++run;
    const std::size_t offset = std::size_t{i} * clusterBytes;
    // For 5000 bytes in one run of 3 clusters of 2048, `whole` is 5000 and `wholeClusters` is 2.
    // The 904 bytes left go through `tail`.
    const std::size_t whole = std::min<std::size_t>(std::size_t{run} * clusterBytes, bytes.size() - offset);
    const std::uint32_t wholeClusters = static_cast<std::uint32_t>(whole / clusterBytes);
    const std::uint32_t first = s.ClusterSector((*clusters)[i]);
    if (wholeClusters > 0 &&
        !s.Write(first, wholeClusters * s.facts.sectorsPerCluster, bytes.subspan(offset, wholeClusters * clusterBytes))) {
      return FilesError::WriteFailed;
    }
    // Can hold only for the last run, and only by one cluster, because `needed` was rounded up
    // from the byte count.
    if (wholeClusters < run) {
      // The last cluster, partly filled: its slack is zeroed.
      std::fill(tail.begin(), tail.end(), 0);
      const std::size_t rest = bytes.size() - offset - std::size_t{wholeClusters} * clusterBytes;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + std::size_t{wholeClusters} * clusterBytes), rest,
                  tail.begin());
      if (!s.Write(first + wholeClusters * s.facts.sectorsPerCluster, s.facts.sectorsPerCluster, tail)) {
        return FilesError::WriteFailed;
      }
    }
    i += run;
    if (options.progress) {
      options.progress(std::min<std::uint64_t>(std::uint64_t{i} * clusterBytes, bytes.size()), bytes.size());
    }
  }
  // Written directly, like the file data, so these sectors are not in the plan given to Apply.
  for (const SectorChange& change : dataPlan) {
    if (!s.Write(change.sector, 1, change.after)) return FilesError::WriteFailed;
  }
  std::vector<SectorChange> plan;
  // Also taken when an empty file is replaced, since there is no chain to free. The FAT goes
  // before the directory, so the entry never names a chain that is not linked yet.
  if (oldChain.empty()) {
    s.PlanFat(s.fat, table, plan);
    plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
  } else {
    // Replacing: the new chain is linked, the entry moves to it, and only then is the old
    // chain freed, so every step leaves a volume with one whole file.
    std::vector<std::uint8_t> linked = s.fat;
    // Replacing a file in clusters 5 and 6 by one in 8 and 9 first links 8 to 9, then moves the
    // entry to 8, then frees 5 and 6. A FAT sector touched by both steps is in the plan twice, its
    // second `before` equal to its first `after`. For this the two PlanFat calls must share
    // `linked`.
    s.Link(linked, *clusters);
    s.PlanFat(s.fat, linked, plan);
    plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
    s.PlanFat(linked, table, plan);
  }
  if (const FilesStatus applied = s.Apply(plan); !applied) return applied.Error();
  return shortName;
}

// Directories are turned away here, since their contents have to be checked first, which
// RemoveDirectory does.
FilesStatus FatVolume::Remove(std::string_view path) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot& slot = *found.Value();
  if (slot.entry.IsDirectory()) return FilesError::IsADirectory;
  if (State::IsProtected(slot)) return FilesError::Protected;
  std::vector<std::uint32_t> clusters;
  // The chain is followed before anything is deleted, so a damaged one stops the removal. An empty
  // file has none and passes an empty list.
  if (slot.cluster != 0) {
    FilesResult<std::vector<std::uint32_t>> chain = s.Chain(slot.cluster);
    if (!chain) return chain.Error();
    clusters = std::move(chain.Value());
  }
  return s.DeleteEntry(parent, slot, clusters);
}

// Writes new name entries and carries the rest of the old entry over, so the contents stay in
// their clusters. Old and new entries are changed in one edit and go out in one plan.
FilesResult<std::string> FatVolume::Rename(std::string_view path, std::string_view newName, bool shortNamesOnly) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began.Error();
  // A slash would name another directory, and a rename stays within the one it starts in.
  if (newName.find('/') != std::string_view::npos) return FilesError::InvalidName;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot& slot = *found.Value();
  if (State::IsProtected(slot)) return FilesError::Protected;
  const FilesResult<std::optional<Slot>> clash = s.FindSlot(parent, newName);
  if (!clash) return clash.Error();
  // Finding the entry itself is no clash. Matching ignores case, so renaming "readme.txt" to
  // "README.TXT" finds the very file being renamed.
  if (clash.Value() && clash.Value()->index != slot.index) return FilesError::AlreadyExists;
  FilesResult<State::NewName> made = s.MakeName(parent, newName, shortNamesOnly, slot.index);
  if (!made) return made.Error();

  // The old entries are freed and the name written anew, where they were if it fits.
  DirectoryEdit edit;
  // Must come before FindRoom on the same edit, so that the old slots count as free when room is
  // sought.
  if (const FilesStatus marked = s.MarkDeleted(parent, edit, slot); !marked) return marked.Error();
  std::vector<std::uint8_t> table = s.fat;
  std::vector<std::uint32_t> reserved;
  // The range of old slots is half open, from the first of the name to the short entry: with
  // `first` 4 and `index` 6 it is 4 to 7, three slots. `table` is passed because the directory may
  // have to grow.
  const FilesResult<State::Room> room =
      s.FindRoom(parent, State::SlotsFor(made.Value()), {slot.first, slot.index + 1}, table, reserved, edit);
  if (!room) return room.Error();
  const FilesResult<std::size_t> index = s.PutName(parent, edit, room.Value().at, made.Value());
  if (!index) return index.Error();
  const FilesResult<std::span<std::uint8_t>> changed = s.EditEntry(parent, edit, index.Value());
  if (!changed) return changed.Error();
  const std::span<std::uint8_t> entry = changed.Value();
  // The first 11 bytes are the new short name and stay. Attributes, times, first cluster and size
  // follow them and come from the old entry.
  std::copy(slot.bytes.begin() + 11, slot.bytes.end(), entry.begin() + 11);
  // Cleared after the copy, which brought over the old name's case flags. They would otherwise
  // change how the new short name is shown.
  entry[kDirNtCase] = 0;
  // When the new name took the slot of the directory's end mark, the slot after it has to end the
  // directory instead, or stale entries beyond could be read as live ones.
  if (room.Value().takesEndMark) {
    if (const FilesStatus sealed = s.Seal(parent, edit, index.Value() + 1); !sealed) return sealed.Error();
  }
  std::vector<SectorChange> grown;
  std::vector<SectorChange> directoryPlan;
  s.PlanEdit(edit, index.Value(), grown, directoryPlan);
  // Grown directory sectors come first, then the FAT, then the entries that depend on both. Here
  // the grown sectors are part of the plan, unlike in WriteFile. If the directory did not grow,
  // `table` equals `s.fat` and PlanFat adds nothing.
  std::vector<SectorChange> plan = std::move(grown);
  s.PlanFat(s.fat, table, plan);
  plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
  if (const FilesStatus applied = s.Apply(plan); !applied) return applied.Error();
  return ShownShortName(made.Value().raw);
}

// Builds the directory's first cluster in memory and writes it while the FAT on the medium still
// shows that cluster as free. Only then do the FAT and the parent's entry make it reachable.
FilesResult<std::string> FatVolume::MakeDirectory(std::string_view path, bool shortNamesOnly) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began.Error();
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  // A file of that name is a clash as much as a directory is.
  if (found.Value()) return FilesError::AlreadyExists;
  FilesResult<State::NewName> made = s.MakeName(parent, target.Value().name, shortNamesOnly, std::nullopt);
  if (!made) return made.Error();
  std::optional<std::vector<std::uint32_t>> clusters = s.FreeClusters(1);
  if (!clusters) return FilesError::VolumeFull;
  std::vector<std::uint8_t> table = s.fat;
  s.Link(table, *clusters);

  // The new directory's cluster: "." and "..", the rest zero.
  const std::uint32_t cluster = clusters->front();
  // The zeros after the two entries also serve as the end mark, because a zero first byte ends a
  // FAT directory.
  std::vector<std::uint8_t> content(s.ClusterBytes(), 0);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::span<std::uint8_t> entry = std::span(content).subspan(k * kDirEntrySize, kDirEntrySize);
    // Names are padded with blanks to 11 bytes, so "." is one dot and ten blanks.
    std::fill_n(entry.begin(), 11, ' ');
    entry[0] = '.';
    if (k == 1) entry[1] = '.';
    entry[kDirAttr] = kAttrDirectory;
    s.StampEntry(entry, true);
    // "." names the new directory's own cluster and ".." the parent's first one.
    PutLe16(entry, kDirFstClusLo, static_cast<std::uint16_t>(k == 0 ? cluster : parent.firstCluster));
  }
  DirectoryEdit edit;
  // The size is given as 0, as FAT directories carry none; their length follows from the chain.
  const FilesResult<std::size_t> added = s.AddEntry(parent, made.Value(), kAttrDirectory, cluster, 0, table, *clusters, edit);
  if (!added) return added.Error();
  std::vector<SectorChange> dataPlan;
  std::vector<SectorChange> directoryPlan;
  s.PlanEdit(edit, added.Value(), dataPlan, directoryPlan);
  // A failure here needs no put-back, since no FAT sector or parent entry has been written for the
  // new directory yet.
  if (!s.Write(s.ClusterSector(cluster), s.facts.sectorsPerCluster, content)) return FilesError::WriteFailed;
  for (const SectorChange& change : dataPlan) {
    if (!s.Write(change.sector, 1, change.after)) return FilesError::WriteFailed;
  }
  std::vector<SectorChange> plan;
  // Covers the new directory's cluster and any the parent took to grow, as both are in `table`.
  s.PlanFat(s.fat, table, plan);
  plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
  if (const FilesStatus applied = s.Apply(plan); !applied) return applied.Error();
  return ShownShortName(made.Value().raw);
}

FilesStatus FatVolume::RemoveDirectory(std::string_view path) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot& slot = *found.Value();
  if (!slot.entry.IsDirectory()) return FilesError::NotADirectory;
  if (State::IsProtected(slot)) return FilesError::Protected;
  // Must be refused before OpenAt, where cluster 0 would open the root instead of this directory.
  if (slot.cluster == 0) return FilesError::DamagedChain;
  const FilesResult<Directory> inside = s.OpenAt(slot.cluster);
  if (!inside) return inside.Error();
  bool empty = true;
  const FilesResult<std::size_t> walked =
      s.Walk(inside.Value(), [&empty](std::size_t, std::span<const std::uint8_t>, const Slot* entry) {
        // A label entry counts as content here, unlike in List. The walk stops at the first entry
        // found, as one is enough to refuse.
        if (entry != nullptr && !State::IsDotEntry(*entry)) empty = false;
        return empty;
      });
  if (!walked) return walked.Error();
  if (!empty) return FilesError::DirectoryNotEmpty;
  // Opening the directory already gave its clusters, so the chain is not followed again.
  return s.DeleteEntry(parent, slot, inside.Value().clusters);
}

// Counts free entries up to `lastCluster`, so clusters the FAT is too short to name are left out.
// The count has 64 bits, which keeps the product from overflowing: 10 free clusters of 2048 bytes
// give 20480.
FilesResult<std::uint64_t> FatVolume::FreeBytes() {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  std::uint64_t free = 0;
  for (std::uint32_t cluster = 2; cluster <= s.lastCluster; ++cluster) {
    if (s.Entry(cluster) == 0) ++free;
  }
  return free * s.ClusterBytes();
}

}  // namespace quorvex
