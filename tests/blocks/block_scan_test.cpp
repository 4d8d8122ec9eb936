// The block scan and the block selection against a recording page and filter: the list
// entries, the restored block, the texts, and damaged disks that must never be read past.
#include "blocks/block_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "disk/bytes.h"
#include "tests/blocks/block_fakes.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::FakeBlockView;
using testing::MemoryBackend;
using testing::MemoryDisk;
using testing::RecordingFilter;
using testing::RegisteredMemoryDevice;
using testing::kDiskName;

// The scan takes its length in sectors: 131072 * 512 bytes is 64 MiB. At the 1.44M stride of 3072
// sectors that makes 42 whole blocks, at the 720K stride of 2048 it makes 64, which are the counts
// in the captions below. The memory disks are far smaller, so a scan of this length ends by what
// it reads.
constexpr std::uint32_t k64MiB = 131072;
// Kept letter for letter, odd spellings included, because the tests compare the whole status text.
const std::string kScanDone5 =
    "there is 5 floppy disk can be used after scanning.\r\n if you need to make floppy disk block again, please "
    "click <make flopp disk> button;\r\n if you need to formate the current floppy block, please select <formate "
    "current bolck> button";

std::string ScanDone(int valid) {
  std::string text = kScanDone5;
  // The count is the first '5' in the text, so only that character is replaced: ScanDone(0) begins
  // "there is 0 floppy disk".
  text.replace(text.find('5'), 1, std::to_string(valid));
  return text;
}

// A served disk of `strides` 1.44M strides in memory, a page showing it, and a filter.
struct ScanFixture {
  // Members are built in declaration order, so disk exists by the time registration takes it. The
  // view's disk claims 64 MiB whatever `strides` is; tests that need another length pass it to
  // Scan.
  explicit ScanFixture(std::uint32_t strides, Faults faults = {}, std::uint32_t strideSectors = 3072)
      : disk(std::make_shared<MemoryDisk>(std::size_t{strides} * strideSectors * 512)),
        registration(kDiskName, disk, faults) {
    view.disk = testing::ServedDisk(k64MiB);
  }

  std::uint32_t Scan(std::uint32_t length = k64MiB) {
    // No test expects 99, so a scan that returns without setting the count is noticed, also where
    // 0 is expected.
    std::uint32_t valid = 99;
    ScanFloppyBlocks(context, kDiskName, 0, length, valid);
    return valid;
  }

  std::shared_ptr<MemoryDisk> disk;
  RegisteredMemoryDevice registration;
  FakeBlockView view;
  RecordingFilter filter;
  std::vector<std::string> restarts;
  // Declared last because it is built from view and filter and its callback writes to restarts
  // through `this`. A copied fixture would still report its restarts to the old one.
  BlockContext context{view, filter, [this](std::string_view drive) {
                         restarts.emplace_back(drive);
                       }};
};

std::vector<std::string> Labels(int count) {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back("FLPPY" + std::to_string(i));
  return labels;
}

// Five good blocks are followed by one stride that holds no floppy. The scan lists that stride as
// unformatted and stops there, far short of the 42 blocks the length allows.
TEST(ScanFloppyBlocksTest, FiveBlocksScannedAs144M) {
  ScanFixture f(6);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(5));
  EXPECT_EQ(f.Scan(), 5u);
  EXPECT_EQ(f.view.entries,
            (std::vector<std::string>{"FLPPY0", "FLPPY1", "FLPPY2", "FLPPY3", "FLPPY4", "No.5:Unformatted"}));
  EXPECT_EQ(f.view.groupCaption, "Floppy block operation(0 OF 0)");
  EXPECT_EQ(f.view.countCaption, "Floppy block count:(<42)");
  EXPECT_EQ(f.view.blockCount, 42u);
  EXPECT_EQ(f.view.serviceBox, true);
  EXPECT_EQ(f.view.Status(), kScanDone5);
  EXPECT_EQ(f.view.selectedEntry, 0);
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_EQ(f.view.identifier, "FLPPY0");
  // The query learns which block to restore, the first select puts the filter at block 0 for the
  // scan, and the second restores the block, which is 0 again here.
  EXPECT_EQ(f.filter.calls, (std::vector<std::string>{"query physicaldrive1 -> 0", "select physicaldrive1 0 -> 1",
                                                      "select physicaldrive1 0 -> 1"}));
  // Two sectors per block judged, one for the block that ends the scan.
  EXPECT_EQ(f.disk->reads.size(), 11u);
}

