// What the block jobs refuse and how they read the disk's bytes: the base the blocks may
// use, the layout a disk's blocks have, labels as data, identifiers, time stamps, and the
// make job's account of blocks that failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_base.h"
#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "disk/bytes.h"
#include "disk/clock.h"
#include "disk/disk_text.h"
#include "filter/block_filter.h"
#include "tests/blocks/block_fakes.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryDisk;
using testing::RegisteredMemoryDevice;
using testing::kDiskName;

// The fields of a 16-byte MBR partition entry that these tests set; Sector0 leaves the entry's
// other bytes zero.
struct TableEntry {
  std::uint8_t status;
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t length;
};

// Builds a sector 0 from at most four entries: the second starts at 0x1CE, and a fifth would start
// at byte 510, on the signature.
std::vector<std::uint8_t> Sector0(std::vector<TableEntry> entries, bool signature = true) {
  std::vector<std::uint8_t> sector(512, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::span<std::uint8_t> entry = std::span(sector).subspan(0x1BE + 16 * i, 16);
    entry[0] = entries[i].status;
    entry[4] = entries[i].type;
    PutLe32(entry, 8, entries[i].start);
    PutLe32(entry, 12, entries[i].length);
  }
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

TEST(JudgeBlockBaseTest, PartitionTablesTheBlocksWouldCoverAreRefused) {
  constexpr std::uint64_t kDisk = 16384;
  // Sector 0 of a disk that already holds blocks. It must be accepted, or blocks could not be made
  // a second time over the same disk.
  std::vector<std::uint8_t> floppy;
  {
    auto disk = std::make_shared<MemoryDisk>(3072 * 512);
    testing::WriteFloppies(*disk, 0, FloppyType::Size1440K, {"FLPPY0"});
    floppy.assign(disk->bytes.begin(), disk->bytes.begin() + 512);
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sector0;
    // Base and length are in sectors and give the range meant for the blocks.
    std::uint64_t base;
    std::uint64_t length;
    BlockBaseFault fault;
  };
  // The range may end exactly at the disk's end: 2048 + 14336 = 16384 passes, while 2048 + 40000
  // does not. The hybrid case has its 0xEE in the second entry, so a check of the first entry
  // alone would miss it. A status of 0x37 is neither 0x00 nor 0x80, so that sector is not taken
  // for a table at all.
  const Case cases[] = {
      {"an empty disk", std::vector<std::uint8_t>(512, 0), 0, kDisk, BlockBaseFault::None},
      {"blocks made from sector 0", floppy, 0, kDisk, BlockBaseFault::None},
      {"an MBR with its first partition on the disk", Sector0({{0x80, 0x0E, 2048, 14336}}), 2048, 14336,
       BlockBaseFault::None},
      {"boot code with a signature and no table", Sector0({}), 0, kDisk, BlockBaseFault::None},
      {"a protective MBR", Sector0({{0x00, 0xEE, 1, 0xFFFFFFFF}}), 0, kDisk, BlockBaseFault::GuidPartitionTable},
      {"a hybrid MBR", Sector0({{0x00, 0x0C, 2048, 4096}, {0x00, 0xEE, 1, 2047}}), 2048, 4096,
       BlockBaseFault::GuidPartitionTable},
      {"an MBR partition past the end", Sector0({{0x00, 0x0E, 2048, 40000}}), 0, kDisk,
       BlockBaseFault::FirstPartitionOffDisk},
      {"an MBR partition from sector 0", Sector0({{0x00, 0x0E, 0, 4096}}), 0, kDisk,
       BlockBaseFault::FirstPartitionOffDisk},
      {"an MBR with its first entry empty", Sector0({{0, 0, 0, 0}, {0x00, 0x0E, 2048, 4096}}), 0, kDisk,
       BlockBaseFault::FirstPartitionOffDisk},
      {"a platform partition past the end", std::vector<std::uint8_t>(512, 0), 2048, kDisk,
       BlockBaseFault::FirstPartitionOffDisk},
      {"status bytes no table has", Sector0({{0x37, 0x0E, 0, 0}}), 0, kDisk, BlockBaseFault::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeBlockBase(c.sector0, kDisk, c.base, c.length), c.fault);
  }
  // No fault means no text, so the result may be dereferenced only for a fault that refuses.
  EXPECT_EQ(BlockBaseRefusalText(BlockBaseFault::None), std::nullopt);
  EXPECT_EQ(TextIn(*BlockBaseRefusalText(BlockBaseFault::GuidPartitionTable), kEnglish),
            "Floppy blocks need a disk with no partition table or an MBR one; this disk has a GUID partition table.");
}

TEST(ReadLayoutTypeTest, BlockZeroOrElseBlockOneTellsTheLayout) {
  struct Case {
    const char* name;
    FloppyType madeType;
    std::vector<int> damaged;  // blocks whose boot sector is zeroed
    FloppyType layout;
  };
  // In the case with blocks 0 and 1 damaged, block 2 is still whole, yet no layout is reported:
  // the search stops after block 1.
  const Case cases[] = {
      {"720K blocks", FloppyType::Size720K, {}, FloppyType::Size720K},
      {"1.2M blocks", FloppyType::Size1200K, {}, FloppyType::Size1200K},
      {"1.44M blocks, block 0 damaged", FloppyType::Size1440K, {0}, FloppyType::Size1440K},
      {"720K blocks, block 0 damaged", FloppyType::Size720K, {0}, FloppyType::Size720K},
      {"blocks 0 and 1 damaged", FloppyType::Size1440K, {0, 1}, kNoFloppyType},
      {"no blocks", kNoFloppyType, {}, kNoFloppyType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(4 * 3072 * 512);
    if (c.madeType != kNoFloppyType) testing::WriteFloppies(*disk, 0, c.madeType, {"A", "B", "C"});
    for (const int k : c.damaged) {
      // Block k's boot sector is k strides into the disk; for 1.44M blocks, block 1 is at 3072 *
      // 512 = byte 1572864. The stride comes from the type made, so damaged must stay empty when
      // there is none.
      std::fill_n(disk->bytes.begin() + static_cast<std::ptrdiff_t>(k) * BlockStride(c.madeType) * 512, 512, 0);
    }
    SectorDevice device(std::make_unique<testing::MemoryBackend>(disk), "memory");
    EXPECT_EQ(ReadLayoutType(device, 0), c.layout);
  }
  // The two arguments are not interchangeable: no type in second place agrees with anything known,
  // but no type in first place is Unknown.
  EXPECT_EQ(ConfirmLayoutType(FloppyType::Size1440K, kNoFloppyType), TypeCheck::Agrees);
  EXPECT_EQ(ConfirmLayoutType(FloppyType::Size1440K, FloppyType::Size1440K), TypeCheck::Agrees);
  EXPECT_EQ(ConfirmLayoutType(FloppyType::Size1440K, FloppyType::Size720K), TypeCheck::Disagrees);
  EXPECT_EQ(ConfirmLayoutType(kNoFloppyType, FloppyType::Size720K), TypeCheck::Unknown);
}

TEST(LabelTextTest, ANameIsElevenBytesShownEscaped) {
  struct Case {
    const char* name;
    std::string entry;  // the first 12 bytes: name and attribute
    std::string label;
    std::string shown;
  };
  // The zero-padded entry gives its length, 12, because a plain literal would end at the first
  // zero byte. Trailing padding is dropped, but a line feed inside the name stays in the label and
  // is escaped only for showing. A backslash is escaped too, so a name that spells out \x1B cannot
  // be mistaken for a real escape byte.
  const Case cases[] = {
      {"zero padded, as the program writes it", std::string("FLPPY0\0\0\0\0\0\x08", 12), "FLPPY0", "FLPPY0"},
      {"blank padded, as other tools write it", "MYDISK     \x08", "MYDISK", "MYDISK"},
      {"eleven characters", "ELEVENCHARS\x08", "ELEVENCHARS", "ELEVENCHARS"},
      {"renamed, bytes 8 to 10 kept", "ABCDEFGHLD1\x08", "ABCDEFGHLD1", "ABCDEFGHLD1"},
      {"terminal control", "\x1B[2J\nAB    \x08", "\x1B[2J\nAB", "\\x1B[2J\\x0AAB"},
      {"deleted, high bytes", "\xE5OLD\xC4      \x08", "\xE5OLD\xC4", "\\xE5OLD\\xC4"},
      {"a backslash", "A\\B        \x08", "A\\B", "A\\x5CB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes after the attribute are the letter A, so a reader that ran on past the eleven name
    // bytes would show it in the label.
    std::vector<std::uint8_t> entry(32, 0x41);
    std::copy(c.entry.begin(), c.entry.end(), entry.begin());
    EXPECT_EQ(LabelEntryText(entry), c.label);
    EXPECT_EQ(EscapeDiskText(LabelEntryText(entry)), c.shown);
  }
}

TEST(IdentifierTest, WhatMayNameABlock) {
  struct Case {
    std::string text;
    IdentifierFault fault;
    bool reusable;  // as an old label, by a format that is given no identifier
  };
  // Eight characters are the limit: EIGHTCHR passes and NINECHARS does not. A text of blanks only
  // counts as a leading blank, not as empty. The eleven-byte label that a rename can leave is too
  // long to be used again as an identifier.
  const Case cases[] = {
      {"FLPPY0", IdentifierFault::None, true},
      {"A/B", IdentifierFault::None, true},
      {"EIGHTCHR", IdentifierFault::None, true},
      {"", IdentifierFault::Empty, false},
      {" LEAD", IdentifierFault::LeadingBlank, false},
      {"   ", IdentifierFault::LeadingBlank, false},
      {"\xE5OLD", IdentifierFault::NotPrintable, false},
      {"A\x1B[m", IdentifierFault::NotPrintable, false},
      {"NINECHARS", IdentifierFault::TooLong, false},
      {"ABCDEFGHLD1", IdentifierFault::TooLong, false},
  };
  for (const Case& c : cases) {
    // The text is escaped because some cases hold control bytes that would otherwise reach the
    // terminal with a failure message.
    SCOPED_TRACE(EscapeDiskText(c.text));
    EXPECT_EQ(CheckIdentifier(c.text), c.fault);
    EXPECT_EQ(ReusableIdentifier(c.text).has_value(), c.reusable);
  }
}

TEST(FatStampTest, ClocksOutsideTheFieldsAreClampedNotWrapped) {
  struct Case {
    LocalTime time;
    std::uint16_t time16;
    std::uint16_t date16;
  };
  // Time packs hours * 2048 + minutes * 32 + seconds / 2, so 14:30:20 is 28672 + 960 + 10 = 29642.
  // Date packs years since 1980 * 512 + month * 32 + day. A clock before 1980 becomes the first
  // moment of 1980, its time of day included, and one past 2107 becomes 2107-12-31 23:59:58, the
  // last moment the fields can hold.
  const Case cases[] = {
      {{2024, 3, 9, 14, 30, 20}, 14 * 2048 + 30 * 32 + 10, (2024 - 1980) * 512 + 3 * 32 + 9},
      {{1980, 1, 1, 0, 0, 0}, 0x0000, 0x0021},
      {{1979, 12, 31, 23, 59, 59}, 0x0000, 0x0021},  // would wrap to 2107
      {{1970, 1, 1, 0, 0, 0}, 0x0000, 0x0021},
      {{2108, 1, 1, 0, 0, 0}, 0xBF7D, 0xFF9F},  // would wrap to 1980
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.year);
    EXPECT_EQ(FatStampTime(c.time), c.time16);
    EXPECT_EQ(FatStampDate(c.time), c.date16);
  }
}

// Each failed block is counted and reported as failed; the others are made all the same.
TEST(MakeFloppyBlocksTest, FailedBlocksAreCountedAndTheRestAreMade) {
  // Runs one make of three blocks with the given faults. The registration lasts only for this
  // call, so each run can register its own disk under the same name.
  const auto make = [](Faults faults, std::shared_ptr<MemoryDisk> disk, std::vector<std::string>& status,
                       MakeReport& report) {
    RegisteredMemoryDevice registration(kDiskName, disk, faults);
    NoBlockFilter filter;
    std::uint32_t count = 3;
    const int result = MakeFloppyBlocks(
        filter, kDiskName, 0, 0, count, 1, {FloppyType::Size1440K, "", {}},
        [&status](const std::string& text) { status.push_back(text); }, FixedClock(testing::kJobTime), &report);
    // A failed block does not lower the count; the failure shows in the result and in the report.
    // Only a refused job sets it to 0, as the partition table test below checks.
    EXPECT_EQ(count, 3u);
    return result;
  };
  // The writes one block takes, from a run without faults.
  std::size_t perBlock = 0;
  {
    // The 0x5A fill matters: no sector looks like a floppy's boot sector, so the make has nothing
    // to zero first and its writes divide evenly by three.
    auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, 0x5A);
    std::vector<std::string> status;
    MakeReport report;
    ASSERT_EQ(make({}, disk, status, report), 1);
    // A fresh disk has no boot sectors to zero: each block's body, then at the end its boot sector.
    perBlock = disk->writes.size() / 3;
    // The boot sector is one of these writes, so a body needs at least one more for the write
    // numbers below to hold.
    ASSERT_GT(perBlock, 1u);
  }
  // Each block's body is its writes but one; the three boot sectors come after all bodies.
  const std::size_t body = perBlock - 1;
  // The number of boot sectors zeroed before the first body; on a disk without old floppies there
  // are none.
  constexpr std::size_t retired = 0;
  struct Case {
    const char* name;
    int block;          // the block whose write fails
    // If a body took 4 writes, block 1 would start at write 5, block 2 at write 9, and the three
    // boot sectors would be writes 13, 14 and 15.
    std::size_t write;  // which write of the make, from 1
    std::vector<bool> bootSectors;  // blocks 0, 1, 2 with a floppy boot sector afterwards
  };
  // The boot sectors go down last, behind a flush: a block that failed anywhere has none.
  const Case cases[] = {
      {"block 0's first write", 0, retired + 1, {false, true, true}},
      {"block 0's second write", 0, retired + 2, {false, true, true}},
      {"block 1's first write", 1, retired + body + 1, {true, false, true}},
      {"block 2's first write", 2, retired + 2 * body + 1, {true, true, false}},
      {"block 0's boot sector", 0, retired + 3 * body + 1, {false, true, true}},
      {"block 2's boot sector, the last write", 2, retired + 3 * body + 3, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh disk for each case, so no boot sector from an earlier case can make a failed block
    // look made.
    auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, 0x5A);
    std::vector<std::string> status;
    MakeReport report;
    EXPECT_EQ(make(Faults{.failWrite = static_cast<int>(c.write)}, disk, status, report), 0);
    EXPECT_EQ(report.failed, 1u);
    // A body that failed says so at once; a boot sector that failed at the end, then.
    const bool atTheEnd = c.write > retired + 3 * body;
    // Each block reports two lines, six in all. A boot sector that fails at the end adds a
    // seventh, because that block's "completed" line has already gone out.
    ASSERT_EQ(status.size(), atTheEnd ? 7u : 6u);
    for (int k = 0; k < 3; ++k) {
      // Block k's outcome is the second of its two lines, at index 1, 3 or 5.
      EXPECT_EQ(status[static_cast<std::size_t>(2 * k + 1)],
                "Floppy" + std::to_string(k) +
                    (k == c.block && !atTheEnd ? " format failed." : " format is completed."));
      // Looks at the disk itself, not the messages: 3072 sectors is the stride of 1.44M blocks.
      EXPECT_EQ(IsValidBlockBootSector(disk->Sector(static_cast<std::uint64_t>(k) * 3072), FloppyType::Size1440K),
                c.bootSectors[static_cast<std::size_t>(k)])
          << "block " << k;
    }
    if (atTheEnd) {
      EXPECT_EQ(status.back(), "Floppy" + std::to_string(c.block) + " format failed.");
    }
  }
}

// Blocks made over old floppies: every old boot sector is gone, behind one flush, before
// the first new body lands, so a make cut off part-way leaves no old boot sector over a
// new body.
TEST(MakeFloppyBlocksTest, OldFloppiesStopBeingFloppiesBeforeAnyNewByteLands) {
  auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, 0x5A);
  RegisteredMemoryDevice registration(kDiskName, disk);
  NoBlockFilter filter;
  std::uint32_t count = 3;
  ASSERT_EQ(MakeFloppyBlocks(filter, kDiskName, 0, 0, count, 1, {FloppyType::Size1440K, "", {}}, {},
                             FixedClock(testing::kJobTime)),
            1);
  // Forgets the writes of the first make, so that index 0 below is the first write of the second
  // one.
  disk->writes.clear();
  const int flushesBefore = disk->flushes;
  // The job takes the count by reference and may change it, so it is set again before each make.
  count = 3;
  ASSERT_EQ(MakeFloppyBlocks(filter, kDiskName, 0, 0, count, 1, {FloppyType::Size1440K, "", {}}, {},
                             FixedClock(testing::kJobTime)),
            1);
  // At least three writes of zeros, one body write for each block, and three boot sectors.
  ASSERT_GE(disk->writes.size(), 9u);
  // The first three writes must be one sector each, at the start of blocks 0, 1 and 2 in turn; a
  // body write among them would mean an old boot sector still stood over new contents.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(disk->writes[k].bytes, 512u) << "retiring block " << k;
    EXPECT_EQ(disk->writes[k].position, k * 3072 * 512);
  }
  EXPECT_EQ(disk->flushes - flushesBefore, 3) << "after retiring, after the bodies, and the close";

  // Zeros that do not go down keep that block from being made; the others are.
  auto again = std::make_shared<MemoryDisk>(*disk);
  // Zeroing goes in block order, so the second write is block 1's. The other name keeps this disk
  // apart from the first one, which is still registered.
  RegisteredMemoryDevice failing("physicaldrive2", again, Faults{.failWrite = 2});
  count = 3;
  MakeReport report;
  EXPECT_EQ(MakeFloppyBlocks(filter, "physicaldrive2", 0, 0, count, 1, {FloppyType::Size1440K, "", {}}, {},
                             FixedClock(testing::kJobTime), &report),
            0);
  EXPECT_EQ(report.failed, 1u);
  // All three look valid, for different reasons: blocks 0 and 2 were made anew, while block 1
  // still has its old boot sector and the body that belongs to it.
  EXPECT_TRUE(IsValidBlockBootSector(again->Sector(0), FloppyType::Size1440K));
  EXPECT_TRUE(IsValidBlockBootSector(again->Sector(3072), FloppyType::Size1440K)) << "block 1 was left as it was";
  EXPECT_TRUE(IsValidBlockBootSector(again->Sector(2 * 3072), FloppyType::Size1440K));
}

