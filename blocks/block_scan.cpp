/*
 * Works out how floppies are laid out on a disk, lists them block by block and makes one of them
 * current. Detection reads the boot sectors where blocks 0 and 1 would lie; the choice step then
 * weighs the layouts that fit, more strictly for a writer than for a reader. Judging reads a boot
 * sector and a root sector per slot, and its listings feed the detection's counts, the overwrite
 * question and the page's list. The page functions go through the filter, and the scan has to
 * select block 0 before it judges, because its reads take absolute sectors.
 */
#include "blocks/block_scan.h"

#include <algorithm>
#include <array>

#include "blocks/block_layout.h"
#include "app/texts.h"
#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/disk_text.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"

namespace quorvex {
namespace {

int Signed(std::uint32_t block) { return static_cast<int>(block); }

// The device's sector count when it tells it. Sectors past it are not read at all: the read
// could only fail, and some USB sticks reset on it.
std::optional<std::uint64_t> DeviceSectors(SectorDevice& device) {
  // READ CAPACITY (10) answers with the last sector's address in bytes 0 to 3 and the sector size
  // in bytes 4 to 7, both big-endian. The address is widened before the 1 is added, so 0xFFFFFFFF
  // gives 0x100000000 and does not wrap to 0. Callers take an empty result as no known limit and
  // still try their reads.
  std::array<std::uint8_t, 8> answer{};
  if (!device.Backend().ReadCapacity10(answer) || GetBe32(answer, 4) != kSectorSize) return std::nullopt;
  return std::uint64_t{GetBe32(answer, 0)} + 1;
}

bool IsValidEntry(const BlockEntry& entry) {
  return entry.state == BlockState::Labelled || entry.state == BlockState::NoLabel ||
         entry.state == BlockState::RootNotRead;
}

// Every slot of the layout judged, past faults too: what the layout holds, not only what
// its own scan would list.
BlockListing JudgeEverySlot(SectorDevice& device, FloppyBlockLayout layout, const BlockDiskExtent& extent) {
  // The layout came in by value, so the caller's own flag stays as it was.
  layout.scansPastFaults = true;
  return JudgeLayoutBlocks(device, layout, LayoutBase(layout, extent), LayoutBlockCount(layout, extent));
}

// Opens the disk on its own handle for one reader's choice. A disk that does not open yields an
// empty detection, so the answer is then false.
bool ThousandLayoutOfDisk(std::string_view deviceName, const BlockDiskExtent& extent) {
  SectorDevice device = OpenSectorDevice(deviceName, OpenMode::ReadOnly);
  const LayoutChoice choice = ReaderLayoutOfDisk(device, extent);
  static_cast<void>(CloseSectorDevice(device));  // only read
  return choice.layout && choice.layout->kind == LayoutKind::Thousand;
}

std::string TypeName(FloppyType type) {
  // A type without a known geometry gets an empty name, since there is no geometry to look up.
  const std::optional<FloppyType> format = KnownFloppyType(type);
  return format ? std::string(GeometryOf(*format).name) : std::string();
}

}  // namespace

bool IsValidBlockBootSector(std::span<const std::uint8_t> sector, FloppyType floppyType) {
  const std::uint32_t wanted = FloppySectorsOfType(floppyType);
  // Without this, a boot sector whose 16-bit total is 0, as on volumes that keep their size in the
  // 32-bit field, would match an unknown type.
  if (wanted == 0) return false;
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(sector);
  return bpb && bpb->HasBootSignature() && bpb->totalSectors16 == wanted;
}

FloppyType FloppyTypeOfBootSector(std::span<const std::uint8_t> sector) {
  for (FloppyType type : {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K}) {
    if (IsValidBlockBootSector(sector, type)) return type;
  }
  return kNoFloppyType;
}

std::optional<std::uint32_t> RootSectorOfBlock(std::span<const std::uint8_t> bootSector, std::uint32_t blockStart,
                                               FloppyType floppyType) {
  const std::uint32_t floppySectors = FloppySectorsOfType(floppyType);
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(bootSector);
  if (!bpb || floppySectors == 0) return std::nullopt;
  // The offset counts from the block's own boot sector: with 1 reserved sector and two FATs of 9
  // sectors it is 19.
  const std::uint64_t offset = bpb->FirstRootSector();
  if (offset >= floppySectors) return std::nullopt;
  // Added in 64 bits, so that a block near the top of the 32-bit range is refused below and does
  // not wrap to a low sector.
  const std::uint64_t sector = std::uint64_t{blockStart} + offset;
  if (sector > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(sector);
}

std::string LabelEntryText(std::span<const std::uint8_t> entry) {
  // The attribute byte follows the 11 name bytes, so its offset doubles as the name's length. A
  // shorter span is taken as far as it goes.
  const auto bytes = entry.first(std::min(entry.size(), kDirAttr));
  // The cut at the zero comes before the trimming: "DISK", two blanks and then zeros gives "DISK".
  // Trimming first would stop at the zeros and keep the blanks.
  std::string name(bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0}));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

FloppyType ReadLayoutType(SectorDevice& device, std::uint32_t baseSector) {
  std::array<std::uint8_t, kSectorSize> sector{};
  const std::optional<std::uint64_t> deviceSectors = DeviceSectors(device);
  // Each call overwrites the one shared buffer, so a sector must be evaluated before the next is
  // asked for. The position is 64-bit because base plus stride can exceed what a sector number
  // holds; such a position counts as unreadable.
  const auto bootSectorAt = [&](std::uint64_t at) {
    if (at > 0xFFFFFFFFu || (deviceSectors && at >= *deviceSectors)) return false;
    return ReadSectors(device, 1, static_cast<std::uint32_t>(at), sector) == SectorResult::Ok;
  };
  if (bootSectorAt(baseSector)) {
    if (const FloppyType type = FloppyTypeOfBootSector(sector); type != kNoFloppyType) return type;
  }
  FloppyType found = kNoFloppyType;
  // Reached when block 0 could not be read or is no known floppy. Types that share a stride are
  // told apart by the sector count in block 1's boot sector.
  for (const std::uint32_t stride : {kStride720K, kStrideLarge}) {
    if (!bootSectorAt(std::uint64_t{baseSector} + stride)) continue;
    const FloppyType type = FloppyTypeOfBootSector(sector);
    // A floppy found one stride on is proof only if its own type uses that stride. A 720K boot
    // sector found at the large stride, for example, is passed over.
    if (type == kNoFloppyType || BlockStride(type) != stride) continue;
    if (found != kNoFloppyType) return kNoFloppyType;  // both strides hold a block 1: no telling
    found = type;
  }
  return found;
}

TypeCheck ConfirmLayoutType(FloppyType diskType, FloppyType requestedType) {
  // Tested before the request: a requested type does not stand in for a layout the disk fails to
  // show.
  if (diskType == kNoFloppyType) return TypeCheck::Unknown;
  if (requestedType != kNoFloppyType && requestedType != diskType) return TypeCheck::Disagrees;
  return TypeCheck::Agrees;
}

LayoutDetection DetectBlockLayouts(SectorDevice& device, const BlockDiskExtent& extent) {
  LayoutDetection detection;
  // An invalid device gives the same empty detection as a disk on which nothing fits, so a caller
  // who needs the difference has to check the device itself.
  if (!device.IsValid()) return detection;
  const std::optional<std::uint64_t> deviceSectors = DeviceSectors(device);
  std::array<std::uint8_t, kSectorSize> sector{};
  // A block the layout cannot place, one past the device's end, a failed read and a wrong boot
  // sector all count alike as no floppy.
  const auto floppyAt = [&](std::optional<std::uint32_t> at, FloppyType type) {
    if (!at || (deviceSectors && *at >= *deviceSectors)) return false;
    return ReadSectors(device, 1, *at, sector) == SectorResult::Ok && IsValidBlockBootSector(sector, type);
  };
  std::vector<FloppyBlockLayout> block0;
  std::vector<FloppyBlockLayout> block1;
  // The order of this list is the order of the fits, and so decides ties later in
  // ChooseBlockLayout. CandidateLayoutsText repeats the same four in the same order; a new layout
  // belongs in both.
  for (const FloppyBlockLayout& layout :
       {HundredBlockLayout(FloppyType::Size720K), HundredBlockLayout(FloppyType::Size1200K),
        HundredBlockLayout(FloppyType::Size1440K), kThousandBlockLayout}) {
    const bool first = floppyAt(LayoutBlockStart(layout, extent, 0), layout.floppyType);
    // Block 1 only where the layout has room for it.
    const bool second =
        LayoutBlockCount(layout, extent, 2) == 2 && floppyAt(LayoutBlockStart(layout, extent, 1), layout.floppyType);
    if (first) block0.push_back(layout);
    if (second) block1.push_back(layout);
  }
  if (block0.empty()) {
    detection.fits = std::move(block1);
  } else {
    // Keeps the layouts found at both blocks. If two layouts match at block 0 and one of them also
    // has a floppy at its block 1, that one alone remains.
    for (const FloppyBlockLayout& layout : block0) {
      if (std::find(block1.begin(), block1.end(), layout) != block1.end()) detection.fits.push_back(layout);
    }
    // No layout is confirmed by a block 1, as on a disk that holds a single floppy, so all block 0
    // matches stand and the caller has to weigh them.
    if (detection.fits.empty()) detection.fits = std::move(block0);
  }
  // Only a disk that fits several pays for judging their slots.
  if (detection.fits.size() > 1) {
    // Counts are appended in the order of the fits, which keeps validBlocks[i] with fits[i].
    for (const FloppyBlockLayout& layout : detection.fits) {
      detection.validBlocks.push_back(JudgeEverySlot(device, layout, extent).validBlocks);
    }
  }
  return detection;
}

LayoutDetection DetectBlockLayouts(std::string_view deviceName, const BlockDiskExtent& extent) {
  SectorDevice device = OpenSectorDevice(deviceName, OpenMode::ReadOnly);
  // A failed open shows up here as a detection without fits.
  LayoutDetection detection = DetectBlockLayouts(device, extent);
  static_cast<void>(CloseSectorDevice(device));  // only read
  return detection;
}

std::optional<FloppyBlockLayout> SettledLayout(const LayoutDetection& detection, const BlockDiskExtent& extent,
                                               std::optional<std::uint32_t> block) {
  if (detection.fits.empty()) return std::nullopt;
  const FloppyBlockLayout& first = detection.fits.front();
  // A single fit settles the matter whether or not a block was named, and whether or not the
  // layout has room for that block.
  if (detection.fits.size() == 1) return first;
  if (!block) return std::nullopt;
  for (const FloppyBlockLayout& other : detection.fits) {
    // Type, start sector and room must all match. Asking for a count of up to block + 1 shows
    // whether the block still lies inside each layout, because two layouts that both lack a start
    // for it would otherwise compare equal. Comparing with the first is enough, since equality
    // carries over to the rest.
    if (other.floppyType != first.floppyType ||
        LayoutBlockStart(other, extent, *block) != LayoutBlockStart(first, extent, *block) ||
        LayoutBlockCount(other, extent, *block + 1) != LayoutBlockCount(first, extent, *block + 1)) {
      return std::nullopt;
    }
  }
  return first;
}

LayoutDetection FitsOfKind(const LayoutDetection& detection, LayoutKind kind) {
  LayoutDetection kept;
  for (std::size_t i = 0; i < detection.fits.size(); ++i) {
    if (detection.fits[i].kind != kind) continue;
    kept.fits.push_back(detection.fits[i]);
    if (i < detection.validBlocks.size()) kept.validBlocks.push_back(detection.validBlocks[i]);
  }
  // Counts go along for all kept fits or for none: with some missing, the remaining ones could
  // stand beside the wrong fit.
  if (kept.validBlocks.size() != kept.fits.size()) kept.validBlocks.clear();
  return kept;
}

LayoutChoice ChooseBlockLayout(const LayoutDetection& detection, const BlockDiskExtent& extent,
                               std::optional<std::uint32_t> block, bool writes) {
  LayoutChoice choice;
  const std::vector<FloppyBlockLayout>& fits = detection.fits;
  if (fits.empty()) return choice;
  const auto floppiesOf = [&](std::size_t i) {
    return i < detection.validBlocks.size() ? detection.validBlocks[i] : std::uint32_t{0};
  };
  // Positions are sorted, not the layouts themselves, so that each fit can still find its count.
  // Counts of 3, 100 and 3 give the order 1, 0, 2.
  std::vector<std::size_t> order(fits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort must be stable: fits with equal counts, or with no counts at all, keep the
  // detection's order, and the first of them becomes the preferred one.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return floppiesOf(a) > floppiesOf(b); });
  // Filled before any refusal is decided. It leaves out the preferred fit, so after a refusal the
  // full set of names has to come from the detection.
  for (std::size_t i = 1; i < order.size(); ++i) choice.alsoFit.push_back(fits[order[i]]);
  const FloppyBlockLayout& preferred = fits[order.front()];
  if (writes) {
    // A floppy written at a guessed slot would overlap its neighbours: a writer takes only
    // what every fit agrees on.
    if (SettledLayout(detection, extent, block)) {
      // Settled means that the fits agree on this block's place and type, so taking the preferred
      // one writes to the same sectors as any other fit would.
      choice.layout = preferred;
    } else {
      choice.refused = true;
    }
    return choice;
  }
  // A reader needs agreement among the fits with the top count, not among all. With counts of 5, 5
  // and 2, the third fit cannot cause a refusal. The counts are not copied, as SettledLayout does
  // not look at them.
  LayoutDetection tied;
  for (const std::size_t i : order) {
    if (floppiesOf(i) == floppiesOf(order.front())) tied.fits.push_back(fits[i]);
  }
  if (block && !SettledLayout(tied, extent, block)) {
    choice.refused = true;
    return choice;
  }
  choice.layout = preferred;
  return choice;
}

LayoutChoice ReaderLayoutOfDisk(SectorDevice& device, const BlockDiskExtent& extent) {
  // Without a block and without writing, the choice is never refused, so a missing layout here
  // means that nothing fits.
  return ChooseBlockLayout(DetectBlockLayouts(device, extent), extent, std::nullopt, false);
}

std::optional<MakeOverwrite> OverwrittenFloppies(const FloppyBlockLayout& held, const BlockListing& listing,
                                                 const FloppyBlockLayout& made, const BlockDiskExtent& extent,
                                                 std::uint32_t count) {
  const std::uint64_t heldSectors = FloppySectorsOfType(held.floppyType);
  const std::uint64_t madeSectors = FloppySectorsOfType(made.floppyType);
  const std::uint64_t madeBase = LayoutBase(made, extent);
  const std::uint64_t slot = made.slotSectors;
  // A slot of 0 would divide by zero below; a count of 0 would wrap in count - 1.
  if (count == 0 || madeSectors == 0 || slot == 0) return std::nullopt;
  MakeOverwrite overwrite{.held = held, .validBlocks = listing.validBlocks};
  for (const BlockEntry& entry : listing.entries) {
    if (!IsValidEntry(entry)) continue;
    const std::optional<std::uint32_t> start = LayoutBlockStart(held, extent, entry.block);
    if (!start) continue;
    const std::uint64_t oldStart = *start;
    // Ends are exclusive here and below, so floppies that merely touch do not overlap.
    const std::uint64_t oldEnd = oldStart + heldSectors;
    if (oldEnd <= madeBase) continue;
    // The last new floppy that starts before the old one ends ends latest of all those that
    // do: the old floppy is written over when that one reaches past its start.
    const std::uint64_t k = std::min<std::uint64_t>((oldEnd - 1 - madeBase) / slot, count - 1);
    // With new floppies of 2880 sectors in slots of 3000 from sector 0, take an old floppy at 5000
    // to 7879. If 100 are made, k is 2, and that floppy runs from 6000 up to 8880, past 5000, so
    // the old one counts. If one is made, k is 0 and it ends at 2880, so the old one survives.
    if (madeBase + k * slot + madeSectors <= oldStart) continue;
    // Entries come in rising block order, so the first hit is the lowest block and the latest hit
    // the highest. Blocks between them may be untouched, which is why the number is kept apart
    // from the range.
    if (overwrite.overwritten == 0) overwrite.first = entry.block;
    overwrite.last = entry.block;
    ++overwrite.overwritten;
  }
  if (overwrite.overwritten == 0) return std::nullopt;
  return overwrite;
}

std::optional<MakeOverwrite> MakeWouldOverwrite(SectorDevice& device, const BlockDiskExtent& extent,
                                                const FloppyBlockLayout& made, std::uint32_t count) {
  if (count == 0 || !device.IsValid()) return std::nullopt;
  const LayoutChoice held = ReaderLayoutOfDisk(device, extent);
  if (!held.layout) return std::nullopt;
  // The slots are judged again even if the detection has counted them, because it keeps totals and
  // the overlap test needs each floppy's block number.
  return OverwrittenFloppies(*held.layout, JudgeEverySlot(device, *held.layout, extent), made, extent, count);
}

std::string MakeOverwriteText(const MakeOverwrite& overwrite, const FloppyBlockLayout& made, std::uint32_t count) {
  // The phrase for what is being made is formatted first and then set into the sentence about what
  // the disk holds. The 1000-floppy wording takes no type name on either side.
  const std::string making = made.kind == LayoutKind::Thousand
                                 ? FormatText(TextId::BlockMakeMadeFloppies, Signed(count))
                                 : FormatText(TextId::BlockMakeMadeBlocks, Signed(count), TypeName(made.floppyType));
  if (overwrite.held.kind == LayoutKind::Thousand) {
    return FormatText(TextId::BlockMakeOverwritesFloppies, Signed(overwrite.validBlocks), making,
                      Signed(overwrite.first), Signed(overwrite.last), Signed(overwrite.overwritten));
  }
  return FormatText(TextId::BlockMakeOverwritesBlocks, TypeName(overwrite.held.floppyType),
                    Signed(overwrite.validBlocks), making, Signed(overwrite.first), Signed(overwrite.last),
                    Signed(overwrite.overwritten));
}

std::string CandidateLayoutsText(const LayoutDetection& detection) {
  const std::vector<FloppyBlockLayout> all{HundredBlockLayout(FloppyType::Size720K),
                                           HundredBlockLayout(FloppyType::Size1200K),
                                           HundredBlockLayout(FloppyType::Size1440K), kThousandBlockLayout};
  const std::vector<FloppyBlockLayout>& named = detection.fits.empty() ? all : detection.fits;
  std::string text;
  for (std::size_t i = 0; i < named.size(); ++i) {
    // Two names are joined as "A or B", three as "A, B, or C": the last one gets "or", with a
    // comma before it when there are more than two.
    if (i > 0) text += i + 1 == named.size() ? (named.size() > 2 ? ", or " : " or ") : ", ";
    text += "the " + LayoutDescription(named[i]);
  }
  return text;
}

BlockListing JudgeLayoutBlocks(SectorDevice& device, const FloppyBlockLayout& layout, std::uint32_t baseSector,
                               std::uint32_t blockCount) {
  BlockListing listing;
  listing.opened = device.IsValid();
  if (!listing.opened) {
    // The list stays empty here; a disk that opened but has a bad block 0 gives one NotAccessed
    // entry instead.
    listing.openError = device.LastError().code;
    return listing;
  }
  const FloppyType floppyType = layout.floppyType;
  const std::uint32_t stride = layout.slotSectors;
  const std::optional<std::uint64_t> deviceSectors = DeviceSectors(device);
  const auto readable = [&](std::uint32_t sector) { return !deviceSectors || sector < *deviceSectors; };
  // Each block's boot sector and first root sector, asked for together before the first is
  // read: a thousand scattered reads one after another would wait on the medium each time.
  if (const std::optional<FloppyType> format = KnownFloppyType(floppyType)) {
    // One boot sector, two FATs and the first root sector: with 9 sectors per FAT that is 20. This
    // sizes the read-ahead alone; where the root is really read from comes from each boot sector.
    const std::uint32_t headSectors = 1 + 2 * GeometryOf(*format).sectorsPerFat + 1;
    for (std::uint32_t i = 0; i < blockCount; ++i) {
      const std::optional<std::uint32_t> start = BlockStartSector(baseSector, i, stride);
      // Starts rise with the block number, so once one is out of reach the later ones are too.
      if (!start || !readable(*start)) break;
      WillReadSectors(device, *start, headSectors);
    }
  }
  std::array<std::uint8_t, kSectorSize> sector{};
  std::size_t lastValid = 0;  // entries up to the last valid block's
  for (std::uint32_t i = 0; i < blockCount; ++i) {
    const std::optional<std::uint32_t> start = BlockStartSector(baseSector, i, stride);
    if (!start || !readable(*start) || ReadSectors(device, 1, *start, sector) != SectorResult::Ok) {
      listing.entries.push_back({i, BlockState::NotAccessed, FormatText(TextId::BlockEntryNotAccessed, Signed(i)), {}});
      // Past the disk's end nothing more can be read.
      if (!layout.scansPastFaults || !start || !readable(*start)) break;
      // The read failed within the device's range and the layout scans on, so the entry just added
      // keeps list positions equal to block numbers.
      continue;
    }
    if (!IsValidBlockBootSector(sector, floppyType)) {
      listing.entries.push_back({i, BlockState::Unformatted, FormatText(TextId::BlockEntryUnformatted, Signed(i)), {}});
      if (!layout.scansPastFaults) break;
      continue;
    }
    // Counted on the strength of the boot sector alone, so a floppy whose root cannot be read
    // still counts as valid.
    ++listing.validBlocks;
    // The buffer still holds the boot sector at this point. The root read below overwrites it, so
    // the position has to be worked out first.
    const std::optional<std::uint32_t> root = RootSectorOfBlock(sector, *start, floppyType);
    if (!root || !readable(*root) || ReadSectors(device, 1, *root, sector) != SectorResult::Ok) {
      listing.entries.push_back({i, BlockState::RootNotRead, FormatText(TextId::BlockEntryRootNotRead, Signed(i)), {}});
    } else if (sector[kDirAttr] == kAttrVolumeId) {
      // The first root entry alone is looked at, and its attribute must be exactly the volume bit.
      // A label further down, or an entry with more bits set, is listed as no label.
      std::string label = LabelEntryText(sector);
      // A braced list is evaluated from left to right, so the label is escaped before it is moved
      // away. Moving the label field ahead of the text field in BlockEntry would break this.
      listing.entries.push_back({i, BlockState::Labelled, EscapeDiskText(label), std::move(label)});
    } else {
      listing.entries.push_back({i, BlockState::NoLabel, FormatText(TextId::BlockEntryNoLabel, Signed(i)), {}});
    }
    // Faulty slots between valid ones stay in the list. With slots 0 to 4 and 7 valid out of 1000,
    // this ends at 8, and the trim below leaves nine entries, 0 to 8, the last being the first
    // fault after slot 7.
    lastValid = listing.entries.size();
  }
  // Slots past the last floppy are one fault, as the first of them, not hundreds.
  if (layout.scansPastFaults && listing.entries.size() > lastValid + 1) listing.entries.resize(lastValid + 1);
  return listing;
}

BlockListing JudgeLayoutBlocks(std::string_view deviceName, const FloppyBlockLayout& layout, std::uint32_t baseSector,
                               std::uint32_t blockCount) {
  SectorDevice device = OpenSectorDevice(deviceName, OpenMode::ReadOnly);
  BlockListing listing = JudgeLayoutBlocks(device, layout, baseSector, blockCount);
  static_cast<void>(CloseSectorDevice(device));  // nothing was written: the close cannot fail a flush
  return listing;
}

BlockListing JudgeFloppyBlocks(SectorDevice& device, std::uint32_t baseSector, std::uint32_t blockCount,
                               FloppyType floppyType) {
  return JudgeLayoutBlocks(device, HundredBlockLayout(floppyType), baseSector, blockCount);
}

BlockListing JudgeFloppyBlocks(std::string_view deviceName, std::uint32_t baseSector, std::uint32_t blockCount,
                               FloppyType floppyType) {
  return JudgeLayoutBlocks(deviceName, HundredBlockLayout(floppyType), baseSector, blockCount);
}

void ScanFloppyBlocks(BlockContext& context, std::string_view deviceName, std::uint32_t baseSector,
                      std::uint32_t partitionLength, std::uint32_t& validBlocks) {
  EnhancedPageView& view = context.view;
  // Cleared before anything can fail, so an early return leaves no entries or counts of a
  // previously shown disk.
  view.ClearBlockList();
  view.SetGroupCaption(Text(TextId::BlockGroupCaptionEmpty));
  view.SetIdentifierText("");
  validBlocks = 0;

  const std::optional<BlockDisk> disk = view.SelectedDisk();
  if (!disk) {
    view.SetStatusText(Text(TextId::BlockSelectUsbDisk));
    view.SetCurrentBlockNumber(0);
    view.SetServiceBox(false);
    return;
  }
  if (disk->filterPresent == 0) {
    view.SetStatusText(FormatText(TextId::BlockStartServiceHint, disk->diskNumber, disk->volumeSummary.c_str()));
    view.SetCurrentBlockNumber(0);
    return;
  }

  // Has to be asked before block 0 is selected below, or the block to return to would be lost.
  const std::uint32_t restore = context.filter.QueryCurrentBlock(deviceName);
  // Block 0 shows absolute sectors, which the reads below need.
  if (context.filter.SelectBlock(deviceName, 0) == 0) {
    view.SetStatusText(FormatText(TextId::BlockDiskInformationFailure, disk->diskNumber, disk->volumeSummary.c_str()));
    return;
  }

  const FloppyType type = view.SelectedFloppyType();
  const std::uint32_t stride = BlockStride(type);
  // Whole strides that fit in the partition, with the remainder dropped and the result capped. A
  // partition shorter than one stride gives 0 and an empty list.
  const auto blockCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(partitionLength / stride, kMaxFloppyBlocks));
  const BlockListing listing = JudgeFloppyBlocks(deviceName, baseSector, blockCount, type);
  // A stick in the emulator drive's own 1000-floppy layout reads as one block here at most:
  // where the readers' policy takes that layout the page says what it holds instead of
  // listing it as unformatted blocks.
  if (listing.validBlocks <= 1 && ThousandLayoutOfDisk(deviceName, {baseSector, partitionLength, disk->sectorCount})) {
    view.SetCurrentBlockNumber(0);  // block 0 stays selected, as it is from above
    view.SetStatusText(FormatText(TextId::BlockThousandLayoutHint, disk->diskNumber, disk->volumeSummary.c_str()));
    view.SetServiceBox(true);
    view.SetCountCaption(FormatText(TextId::BlockCountCaption, Signed(blockCount)));
    view.SetBlockCount(blockCount);
    return;
  }
  // Entries go in without gaps, so a row's position is its block number. SelectFloppyBlock relies
  // on that.
  for (const BlockEntry& entry : listing.entries) view.AddBlockEntry(entry.text);
  validBlocks = listing.validBlocks;

  const auto entries = static_cast<std::uint32_t>(listing.entries.size());
  std::uint32_t current = restore;
  // The earlier block may lie beyond the new, shorter list: with block 12 current and 5 entries
  // listed, block 4 is taken. That last entry may be the faulty one that ended the scan.
  if (current >= entries) current = entries == 0 ? 0 : entries - 1;
  // A filter that will not take the block back stays at block 0, and the page shows that.
  const bool restored = context.filter.SelectBlock(deviceName, current);
  if (!restored) DebugTrace("SelectBlock %u refused after the scan", current);
  // The page follows what the filter really presents, not what was asked of it.
  const std::uint32_t shown = restored ? current : 0;
  view.SetCurrentBlockNumber(shown);
  view.SelectBlockEntry(Signed(shown));

  // Asked back from the list, since an empty one has no row to select and the identifier must then
  // be blank.
  const int selected = view.SelectedBlockEntry();
  view.SetIdentifierText(selected >= 0 ? view.BlockEntryText(selected) : std::string());
  view.SetStatusText(restored ? FormatText(TextId::BlockScanFinished, Signed(validBlocks))
                              : FormatText(TextId::EnhancedGotoFailure, Signed(current)));

  // The selection is queried afresh for the closing fields; the answer from the start may no
  // longer hold after the reads.
  const std::optional<BlockDisk> after = view.SelectedDisk();
  if (!after || after->filterPresent == 0) {
    view.SetServiceBox(false);
    return;
  }
  view.SetServiceBox(true);
  view.SetCountCaption(FormatText(TextId::BlockCountCaption, Signed(blockCount)));
  view.SetBlockCount(blockCount);
}

LayoutSent ConfigureBlocksForDisk(BlockFilter& filter, const BlockDisk& disk, std::uint32_t mode,
                                  FloppyType floppyType) {
  const BlockLayout layout{BlockStride(floppyType), Low32(disk.firstPartitionStart),
                           Low32(disk.firstPartitionStart) + Low32(disk.firstPartitionLength)};
  // The end is a 32-bit sum, so this catches a sum that wrapped as well as an empty partition: a
  // start of 0xFFFFFF00 with a length of 0x200 gives an end of 0x100, below the start.
  if (disk.deviceName.empty() || layout.firstSector >= layout.endSector) return LayoutSent::NothingToSend;
  return filter.ConfigureBlocks(disk.deviceName, mode, layout) ? LayoutSent::Taken : LayoutSent::Refused;
}

bool SelectFloppyBlock(BlockContext& context) {
  EnhancedPageView& view = context.view;
  const std::optional<BlockDisk> disk = view.SelectedDisk();
  if (!disk || disk->filterPresent == 0) return false;
  const int block = view.SelectedBlockEntry();
  if (block < 0) return false;
  // A refusal is said in the status line: the filter's block is not the one the list shows.
  const auto refused = [&view, block](const char* call) {
    DebugTrace("%s refused for block %d", call, block);
    view.SetStatusText(FormatText(TextId::EnhancedGotoFailure, block));
    return false;
  };
  if (context.filter.SelectBlock(disk->deviceName, static_cast<std::uint32_t>(block)) == 0) {
    return refused("SelectBlock");
  }
  // The fields change only after the filter has taken the block, so that a refusal leaves them on
  // the previous one.
  view.SetCurrentBlockNumber(static_cast<std::uint32_t>(block));
  view.SetIdentifierText(view.BlockEntryText(block));
  // Without the type's layout the filter may show the block at another type's stride.
  const bool configured =
      ConfigureBlocksForDisk(context.filter, *disk, kBlockModeShown, view.SelectedFloppyType()) != LayoutSent::Refused;
  // Runs even if the layout was refused, because the filter has already switched blocks and the
  // volume must be read anew. The callback may be unset.
  if (context.restartVolume) context.restartVolume(disk->driveName);
  view.SelectBlockEntry(block);
  // The refusal is reported last, after the restart and the reselection. Having nothing to send
  // counts as success here.
  return configured || refused("ConfigureBlocks");
}

}  // namespace quorvex