TEST(ScanFloppyBlocksTest, The144MDiskScannedAs720KListsOnlyBlock0Unformatted) {
  ScanFixture f(6);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(5));
  // Block 0 starts at sector 0 under either stride, so the scan meets a 1.44M boot sector where it
  // wants a 720K one, and ends at once.
  f.view.floppyType = FloppyType::Size720K;
  EXPECT_EQ(f.Scan(), 0u);
  EXPECT_EQ(f.view.entries, (std::vector<std::string>{"No.0:Unformatted"}));
  EXPECT_EQ(f.view.countCaption, "Floppy block count:(<64)");
  EXPECT_EQ(f.view.identifier, "No.0:Unformatted");
}

TEST(ScanFloppyBlocksTest, EntriesByWhatTheRootDirectoryBegins) {
  ScanFixture f(4);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, {"FLPPY0", "", "ELEVENCHARS", "FLPPY3"});
  // Block 3 begins with an ordinary file; block 1 has an empty root directory.
  auto entry = std::span(f.disk->bytes).subspan((3 * 3072 + 19) * 512, 32);
  // The 1.44M root directory starts at sector 19, after 1 boot sector and 2 FATs of 9 sectors; for
  // block 3 that is disk sector 3 * 3072 + 19 = 9235. The whole 32-byte entry is cleared so that
  // nothing of the label written before remains.
  std::fill(entry.begin(), entry.end(), 0);
  PutText(entry, 0, "README  TXT");
  // 0x20 is the FAT archive attribute without the volume label bit 0x08, so the name must not be
  // taken for a label.
  entry[11] = 0x20;
  // The length is exactly four strides. All four blocks count as valid, labelled or not, and no
  // closing entry follows.
  EXPECT_EQ(f.Scan(4 * 3072), 4u);
  // An 11-character label is all 11 name bytes; the attribute byte after them is no part of it.
  EXPECT_EQ(f.view.entries, (std::vector<std::string>{"FLPPY0", "1.????", "ELEVENCHARS", "3.????"}));
  EXPECT_EQ(f.view.countCaption, "Floppy block count:(<4)");
}

// A label is data from the disk: the page's list and identifier field show it escaped, so a
// label holding terminal control or a line feed stays one printable entry.
TEST(ScanFloppyBlocksTest, LabelsReachThePageEscaped) {
  ScanFixture f(2);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, {"FLPPY0", "FLPPY1"});
  // The explicit length covers the 11 bytes of the name field, the two trailing blanks included.
  // The expected text has those blanks dropped.
  const std::string hostile("\x1B]0;X\x07\nAB  ", 11);
  // Only the name bytes of block 1's first root entry change. The attribute byte stays as
  // WriteFloppies left it, so the entry still counts as a label.
  std::copy(hostile.begin(), hostile.end(), f.disk->bytes.begin() + (3072 + 19) * 512);
  f.view.currentBlock = 1;
  // The scan restores the filter's block, so starting at 1 brings the hostile label into the
  // identifier field as well as the list.
  f.filter.currentBlock = 1;
  EXPECT_EQ(f.Scan(2 * 3072), 2u);
  EXPECT_EQ(f.view.entries, (std::vector<std::string>{"FLPPY0", "\\x1B]0;X\\x07\\x0AAB"}));
  EXPECT_EQ(f.view.identifier, "\\x1B]0;X\\x07\\x0AAB");
}