// A disk whose table the blocks would cover is refused before the first write.
TEST(MakeFloppyBlocksTest, APartitionTableAtTheBaseIsNeverWrittenOver) {
  auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, 0x5A);
  const std::vector<std::uint8_t> protective = Sector0({{0x00, 0xEE, 1, 0xFFFFFFFF}});
  std::copy(protective.begin(), protective.end(), disk->bytes.begin());
  RegisteredMemoryDevice registration(kDiskName, disk);
  testing::RecordingFilter filter;
  // A current block other than 0, so that giving it back after the refusal shows in the recorded
  // calls.
  filter.currentBlock = 2;
  std::uint32_t count = 3;
  MakeReport report;
  // Taken after the table is in place, so the comparison covers the table as well as the rest of
  // the disk.
  const std::vector<std::uint8_t> before = disk->bytes;
  // The last argument is the disk's length in sectors, 3 * 3072 = 9216, here exactly the room the
  // three blocks need.
  EXPECT_EQ(MakeFloppyBlocks(filter, kDiskName, 0, 0, count, 1, {FloppyType::Size1440K, "", {}}, {},
                             FixedClock(testing::kJobTime), &report, 3 * 3072),
            0);
  // A refusal has its own field in the report, apart from the count of failed blocks, and gives
  // the reason.
  EXPECT_EQ(report.refused, BlockBaseFault::GuidPartitionTable);
  EXPECT_TRUE(disk->writes.empty());
  EXPECT_EQ(disk->bytes, before);
  // Nothing was made, so the caller's count drops from 3 to 0.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(filter.calls.back(), "select physicaldrive1 2 -> 1") << "the current block is given back";
}

}  // namespace
}  // namespace quorvex
