// The two block layouts: where each puts block k, which of them a disk fits, and the scan
// and the make on the emulator drive's own 1000-floppy layout. Offsets are worked out here
// from the layout's own numbers (a 1.44M floppy in each 3200-sector slot from sector 0),
// not taken from the code under test.
#include "blocks/block_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "disk/bytes.h"
#include "tests/blocks/block_fakes.h"

namespace quorvex {
namespace {

using testing::FakeBlockView;
using testing::kDiskName;
using testing::MemoryDisk;
using testing::RecordingFilter;
using testing::RegisteredMemoryDevice;

constexpr std::uint64_t kSlot = 3200;  // the drive's slot, as its format describes it
constexpr std::uint64_t kFloppy = 2880;

std::uint16_t TotalSectorsAt(const MemoryDisk& disk, std::uint64_t sector) { return GetLe16(disk.Sector(sector), 19); }

// Blocks 0 .. count - 1 made by the program's writer on the memory disk registered as kDiskName.
void Make(LayoutKind layout, FloppyType type, std::uint32_t count, std::uint32_t base = 0) {
  RecordingFilter filter;
  BlockJobSettings settings{type, "", {}};
  settings.layout = layout;
  std::uint32_t made = count;
  ASSERT_EQ(MakeFloppyBlocks(filter, kDiskName, base, 0, made, 1, settings, {}, FixedClock(testing::kJobTime)), 1);
  ASSERT_EQ(made, count);
}

TEST(BlockLayoutTest, EachLayoutPlacesBlocksFromItsOwnBase) {
  // A disk of 1.6 GB whose first partition starts at sector 2048.
  const BlockDiskExtent extent{2048, 3276800 - 2048, 3276800};
  struct Case {
    FloppyBlockLayout layout;
    std::uint32_t block;
    std::optional<std::uint32_t> start;
    std::uint32_t blocks;  // that fit
  };
  const Case cases[] = {
      {HundredBlockLayout(FloppyType::Size720K), 7, 2048 + 7 * 2048, 100},
      {HundredBlockLayout(FloppyType::Size1200K), 99, 2048 + 99 * 3072, 100},
      {HundredBlockLayout(FloppyType::Size1440K), 42, 2048 + 42 * 3072, 100},
      {kThousandBlockLayout, 0, 0, 1000},
      {kThousandBlockLayout, 417, 417 * kSlot, 1000},
      {kThousandBlockLayout, 999, 999 * kSlot, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LayoutDescription(c.layout) + " block " + std::to_string(c.block));
    EXPECT_EQ(LayoutBlockStart(c.layout, extent, c.block), c.start);
    EXPECT_EQ(LayoutBlockCount(c.layout, extent), c.blocks);
  }
  EXPECT_EQ(kThousandBlockLayout.slotSectors, kSlot);
  EXPECT_EQ(kThousandBlockLayout.floppyType, FloppyType::Size1440K);
  // Slots that fit a smaller stick, whole ones only; a wanted count is cut to them.
  EXPECT_EQ(LayoutBlockCount(kThousandBlockLayout, {0, 0, 327 * kSlot + 3199}), 327u);
  EXPECT_EQ(LayoutBlockCount(kThousandBlockLayout, {0, 0, 2000 * kSlot}, 1500), 1000u);
  EXPECT_EQ(LayoutBlockCount(kThousandBlockLayout, {0, 0, 2000 * kSlot}, 12), 12u);
  EXPECT_EQ(DefaultBlockIdentifier(999), "FLPPY999");
  EXPECT_EQ(LayoutOfKind(LayoutKind::Thousand, FloppyType::Size720K), std::nullopt);
  EXPECT_EQ(LayoutOfKind(LayoutKind::Thousand, FloppyType::Size1440K), kThousandBlockLayout);
  EXPECT_EQ(LayoutOfKind(LayoutKind::Hundred, FloppyType::Size1200K), HundredBlockLayout(FloppyType::Size1200K));
}

// Which layouts a disk fits, from block 0 and where block 1 would start under each.
TEST(BlockLayoutTest, DetectionTakesTheLayoutWhoseBlocksAreValid) {
  const FloppyBlockLayout h720 = HundredBlockLayout(FloppyType::Size720K);
  const FloppyBlockLayout h144 = HundredBlockLayout(FloppyType::Size1440K);
  const FloppyBlockLayout t = kThousandBlockLayout;
  struct Case {
    const char* name;
    LayoutKind made;
    FloppyType type;
    std::uint32_t count;
    std::uint64_t diskSectors;
    std::vector<std::uint64_t> spoiled;  // boot sectors zeroed afterwards
    std::vector<FloppyBlockLayout> fits;
  };
  const Case cases[] = {
      {"1000-floppy layout", LayoutKind::Thousand, FloppyType::Size1440K, 20, 20 * kSlot, {}, {t}},
      {"1000-floppy layout, block 0 damaged", LayoutKind::Thousand, FloppyType::Size1440K, 20, 20 * kSlot, {0}, {t}},
      {"1000-floppy layout, slots 5 to 9 damaged",
       LayoutKind::Thousand,
       FloppyType::Size1440K,
       20,
       20 * kSlot,
       {5 * kSlot, 6 * kSlot, 7 * kSlot, 8 * kSlot, 9 * kSlot},
       {t}},
      // 40 slots of 3200 sectors exactly: the size fits the 1000-floppy layout too.
      {"100-floppy 1.44M layout on a stick of whole slots",
       LayoutKind::Hundred,
       FloppyType::Size1440K,
       41,
       40 * kSlot,
       {},
       {h144}},
      {"100-floppy 1.44M layout, block 0 damaged",
       LayoutKind::Hundred,
       FloppyType::Size1440K,
       5,
       20 * kSlot,
       {0},
       {h144}},
      {"100-floppy 720K layout", LayoutKind::Hundred, FloppyType::Size720K, 5, 20 * kSlot, {}, {h720}},
      {"one 1.44M floppy from sector 0", LayoutKind::Hundred, FloppyType::Size1440K, 1, 20 * kSlot, {}, {h144, t}},
      {"nothing", LayoutKind::Hundred, FloppyType::Size1440K, 0, 20 * kSlot, {}, {}},
      {"blocks 0 and 1 damaged", LayoutKind::Thousand, FloppyType::Size1440K, 5, 20 * kSlot, {0, kSlot}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(c.diskSectors * 512);
    RegisteredMemoryDevice registration(kDiskName, disk);
    Make(c.made, c.type, c.count);
    for (const std::uint64_t sector : c.spoiled)
      std::fill_n(disk->bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
    const BlockDiskExtent extent{0, c.diskSectors, c.diskSectors};
    const LayoutDetection detection = DetectBlockLayouts(kDiskName, extent);
    EXPECT_EQ(detection.fits, c.fits);
    if (c.fits.size() == 1) {
      EXPECT_EQ(SettledLayout(detection, extent, std::nullopt), c.fits.front());
    } else {
      EXPECT_EQ(SettledLayout(detection, extent, std::nullopt), std::nullopt) << "no job on every block";
    }
  }
}

// A 100-floppy layout behind an MBR: the 1000-floppy layout's sector 0 is the MBR, and a
// block 1 slot that happens to hold a floppy's bytes (a file inside block 0) is no evidence.
TEST(BlockLayoutTest, AFloppyInsideBlock0IsNoSecondLayout) {
  auto disk = std::make_shared<MemoryDisk>(std::size_t{20} * kSlot * 512);
  RegisteredMemoryDevice registration(kDiskName, disk);
  Make(LayoutKind::Hundred, FloppyType::Size1440K, 3, 2048);
  disk->bytes[510] = 0x55;
  disk->bytes[511] = 0xAA;
  disk->bytes[0x1BE + 4] = 0x0E;
  // A 1.44M boot sector inside block 0's data area, where the 1000-floppy layout's block 1 starts.
  std::copy_n(disk->bytes.begin() + 2048 * 512, 512, disk->bytes.begin() + static_cast<std::ptrdiff_t>(kSlot * 512));
  const BlockDiskExtent extent{2048, 20 * kSlot - 2048, 20 * kSlot};
  const LayoutDetection detection = DetectBlockLayouts(kDiskName, extent);
  EXPECT_EQ(detection.fits, std::vector<FloppyBlockLayout>{HundredBlockLayout(FloppyType::Size1440K)});
}

// A one-floppy stick from sector 0 fits both layouts: a job on block 0 is the same under
// either, a job on block 1 is not and is refused.
TEST(BlockLayoutTest, AnAmbiguousStickSettlesOnlyWhereTheLayoutsAgree) {
  const BlockDiskExtent extent{0, 20 * kSlot, 20 * kSlot};
  const LayoutDetection both{{HundredBlockLayout(FloppyType::Size1440K), kThousandBlockLayout}, {}};
  EXPECT_EQ(SettledLayout(both, extent, 0u), HundredBlockLayout(FloppyType::Size1440K));
  EXPECT_EQ(SettledLayout(both, extent, 1u), std::nullopt);
  EXPECT_EQ(SettledLayout(LayoutDetection{}, extent, 0u), std::nullopt);
  EXPECT_EQ(CandidateLayoutsText(both), "the 100-floppy layout of 1.44M blocks or the 1000-floppy layout");
  EXPECT_EQ(CandidateLayoutsText(LayoutDetection{}),
            "the 100-floppy layout of 720K blocks, the 100-floppy layout of 1.2M blocks, the 100-floppy layout of "
            "1.44M blocks, or the 1000-floppy layout");
}

// The make puts each floppy at k x 3200 and leaves the slots' last 320 sectors and
// everything past the last slot as they were.
TEST(BlockLayoutTest, MakingTheThousandLayoutWritesOnlyTheFloppiesOfTheSlots) {
  constexpr std::uint32_t kCount = 12;
  auto disk = std::make_shared<MemoryDisk>(std::size_t{kCount * kSlot + 777} * 512, 0xA5);
  RegisteredMemoryDevice registration(kDiskName, disk);
  Make(LayoutKind::Thousand, FloppyType::Size1440K, kCount);
  for (std::uint64_t sector = 0; sector < disk->bytes.size() / 512; ++sector) {
    const bool inFloppy = sector < kCount * kSlot && sector % kSlot < kFloppy;
    if (inFloppy) continue;
    const auto bytes = disk->Sector(sector);
    ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xA5; }))
        << "sector " << sector << " outside the floppies was written";
  }
  for (std::uint32_t k = 0; k < kCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(TotalSectorsAt(*disk, k * kSlot), kFloppy);
    const auto label = disk->Sector(k * kSlot + 19);
    EXPECT_EQ(std::string(label.begin(), label.begin() + 8).c_str(), "FLPPY" + std::to_string(k));
  }
  // The count is cut to the layout's 1000 blocks and to the slots that fit.
  RecordingFilter filter;
  BlockJobSettings settings{FloppyType::Size1440K, "", {}};
  settings.layout = LayoutKind::Thousand;
  std::uint32_t wanted = 1500;
  auto big = std::make_shared<MemoryDisk>(std::size_t{4} * kSlot * 512);
  RegisteredMemoryDevice second("physicaldrive2", big);
  EXPECT_EQ(MakeFloppyBlocks(filter, "physicaldrive2", 0, 0, wanted, 1, settings, {}, FixedClock(testing::kJobTime)), 0)
      << "the blocks past the disk's end fail";
  EXPECT_EQ(wanted, 1000u) << "processed, past the disk's end failing";
}

// The scan of a stick of 1000 goes on past a damaged slot, so that the floppies after it
// stay listed at their numbers, and ends with the first empty slot after the last floppy.
TEST(BlockLayoutTest, TheThousandLayoutScanListsPastDamagedSlots) {
  auto disk = std::make_shared<MemoryDisk>(std::size_t{30} * kSlot * 512);
  RegisteredMemoryDevice registration(kDiskName, disk);
  Make(LayoutKind::Thousand, FloppyType::Size1440K, 20);
  for (const std::uint64_t slot : {7, 8, 13}) {
    std::fill_n(disk->bytes.begin() + static_cast<std::ptrdiff_t>(slot * kSlot * 512), 512, 0);
  }
  const BlockListing listing = JudgeLayoutBlocks(kDiskName, kThousandBlockLayout, 0, 30);
  ASSERT_TRUE(listing.opened);
  std::vector<std::string> expected;
  for (int k = 0; k < 20; ++k) {
    expected.push_back(k == 7 || k == 8 || k == 13 ? "No." + std::to_string(k) + ":Unformatted"
                                                   : "FLPPY" + std::to_string(k));
  }
  expected.push_back("No.20:Unformatted");
  std::vector<std::string> texts;
  for (const BlockEntry& entry : listing.entries) texts.push_back(entry.text);
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(listing.validBlocks, 17u);
  for (std::size_t i = 0; i < listing.entries.size(); ++i) EXPECT_EQ(listing.entries[i].block, i);

  // The same disk judged as the 100-floppy layout stops at the first fault, as it always has.
  const BlockListing hundred = JudgeFloppyBlocks(kDiskName, 0, 30, FloppyType::Size1440K);
  ASSERT_EQ(hundred.entries.size(), 2u);
  EXPECT_EQ(hundred.entries[1].text, "No.1:Unformatted");
}

// The one policy of every job on existing blocks. A reader takes the fit with the most valid
// floppies (the first on a tie) and hears of the others; it is refused only where the fits
// that tie place its block at different sectors. A writer takes only a settled layout.
TEST(BlockLayoutTest, TheFitWithTheMostFloppiesIsReadAndTiesThatPlaceTheBlockApartAreRefused) {
  const FloppyBlockLayout h144 = HundredBlockLayout(FloppyType::Size1440K);
  const FloppyBlockLayout t = kThousandBlockLayout;
  const BlockDiskExtent extent{0, 20 * kSlot, 20 * kSlot};
  struct Case {
    const char* name;
    LayoutDetection detection;
    std::optional<std::uint32_t> block;
    bool writes;
    std::optional<FloppyBlockLayout> layout;
    std::vector<FloppyBlockLayout> alsoFit;
    bool refused;
  };
  const Case cases[] = {
      {"nothing fits", {{}, {}}, 0u, false, std::nullopt, {}, false},
      {"nothing fits, a writer", {{}, {}}, 0u, true, std::nullopt, {}, false},
      {"one fit", {{t}, {}}, 5u, false, t, {}, false},
      {"one fit, a writer on every block", {{t}, {}}, std::nullopt, true, t, {}, false},
      {"a tie, every block read", {{h144, t}, {1, 1}}, std::nullopt, false, h144, {t}, false},
      {"a tie, block 0 read: the same sector", {{h144, t}, {1, 1}}, 0u, false, h144, {t}, false},
      {"a tie, block 1 read: different sectors", {{h144, t}, {1, 1}}, 1u, false, std::nullopt, {t}, true},
      {"no counts is a tie", {{h144, t}, {}}, 1u, false, std::nullopt, {t}, true},
      {"a tie, block 0 written", {{h144, t}, {1, 1}}, 0u, true, h144, {t}, false},
      {"a tie, block 1 written", {{h144, t}, {1, 1}}, 1u, true, std::nullopt, {t}, true},
      {"slot 1 damaged: the 1000-floppy layout read", {{h144, t}, {1, 9}}, std::nullopt, false, t, {h144}, false},
      {"slot 1 damaged: its block 5 read", {{h144, t}, {1, 9}}, 5u, false, t, {h144}, false},
      {"slot 1 damaged: block 5 written", {{h144, t}, {1, 9}}, 5u, true, std::nullopt, {h144}, true},
      {"slot 1 damaged: block 0 written", {{h144, t}, {1, 9}}, 0u, true, t, {h144}, false},
      {"block 1 damaged on a 100-floppy stick", {{h144, t}, {99, 4}}, 7u, false, h144, {t}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LayoutChoice choice = ChooseBlockLayout(c.detection, extent, c.block, c.writes);
    EXPECT_EQ(choice.layout, c.layout);
    EXPECT_EQ(choice.alsoFit, c.alsoFit);
    EXPECT_EQ(choice.refused, c.refused);
  }
  // --layout narrows the fits with their counts.
  const LayoutDetection narrowed = FitsOfKind({{h144, t}, {1, 9}}, LayoutKind::Hundred);
  EXPECT_EQ(narrowed.fits, std::vector<FloppyBlockLayout>{h144});
  EXPECT_EQ(narrowed.validBlocks, std::vector<std::uint32_t>{1});
}

// The counts come from every slot of each fit, past faults too: a stick of the drive's
// layout whose slot 1 is damaged holds more floppies as that layout, and a 100-floppy stick
// from sector 0 whose block 1 is damaged more as its own, though every 25th of its blocks
// lies where a 3200-sector slot starts (25 x 3072 = 24 x 3200).
TEST(BlockLayoutTest, DetectionCountsTheFloppiesOfEachFit) {
  const FloppyBlockLayout h144 = HundredBlockLayout(FloppyType::Size1440K);
  const FloppyBlockLayout t = kThousandBlockLayout;
  struct Case {
    const char* name;
    LayoutKind made;
    std::uint32_t count;
    std::uint64_t diskSectors;
    std::uint64_t spoiled;  // a boot sector zeroed afterwards; 0: none
    std::vector<std::uint32_t> validBlocks;
    FloppyBlockLayout read;
    bool pageHint;  // the enhanced page names the drive's layout
  };
  const Case cases[] = {
      {"1000-floppy layout, slot 1 damaged", LayoutKind::Thousand, 10, 10 * kSlot, kSlot, {1, 9}, t, true},
      {"100-floppy layout, block 1 damaged", LayoutKind::Hundred, 100, 100 * 3072, 3072, {99, 4}, h144, false},
      {"one floppy", LayoutKind::Hundred, 1, 10 * kSlot, 0, {1, 1}, h144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(c.diskSectors * 512);
    RegisteredMemoryDevice registration(kDiskName, disk);
    Make(c.made, FloppyType::Size1440K, c.count);
    if (c.spoiled != 0) std::fill_n(disk->bytes.begin() + static_cast<std::ptrdiff_t>(c.spoiled * 512), 512, 0);
    const BlockDiskExtent extent{0, c.diskSectors, c.diskSectors};
    const LayoutDetection detection = DetectBlockLayouts(kDiskName, extent);
    EXPECT_EQ(detection.fits, (std::vector<FloppyBlockLayout>{h144, t}));
    EXPECT_EQ(detection.validBlocks, c.validBlocks);
    SectorDevice device = OpenSectorDevice(kDiskName, OpenMode::ReadOnly);
    EXPECT_EQ(ReaderLayoutOfDisk(device, extent).layout, c.read);
    static_cast<void>(CloseSectorDevice(device));

    FakeBlockView view;
    view.disk = testing::ServedDisk(c.diskSectors);
    RecordingFilter filter;
    BlockContext context{view, filter, [](std::string_view) {}};
    std::uint32_t valid = 0;
    ScanFloppyBlocks(context, kDiskName, 0, static_cast<std::uint32_t>(c.diskSectors), valid);
    EXPECT_EQ(view.Status().find("1000-floppy layout") != std::string::npos, c.pageHint) << view.Status();
  }
}

// Which valid floppies a make writes over, worked out here sector by sector from the
// layouts' own numbers: a 100-floppy block k is its type's floppy (2880 sectors for 1.44M,
// 1440 for 720K) at the first partition's start + k strides (3072, 2048), a floppy of the
// drive's layout 2880 sectors at k x 3200.
TEST(BlockLayoutTest, AMakeNamesTheValidFloppiesItOverwrites) {
  struct Geometry {
    std::uint64_t base, slot, size;
  };
  const auto overlapped = [](Geometry held, const std::vector<std::uint32_t>& valid, Geometry made,
                             std::uint32_t count) {
    std::vector<std::uint32_t> hit;
    for (const std::uint32_t j : valid) {
      const std::uint64_t start = held.base + j * held.slot;
      for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t newStart = made.base + k * made.slot;
        if (std::max(start, newStart) < std::min(start + held.size, newStart + made.size)) {
          hit.push_back(j);
          break;
        }
      }
    }
    return hit;
  };
  const auto listingOf = [](const std::vector<std::uint32_t>& valid, std::uint32_t slots) {
    BlockListing listing;
    for (std::uint32_t k = 0; k < slots; ++k) {
      const bool isValid = std::find(valid.begin(), valid.end(), k) != valid.end();
      listing.entries.push_back({k, isValid ? BlockState::Labelled : BlockState::Unformatted, "", ""});
      listing.validBlocks += isValid ? 1 : 0;
    }
    return listing;
  };
  const auto upTo = [](std::uint32_t n, std::vector<std::uint32_t> without = {}) {
    std::vector<std::uint32_t> all;
    for (std::uint32_t k = 0; k < n; ++k) {
      if (std::find(without.begin(), without.end(), k) == without.end()) all.push_back(k);
    }
    return all;
  };
  const FloppyBlockLayout h144 = HundredBlockLayout(FloppyType::Size1440K);
  const FloppyBlockLayout h720 = HundredBlockLayout(FloppyType::Size720K);
  const FloppyBlockLayout t = kThousandBlockLayout;
  struct Case {
    const char* name;
    BlockDiskExtent extent;
    FloppyBlockLayout held;
    Geometry heldGeometry;
    std::vector<std::uint32_t> valid;
    std::uint32_t slots;
    FloppyBlockLayout made;
    Geometry madeGeometry;
    std::uint32_t count;
    std::uint32_t first, last, overwritten;  // what the figures above give, written out
  };
  const Case cases[] = {
      // The last new block, 99, ends at 99 x 3072 + 2880 = 307008; floppy 95 starts at
      // 304000 and floppy 96 at 307200.
      {"100 blocks of 1.44M over the drive's 1000", {0, 1000 * kSlot, 1000 * kSlot}, t, {0, kSlot, kFloppy},
       upTo(1000), 1000, h144, {0, 3072, kFloppy}, 100, 0, 95, 96},
      {"the same with damaged slots among them", {0, 1000 * kSlot, 1000 * kSlot}, t, {0, kSlot, kFloppy},
       upTo(1000, {0, 3, 95}), 1000, h144, {0, 3072, kFloppy}, 100, 1, 94, 93},
      {"20 blocks over 10 of the same layout", {0, 100 * 3072, 100 * 3072}, h144, {0, 3072, kFloppy}, upTo(10), 11,
       h144, {0, 3072, kFloppy}, 20, 0, 9, 10},
      {"5 blocks over 10 of the same layout", {0, 100 * 3072, 100 * 3072}, h144, {0, 3072, kFloppy}, upTo(10), 11,
       h144, {0, 3072, kFloppy}, 5, 0, 4, 5},
      // New block 2 ends at 2048 + 2 x 3072 + 2880 = 11072; old 720K block 4 starts at
      // 2048 + 4 x 2048 = 10240, block 5 at 12288.
      {"3 blocks of 1.44M over 20 of 720K behind an MBR", {2048, 60 * 2048, 61 * 2048 + 2048}, h720,
       {2048, 2048, 1440}, upTo(20), 21, h144, {2048, 3072, kFloppy}, 3, 0, 4, 5},
      // New floppy 2 ends at 6400 + 2880 = 9280; old block 2 starts at 2048 + 2 x 3072 = 8192,
      // block 3 at 11264.
      {"the drive's layout over 10 blocks behind an MBR", {2048, 40 * 3072, 2048 + 40 * 3072}, h144,
       {2048, 3072, kFloppy}, upTo(10), 11, t, {0, kSlot, kFloppy}, 3, 0, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint32_t> hit = overlapped(c.heldGeometry, c.valid, c.madeGeometry, c.count);
    ASSERT_FALSE(hit.empty());
    ASSERT_EQ((std::vector<std::uint32_t>{hit.front(), hit.back(), static_cast<std::uint32_t>(hit.size())}),
              (std::vector<std::uint32_t>{c.first, c.last, c.overwritten}))
        << "the figures written out disagree with the sector-by-sector count";
    const std::optional<MakeOverwrite> overwrite =
        OverwrittenFloppies(c.held, listingOf(c.valid, c.slots), c.made, c.extent, c.count);
    ASSERT_TRUE(overwrite.has_value());
    EXPECT_EQ(overwrite->held, c.held);
    EXPECT_EQ(overwrite->validBlocks, c.valid.size());
    EXPECT_EQ(overwrite->first, c.first);
    EXPECT_EQ(overwrite->last, c.last);
    EXPECT_EQ(overwrite->overwritten, c.overwritten);
  }
  // Floppies past the new blocks' reach, and a make of none, overwrite nothing.
  const BlockDiskExtent extent{0, 1000 * kSlot, 1000 * kSlot};
  EXPECT_EQ(OverwrittenFloppies(t, listingOf({96, 500}, 501), h144, extent, 100), std::nullopt);
  EXPECT_EQ(OverwrittenFloppies(t, listingOf(upTo(10), 11), h144, extent, 0), std::nullopt);

  // From the disk: what a reader takes, judged past faults, and the question's words.
  auto disk = std::make_shared<MemoryDisk>(std::size_t{120} * kSlot * 512);
  RegisteredMemoryDevice registration(kDiskName, disk);
  Make(LayoutKind::Thousand, FloppyType::Size1440K, 120);
  std::fill_n(disk->bytes.begin() + static_cast<std::ptrdiff_t>(kSlot * 512), 512, 0);
  SectorDevice device = OpenSectorDevice(kDiskName, OpenMode::ReadOnly);
  const BlockDiskExtent whole{0, 120 * kSlot, 120 * kSlot};
  const std::optional<MakeOverwrite> overwrite = MakeWouldOverwrite(device, whole, h144, 100);
  ASSERT_TRUE(overwrite.has_value());
  EXPECT_EQ(MakeOverwriteText(*overwrite, h144, 100),
            "This disk holds the drive's own 1000-floppy layout, 119 of its floppies valid; making 100 blocks of "
            "1.44M overwrites floppies 0 to 95 (95 in all).");
  const std::optional<MakeOverwrite> own = MakeWouldOverwrite(device, whole, t, 120);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(MakeOverwriteText(*own, t, 120),
            "This disk holds the drive's own 1000-floppy layout, 119 of its floppies valid; making 120 floppies in "
            "the drive's own layout overwrites floppies 0 to 119 (119 in all).");
  static_cast<void>(CloseSectorDevice(device));
}

// The enhanced page keeps to the 100-floppy layout: a stick of the drive's own layout is
// named as such and the user sent to the Block files tab, not listed as unformatted.
TEST(BlockLayoutTest, TheEnhancedPageNamesAThousandLayoutStick) {
  struct Case {
    const char* name;
    LayoutKind layout;
    std::uint32_t count;
    bool hint;
  };
  for (const Case& c :
       {Case{"1000-floppy layout", LayoutKind::Thousand, 5, true},
        Case{"one 1.44M floppy", LayoutKind::Hundred, 1, false},
        Case{"100-floppy layout", LayoutKind::Hundred, 5, false}, Case{"nothing", LayoutKind::Hundred, 0, false}}) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(std::size_t{10} * kSlot * 512);
    RegisteredMemoryDevice registration(kDiskName, disk);
    Make(c.layout, FloppyType::Size1440K, c.count);
    FakeBlockView view;
    view.disk = testing::ServedDisk(10 * kSlot);
    RecordingFilter filter;
    BlockContext context{view, filter, [](std::string_view) {}};
    std::uint32_t valid = 99;
    ScanFloppyBlocks(context, kDiskName, 0, 10 * kSlot, valid);
    const bool hinted = view.Status().find("1000-floppy layout") != std::string::npos;
    EXPECT_EQ(hinted, c.hint) << view.Status();
    if (c.hint) {
      EXPECT_NE(view.Status().find("Block files tab"), std::string::npos);
      EXPECT_TRUE(view.entries.empty());
      EXPECT_EQ(valid, 0u);
      EXPECT_EQ(view.currentBlock, 0u);
      EXPECT_EQ(filter.calls.back(), "select physicaldrive1 0 -> 1");
    } else {
      EXPECT_FALSE(view.entries.empty());
    }
  }
}

}  // namespace
}  // namespace quorvex