TEST(ScanFloppyBlocksTest, TheBlockToRestoreIsKeptInsideTheList) {
  struct Case {
    std::uint32_t driverBlock;
    std::uint32_t length;
    int selected;
    std::uint32_t current;
  };
  // The block to restore is limited to the last entry: with three entries, blocks 3 and 7 both
  // become 2, even though that is the unformatted one. A length of 3071 gives 3071 / 3072 = 0
  // blocks, so nothing is selected (-1) while the current block becomes 0.
  const Case cases[] = {
      {7, k64MiB, 2, 2},  // three entries: FLPPY0, FLPPY1, No.2:Unformatted
      {3, k64MiB, 2, 2},
      {1, k64MiB, 1, 1},
      {0, k64MiB, 0, 0},
      {4, 3071, -1, 0},  // shorter than one stride: no entry, block 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("driver at " + std::to_string(c.driverBlock) + ", length " + std::to_string(c.length));
    ScanFixture f(3);
    testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(2));
    f.filter.currentBlock = c.driverBlock;
    const std::uint32_t valid = f.Scan(c.length);
    EXPECT_EQ(valid, c.length < 3072 ? 0u : 2u);
    EXPECT_EQ(f.view.selectedEntry, c.selected);
    EXPECT_EQ(f.view.currentBlock, c.current);
    // The filter is told the limited block, not the one it reported, so page and filter agree.
    // This holds for the empty list too, where it is sent to block 0.
    EXPECT_EQ(f.filter.calls.back(), "select physicaldrive1 " + std::to_string(c.current) + " -> 1");
    // A selection of -1 must not reach the index, since the cast would turn it into a huge value.
    EXPECT_EQ(f.view.identifier, c.selected < 0 ? "" : f.view.entries[static_cast<std::size_t>(c.selected)]);
  }
}

TEST(ScanFloppyBlocksTest, EveryBlockValidUpToTheCountGivesNoClosingEntry) {
  ScanFixture f(3);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(3));
  // (3 * 3072 + 100) / 3072 is 3, and the 100 sectors left over make no block. The scan ends by
  // its count here, not by a bad block, so the list holds labels only.
  EXPECT_EQ(f.Scan(3 * 3072 + 100), 3u);
  EXPECT_EQ(f.view.entries, Labels(3));
  EXPECT_EQ(f.view.blockCount, 3u);
}

TEST(ScanFloppyBlocksTest, ABlockCountAbove100IsCut) {
  ScanFixture f(1);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(1));
  // The length has room for 700 blocks, but caption and block count both stop at 100. The disk
  // holds a single stride, so the number of valid blocks is of no interest here.
  f.Scan(700 * 3072);
  EXPECT_EQ(f.view.countCaption, "Floppy block count:(<100)");
  EXPECT_EQ(f.view.blockCount, 100u);
}

TEST(ScanFloppyBlocksTest, WithoutTheFilterTheScanAsksForTheBlockService) {
  ScanFixture f(2);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(2));
  // An old entry shows that the scan empties the list even when it then declines to run.
  f.view.entries = {"OLD"};
  f.view.disk->filterPresent = 0;
  EXPECT_EQ(f.Scan(), 0u);
  EXPECT_TRUE(f.view.entries.empty());
  EXPECT_EQ(f.view.Status(), "Hint：Please first start Disk1 (E:)  block service.");
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_TRUE(f.filter.calls.empty());
  EXPECT_TRUE(f.disk->reads.empty());
  // The service box is left untouched here (nullopt), unlike the scan without a disk, which sets
  // it to false, and a finished scan, which sets it to true.
  EXPECT_EQ(f.view.serviceBox, std::nullopt);
}

TEST(ScanFloppyBlocksTest, WithoutASelectedDiskTheScanAsksForOne) {
  ScanFixture f(1);
  f.view.disk.reset();
  EXPECT_EQ(f.Scan(), 0u);
  EXPECT_EQ(f.view.Status(), "Please select a usb disk.");
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_EQ(f.view.serviceBox, false);
  EXPECT_TRUE(f.filter.calls.empty());
}

TEST(ScanFloppyBlocksTest, AFilterRefusingBlock0EndsTheScanAndKeepsItsBlock) {
  ScanFixture f(2);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(2));
  f.filter.currentBlock = 1;
  // Only block 0 is refused. The scan must put the filter there before it reads, so it ends with
  // no sector read, and both filter and page stay at block 1.
  f.filter.refusedBlocks = {0};
  f.view.currentBlock = 1;
  EXPECT_EQ(f.Scan(), 0u);
  EXPECT_TRUE(f.view.entries.empty());
  EXPECT_EQ(f.view.Status(), "Hint：Get disk.1(E:) information failure(1).");
  EXPECT_EQ(f.filter.calls, (std::vector<std::string>{"query physicaldrive1 -> 1", "select physicaldrive1 0 -> 0"}));
  EXPECT_EQ(f.filter.currentBlock, 1u);
  EXPECT_EQ(f.view.currentBlock, 1u);
  EXPECT_TRUE(f.disk->reads.empty());
}

// A filter that will not take its block back after the scan stays at block 0: the page
// shows block 0 as current, not the block the filter did not take, and says so.
TEST(ScanFloppyBlocksTest, ABlockTheFilterWillNotTakeBackLeavesBlock0ShownAndIsSaid) {
  ScanFixture f(3);
  testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(3));
  f.filter.currentBlock = 2;
  // Block 0 is still accepted, so the scan itself runs to its end; only the select that should
  // restore block 2 fails.
  f.filter.refusedBlocks = {2};
  EXPECT_EQ(f.Scan(), 3u);
  // The disk has exactly three strides, so block 3's boot sector lies past its end. That makes the
  // closing entry "not accessed" instead of "Unformatted".
  EXPECT_EQ(f.view.entries, (std::vector<std::string>{"FLPPY0", "FLPPY1", "FLPPY2", "No.3:not accessed"}));
  EXPECT_EQ(f.filter.calls.back(), "select physicaldrive1 2 -> 0");
  EXPECT_EQ(f.filter.currentBlock, 0u);
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_EQ(f.view.selectedEntry, 0);
  EXPECT_EQ(f.view.identifier, "FLPPY0");
  // The failure is said after the scan's closing text, so it is the status that remains.
  EXPECT_EQ(f.view.Status(), "Goto NO.2 floppy failure!");
}

TEST(ScanFloppyBlocksTest, ADiskThatCannotBeOpenedLeavesTheListEmpty) {
  ScanFixture f(1);
  // No device is registered under this name, so opening it fails. The view's disk carries the same
  // name to match the one given to the scan.
  f.view.disk->deviceName = "physicaldrive7";
  f.filter.currentBlock = 3;
  std::uint32_t valid = 99;
  ScanFloppyBlocks(f.context, "physicaldrive7", 0, k64MiB, valid);
  EXPECT_EQ(valid, 0u);
  EXPECT_TRUE(f.view.entries.empty());
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_EQ(f.filter.calls.back(), "select physicaldrive7 0 -> 1");
  // A disk that cannot be opened still ends as a finished scan, with the usual text for 0 blocks
  // and the service box set.
  EXPECT_EQ(f.view.Status(), ScanDone(0));
  EXPECT_EQ(f.view.serviceBox, true);
}

// Reads are counted from 1: block i's boot sector is read 2i + 1, its root sector 2i + 2.
TEST(ScanFloppyBlocksTest, ReadFailuresEndOrMarkTheBlockWithPositionsKept) {
  struct Case {
    const char* name;
    int failRead;
    std::vector<std::string> entries;
    std::uint32_t valid;
  };
  // For block 2 the boot sector is read 2 * 2 + 1 = 5, and for block 1 the root sector is read 2 *
  // 1 + 2 = 4. A failed boot sector ends the scan and the block is not counted. A failed root
  // sector only marks its entry: the block still counts and the blocks after it keep their
  // numbers.
  const Case cases[] = {
      {"boot sector of block 2", 5, {"FLPPY0", "FLPPY1", "No.2:not accessed"}, 2},
      {"root sector of block 1", 4, {"FLPPY0", "No.1:root not read", "FLPPY2", "FLPPY3"}, 4},
      {"boot sector of block 0", 1, {"No.0:not accessed"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFixture f(4, Faults{.failRead = c.failRead});
    testing::WriteFloppies(*f.disk, 0, FloppyType::Size1440K, Labels(4));
    EXPECT_EQ(f.Scan(4 * 3072), c.valid);
    EXPECT_EQ(f.view.entries, c.entries);
  }
}

// ---------------------------------------------------------------------------------------
// Damaged and foreign sectors.

void PutBe32(std::array<std::uint8_t, 8>& bytes, std::size_t offset, std::uint32_t value) {
  // The highest byte goes first: i = 0 shifts by 24, i = 3 by 0.
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The disk is shared, so a test that keeps its own pointer can look at the recorded reads after
// the device has used it.
SectorDevice Open(std::shared_ptr<MemoryDisk> disk) {
  return SectorDevice(std::make_unique<MemoryBackend>(std::move(disk)), "memory");
}

TEST(JudgeFloppyBlocksTest, BootSectorsThatLieOrPointAwayEndOrMarkTheBlock) {
  struct Case {
    const char* name;
    std::size_t offset;  // into block 1's boot sector
    std::vector<std::uint8_t> bytes;
    std::string entry1;
    // 2 when block 1 ends the scan, 3 when it is only marked and block 2 is judged as well.
    std::uint32_t entries;
  };
  // The values are little-endian: 0x0B3F is 2879 sectors instead of 2880. The root directory
  // starts at reserved sectors + FATs * FAT size. With 255 FATs that is 1 + 255 * 9 = 2296, still
  // below 2880, so the sector is read and holds no label. With 64 reserved sectors it is 64 + 2 *
  // 9 = 82, in the data area. With 65535 reserved sectors or sectors per FAT it falls outside the
  // floppy, so the root is not read.
  const Case cases[] = {
      {"sector count one short", 19, {0x3F, 0x0B}, "No.1:Unformatted", 2},
      {"no boot signature", 510, {0x55, 0x00}, "No.1:Unformatted", 2},
      {"reserved sectors past the floppy", 14, {0xFF, 0xFF}, "No.1:root not read", 3},
      {"255 FATs: still inside the floppy", 16, {0xFF}, "1.????", 3},
      {"FAT size past the floppy", 22, {0xFF, 0xFF}, "No.1:root not read", 3},
      // A root sector inside the floppy but elsewhere: its first byte is the data fill.
      {"root sector in the data area", 14, {0x40, 0x00}, "1.????", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512);
    testing::WriteFloppies(*disk, 0, FloppyType::Size1440K, Labels(3));
    // Patched after the floppies are written, so the rest of block 1's boot sector stays good and
    // the case tests one field alone.
    std::copy(c.bytes.begin(), c.bytes.end(), disk->bytes.begin() + 3072 * 512 + static_cast<std::ptrdiff_t>(c.offset));
    SectorDevice device = Open(disk);
    const BlockListing listing = JudgeFloppyBlocks(device, 0, 3, FloppyType::Size1440K);
    // Fatal on a mismatch, because entries[1] is used next.
    ASSERT_EQ(listing.entries.size(), c.entries);
    EXPECT_EQ(listing.entries[1].text, c.entry1);
    // Positions are in bytes. A 1.44M floppy fills 2880 of its 3072 sectors, so a read in the gaps
    // at 2880 to 3071 or 5952 to 6143 belongs to no floppy.
    for (const std::uint64_t position : disk->reads) {
      EXPECT_TRUE(position / 512 < 2880 || (position / 512 >= 3072 && position / 512 < 3072 + 2880) ||
                  position / 512 >= 6144)
          << "read outside the floppies at sector " << position / 512;
    }
  }
}

// Random disks: blocks that are good floppies, floppies with random BPB fields, random
// bytes, and images cut short, with a block count that claims more than the disk holds.
// The scan never reads past the capacity the disk reports, keeps one entry per block in
// order, and ends at an unformatted or unreadable block.
TEST(JudgeFloppyBlocksTest, RandomDisksAreNeverReadPastTheirEnd) {
  // The fixed seed gives the same sequence from run to run, so the round named in a failure can be
  // repeated.
  std::mt19937 random(20240309);
  for (int round = 0; round < 150; ++round) {
    // Relies on the three floppy types having the values 0 to 2.
    const FloppyType type = static_cast<FloppyType>(random() % 3);
    const std::uint32_t stride = BlockStride(type);
    const std::uint32_t blocks = 1 + random() % 6;
    std::vector<std::string> labels;
    for (std::uint32_t i = 0; i < blocks; ++i) labels.push_back(random() % 4 == 0 ? "" : "B" + std::to_string(i));
    auto full = std::make_shared<MemoryDisk>(std::size_t{blocks} * stride * 512);
    testing::WriteFloppies(*full, 0, type, labels);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      auto boot = std::span(full->bytes).subspan(std::size_t{i} * stride * 512, 512);
      switch (random() % 4) {
        case 0:  // random BPB fields, a valid signature and sector count
          // Bytes 11 to 61 hold the BPB and the fields after it. The signature at 510 is left
          // alone.
          for (std::size_t b = 11; b < 62; ++b) boot[b] = static_cast<std::uint8_t>(random());
          // With the right sector count put back, the block passes as a floppy, and the scan has
          // to work out the root sector from random reserved, FAT count and FAT size fields.
          PutLe16(boot, 19, static_cast<std::uint16_t>(FloppySectorsOfType(type)));
          break;
        case 1:  // random bytes throughout
          for (auto& b : boot) b = static_cast<std::uint8_t>(random());
          break;
        default:
          break;
      }
    }
    // Cut the image anywhere in its last block.
    const std::size_t cut = (std::size_t{blocks - 1} * stride + random() % stride) * 512 + random() % 512;
    auto disk = std::make_shared<MemoryDisk>(cut);
    std::copy_n(full->bytes.begin(), cut, disk->bytes.begin());
    disk->capacityAnswer.emplace();
    // The answer gives the number of the last whole sector, not a count: a cut at 5000 bytes
    // leaves 9 whole sectors and answers 8.
    PutBe32(*disk->capacityAnswer, 0, static_cast<std::uint32_t>(cut / 512 - 1));
    PutBe32(*disk->capacityAnswer, 4, 512);

    SectorDevice device = Open(disk);
    // Two blocks more than were written are asked for, so the count cannot end the scan; the disk
    // has to.
    const BlockListing listing = JudgeFloppyBlocks(device, 0, blocks + 2, type);
    ASSERT_FALSE(listing.entries.empty());
    // The block after the last one starts beyond the cut, so it can add no more than one closing
    // entry.
    EXPECT_LE(listing.entries.size(), std::size_t{blocks} + 1);
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      EXPECT_EQ(listing.entries[i].block, i);
      const bool ends = listing.entries[i].state == BlockState::Unformatted ||
                        listing.entries[i].state == BlockState::NotAccessed;
      // Checked both ways: an ending state may stand only in the last entry, and the last entry
      // must have one.
      EXPECT_EQ(ends, i + 1 == listing.entries.size()) << "round " << round << " entry " << i;
    }
    // The whole sector has to lie before the cut, so reading the partial sector at the end fails
    // too.
    for (const std::uint64_t position : disk->reads) EXPECT_LE(position + 512, cut) << "round " << round;
  }
}

// ---------------------------------------------------------------------------------------

TEST(SelectFloppyBlockTest, MakesTheListedBlockCurrentEverywhere) {
  struct Case {
    const char* name;
    FloppyType type;
    std::uint64_t start;
    std::uint64_t length;
    std::string configure;  // empty: not sent
  };
  // The last three numbers sent are stride, first sector and end sector, the end being start +
  // length: 2048 + 131072 = 133120. Only the low 32 bits of the start are used, so 0x100000800
  // becomes 2048 and its end 2048 + 4096 = 6144. With a length of 0 no layout is sent, yet the
  // selection succeeds.
  const Case cases[] = {
      {"1.44M from sector 0", FloppyType::Size1440K, 0, k64MiB, "configure physicaldrive1 0 3072 0 131072"},
      {"720K from sector 0", FloppyType::Size720K, 0, k64MiB, "configure physicaldrive1 0 2048 0 131072"},
      {"a partition at 2048", FloppyType::Size1440K, 2048, k64MiB, "configure physicaldrive1 0 3072 2048 133120"},
      {"low 32 bits of the start", FloppyType::Size1440K, 0x100000800ull, 4096, "configure physicaldrive1 0 3072 2048 6144"},
      {"an empty partition", FloppyType::Size1440K, 2048, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFixture f(1);
    f.view.disk = testing::ServedDisk(c.length, c.start);
    f.view.floppyType = c.type;
    // The position in the list is the block number, so the entry at index 2 selects block 2.
    f.view.entries = {"FLPPY0", "FLPPY1", "DATA"};
    f.view.selectedEntry = 2;
    EXPECT_TRUE(SelectFloppyBlock(f.context));
    // The block is selected before the layout is sent, and the comparison checks that order.
    std::vector<std::string> calls{"select physicaldrive1 2 -> 1"};
    if (!c.configure.empty()) calls.push_back(c.configure);
    EXPECT_EQ(f.filter.calls, calls);
    EXPECT_EQ(f.view.currentBlock, 2u);
    EXPECT_EQ(f.view.identifier, "DATA");
    EXPECT_EQ(f.restarts, (std::vector<std::string>{"E:"}));
    EXPECT_EQ(f.view.selectedEntry, 2);
  }
}

TEST(SelectFloppyBlockTest, RefusesWithoutChangingAnything) {
  struct Case {
    const char* name;
    bool disk;
    int filterPresent;
    int selected;
    bool refused;
    // Only the last case reaches the filter; the others must be turned down before any call to it.
    std::size_t filterCalls;
  };
  const Case cases[] = {
      {"no disk", false, 1, 1, false, 0},
      {"no block service", true, 0, 1, false, 0},
      {"no list selection", true, 1, -1, false, 0},
      {"the filter refuses", true, 1, 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFixture f(1);
    if (!c.disk) f.view.disk.reset();
    // view.disk is empty in the first case, so it may be used only when the case keeps it.
    if (c.disk) f.view.disk->filterPresent = c.filterPresent;
    f.view.entries = {"FLPPY0", "FLPPY1"};
    f.view.selectedEntry = c.selected;
    f.view.identifier = "KEPT";
    if (c.refused) f.filter.refusedBlocks = {1};
    EXPECT_FALSE(SelectFloppyBlock(f.context));
    EXPECT_EQ(f.filter.calls.size(), c.filterCalls);
    EXPECT_EQ(f.view.currentBlock, 1u);
    EXPECT_EQ(f.view.identifier, "KEPT");
    EXPECT_TRUE(f.restarts.empty());
    EXPECT_EQ(f.view.Status(), c.refused ? "Goto NO.1 floppy failure!" : "") << "only a refusal is said";
  }
}

// The filter takes the block but not the type's layout, so it may show the block at another
// type's stride: the selection fails and says so, the fields following the filter's block.
TEST(SelectFloppyBlockTest, ALayoutTheFilterRefusesFailsTheSelectionAndIsSaid) {
  ScanFixture f(1);
  f.view.entries = {"FLPPY0", "FLPPY1"};
  f.view.selectedEntry = 1;
  f.filter.refuseLayouts = true;
  EXPECT_FALSE(SelectFloppyBlock(f.context));
  // After the refused layout no further call moves the filter off block 1, which is why the page
  // shows block 1 too.
  EXPECT_EQ(f.filter.calls,
            (std::vector<std::string>{"select physicaldrive1 1 -> 1", "configure physicaldrive1 0 3072 0 131072"}));
  EXPECT_EQ(f.view.currentBlock, 1u);
  EXPECT_EQ(f.view.Status(), "Goto NO.1 floppy failure!");
}

}  // namespace
}  // namespace quorvex
