// Block layout and block making: strides, counts, where each block's floppy lands, what
// the filter is told around the writes, and the texts each block reports.
#include "blocks/block_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "disk/bytes.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"
#include "platform/image/image_backend.h"
#include "tests/blocks/block_fakes.h"
#include "tests/blocks/block_oracles.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryDisk;
using testing::RecordingFilter;
using testing::RegisteredMemoryDevice;
using testing::kDiskName;

// Disks are filled with this byte before a make, so any sector the make touched shows up, even one
// written as zeros. A disk that started as zeros would hide such a write.
constexpr std::uint8_t kMarker = 0x5A;

// Each block gives two texts in order, one before its writes and one after, so count blocks give 2
// x count texts and a count of 0 gives an empty list. The numbers run from first: ProgressTexts(7,
// 1) names block 7 only.
std::vector<std::string> ProgressTexts(std::uint32_t first, std::uint32_t count) {
  std::vector<std::string> texts;
  for (std::uint32_t k = first; k < first + count; ++k) {
    texts.push_back("***Begin formatting floppy block " + std::to_string(k) + ",please wait...");
    texts.push_back("Floppy" + std::to_string(k) + " format is completed.");
  }
  return texts;
}

// Sectors first..last hold `value` throughout.
bool SectorsHold(const MemoryDisk& disk, std::uint64_t first, std::uint64_t last, std::uint8_t value) {
  // Both ends are included, hence last + 1 for the end iterator: sectors 0 to 0 cover bytes 0 to
  // 511. The caller must keep last inside the disk. When first is last + 1 the range is empty and
  // the check passes.
  return std::all_of(disk.bytes.begin() + static_cast<std::ptrdiff_t>(first * 512),
                     disk.bytes.begin() + static_cast<std::ptrdiff_t>((last + 1) * 512),
                     [value](std::uint8_t b) { return b == value; });
}

// Reads only the first 32-byte entry of the root directory. Byte 11 of a FAT directory entry holds
// its attributes and 0x08 marks a volume label. Anything else there gives "(none)", so a failed
// comparison shows that the label is missing rather than printing stray bytes.
std::string LabelAt(const MemoryDisk& disk, std::uint64_t rootSector) {
  const auto entry = disk.Sector(rootSector);
  return entry[11] == 0x08 ? LabelEntryText(entry) : "(none)";
}

// Runs MakeFloppyBlocks on a registered memory disk and keeps what it reported.
struct MakeRun {
  // Texts are appended and never cleared, so a test that compares the whole list needs a fresh
  // MakeRun for each call of Run.
  std::vector<std::string> status;
  // Goes in as the number of blocks wanted and comes back as what the make set it to: 150 becomes
  // 100, and a refused job leaves 0.
  std::uint32_t count = 0;
  // Starts at neither 0 nor 1, the two results the tests expect, so a run that never took place
  // cannot pass for a failed or a successful one.
  int result = -1;
  MakeReport report;
  std::uint64_t diskSectors = 0;  // what the drive record says; 0 when unknown

  // The outcome is left in the fields, not returned. With makeAll 1 the blocks lie from base on,
  // numbered from first; with 0 a single block is written at the start of what the device shows.
  // The clock is fixed so that what gets written does not depend on when the test runs.
  void Run(BlockFilter& filter, std::uint32_t base, std::uint32_t first, std::uint32_t wanted, int makeAll,
           const BlockJobSettings& settings, std::string_view deviceName = kDiskName) {
    count = wanted;
    result = MakeFloppyBlocks(filter, deviceName, base, first, count, makeAll, settings,
                              [this](const std::string& text) { status.push_back(text); },
                              FixedClock(testing::kJobTime), &report, diskSectors);
  }
};

// ---------------------------------------------------------------------------------------

TEST(BlockArithmeticTest, StrideByTypeListEntry) {
  // Entries past the list, and no selection, are no type and take the larger stride.
  const std::pair<int, std::uint32_t> cases[] = {{-1, 3072}, {0, 2048}, {1, 3072}, {2, 3072}, {3, 3072}, {99, 3072}};
  for (const auto& [entry, stride] : cases) {
    EXPECT_EQ(BlockStride(FloppyTypeAtEntry(entry)), stride) << "entry " << entry;
  }
  for (const int entry : {-1, 3, 99}) EXPECT_EQ(FloppyTypeAtEntry(entry), kNoFloppyType) << "entry " << entry;
  // The round trip from type to list entry and back must give the same type, which ties the two
  // conversions together without writing the entry numbers out again.
  for (const FloppyType type : {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K}) {
    EXPECT_EQ(FloppyTypeAtEntry(EntryOfFloppyType(type)), type);
    EXPECT_EQ(*KnownFloppyType(type), type);
  }
  EXPECT_FALSE(KnownFloppyType(kNoFloppyType));
}

// The expected count is the smallest of the wanted count, the whole strides in the length, and
// 100. For 131072 sectors and a stride of 3072 that is 42, since 42 x 3072 = 129024 and a 43rd
// block would end at 132096.
TEST(BlockArithmeticTest, JobCountIsCutToWholeStridesThenTo100) {
  struct Case {
    std::uint32_t wanted;
    // In sectors, and 64 bits wide: the 4 TiB case has 2^33 sectors, which cut to 32 bits would be
    // 0 and give no blocks where 99 are expected.
    std::uint64_t length;
    std::uint32_t stride;
    std::uint32_t count;
  };
  const Case cases[] = {
      {150, 120 * 2048, 2048, 100},           // room for 120: the 100 limit
      {150, 131072, 2048, 64},                // 64 MiB of 720K blocks
      {150, 131072, 3072, 42},                // 64 MiB of 1.44M blocks
      {10, 131072, 3072, 10},                 // fewer wanted than fit
      {0, 131072, 3072, 0},
      {5, 3071, 3072, 0},                     // shorter than one stride
      {64, 64 * 2048 + 2047, 2048, 64},       // a partial stride does not count
      {99, std::uint64_t{1} << 33, 3072, 99}, // a 4 TiB partition: 64-bit length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockCountForJob(c.wanted, c.length, c.stride), c.count)
        << c.wanted << " wanted, length " << c.length << ", stride " << c.stride;
  }
}

TEST(BlockArithmeticTest, StartSectorsStayWithin32Bits) {
  EXPECT_EQ(BlockStartSector(0, 41, 3072), 41u * 3072);
  EXPECT_EQ(BlockStartSector(2048, 2, 2048), 6144u);
  // The stride 3072 is 0xC00, so block 1 still starts within 32 bits at 0xFFFFFC00. Block 2 would
  // start at 0x100000800, and the answer is then no value instead of a wrapped sector near the
  // start of the disk.
  EXPECT_EQ(BlockStartSector(0xFFFFF000u, 1, 3072), 0xFFFFFC00u);
  EXPECT_EQ(BlockStartSector(0xFFFFF000u, 2, 3072), std::nullopt);
  EXPECT_EQ(DefaultBlockIdentifier(0), "FLPPY0");
  EXPECT_EQ(DefaultBlockIdentifier(99), "FLPPY99");
}

// A 64 MiB disk whose first partition starts at 0, made full through the job's count rule.
struct DiskCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  FloppyType type;
  // How many whole strides 131072 sectors hold: 64 of 2048, or 42 of 3072 with 2048 sectors left
  // over.
  std::uint32_t blocks;
  std::uint32_t stride;
  std::uint32_t floppySectors;
  // Sectors from a block's start to its root directory, past the boot sector and two FATs: 1 + 2 x
  // 9 = 19 for 1.44M, 1 + 2 x 7 = 15 for 1.2M and 1 + 2 x 3 = 7 for 720K.
  std::uint32_t rootOffset;
};

class SixtyFourMebibyteLayoutTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(SixtyFourMebibyteLayoutTest, BlocksLieOneStrideApartWithTheirLabels) {
  const DiskCase& c = GetParam();
  constexpr std::uint64_t kSectors = 131072;
  auto disk = std::make_shared<MemoryDisk>(kSectors * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  RecordingFilter filter;
  // A block other than 0, so that giving the old selection back can be told from leaving the
  // filter at block 0.
  filter.currentBlock = 5;

  MakeRun run;
  // The wanted 150 is cut to the disk before the make sees it. The identifier must have no effect
  // when all blocks are made: each label checked below is FLPPY and the block's number.
  run.Run(filter, 0, 0, BlockCountForJob(150, kSectors, BlockStride(c.type)), 1, {c.type, "IGNORED", {}});
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.count, c.blocks);
  // The order matters: the current block has to be asked for before block 0 is selected, or there
  // would be nothing to go back to after the writes.
  EXPECT_EQ(filter.calls, (std::vector<std::string>{"query physicaldrive1 -> 5", "select physicaldrive1 0 -> 1",
                                                    "select physicaldrive1 5 -> 1"}));
  EXPECT_EQ(run.status, ProgressTexts(0, c.blocks));

  // For block 1 of the 1.44M type, start is 3072, the label is read at sector 3091, and sectors
  // 5951 to 6143 must still hold the marker.
  for (std::uint32_t i = 0; i < c.blocks; ++i) {
    const std::uint64_t start = std::uint64_t{i} * c.stride;
    EXPECT_TRUE(IsValidBlockBootSector(disk->Sector(start), c.type)) << "block " << i;
    EXPECT_EQ(LabelAt(*disk, start + c.rootOffset), "FLPPY" + std::to_string(i)) << "block " << i;
    // The floppy's last sector and the rest of the stride are never written.
    EXPECT_TRUE(SectorsHold(*disk, start + c.floppySectors - 1, start + c.stride - 1, kMarker)) << "block " << i;
  }
  // The tail behind the last block. For the 3072 strides it is sectors 129024 to 131071; for 720K
  // the 64 blocks fill the disk, so the range is empty and the check holds trivially.
  EXPECT_TRUE(SectorsHold(*disk, std::uint64_t{c.blocks} * c.stride, kSectors - 1, kMarker));
  EXPECT_GE(disk->flushes, 1);
}

INSTANTIATE_TEST_SUITE_P(Types, SixtyFourMebibyteLayoutTest,
                         ::testing::Values(DiskCase{"Type720K", FloppyType::Size720K, 64, 2048, 1440, 7},
                                           DiskCase{"Type1200K", FloppyType::Size1200K, 42, 3072, 2400, 15},
                                           DiskCase{"Type1440K", FloppyType::Size1440K, 42, 3072, 2880, 19}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here 150 goes straight to the make, without BlockCountForJob, on an image with room for 120
// blocks. The cut to 100 must therefore come from the make itself and not from the disk's size.
TEST(MakeFloppyBlocksTest, ACountOf150MakesBlocks0To99) {
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  constexpr std::uint64_t kSectors = 120 * 2048;
  ASSERT_EQ(CreateSparseImage(image, kSectors * 512), 0);
  const SectorDeviceRegistration registered = RegisterImageDevice(kDiskName, image);
  NoBlockFilter filter;

  MakeRun run;
  run.Run(filter, 0, 0, 150, 1, {FloppyType::Size720K, "", {}});
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.count, 100u);
  EXPECT_EQ(run.status.size(), 200u);
  EXPECT_EQ(run.status.back(), "Floppy99 format is completed.");

  // Reads the image file directly, so the checks see what reached the file and not what the device
  // would answer.
  const auto sector = [&](std::uint64_t s) { return testing::ReadFileSectors(image, s); };
  EXPECT_EQ(LabelEntryText(sector(99 * 2048 + 7)), "FLPPY99");
  EXPECT_TRUE(IsValidBlockBootSector(sector(99 * 2048), FloppyType::Size720K));
  // Where block 100 would start. The image was created sparse and reads as zeros where nothing was
  // written, so zeros take the marker's place here.
  const std::vector<std::uint8_t> past = sector(100 * 2048);
  EXPECT_TRUE(std::all_of(past.begin(), past.end(), [](auto b) { return b == 0; }));
}

// The disk has room for four blocks, so the count alone is the reason that nothing is written.
TEST(MakeFloppyBlocksTest, ACountOf0WritesNothingAndSucceeds) {
  auto disk = std::make_shared<MemoryDisk>(4 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  RecordingFilter filter;
  MakeRun run;
  run.Run(filter, 0, 0, 0, 1, {FloppyType::Size1440K, "", {}});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.count, 0u);
  EXPECT_TRUE(run.status.empty());
  EXPECT_TRUE(disk->writes.empty());
  EXPECT_EQ(filter.calls.size(), 3u);  // the filter is still held at block 0 and returned
}

// The boot settings ask for bootable blocks but name no DOS version. The result, the count and the
// texts are the same as for a real make, so only the disk's list of writes tells the two apart.
TEST(MakeFloppyBlocksTest, BootableWithoutADosVersionWritesNothingYetReportsEachBlock) {
  auto disk = std::make_shared<MemoryDisk>(4 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  NoBlockFilter filter;
  MakeRun run;
  run.Run(filter, 0, 0, 3, 1, {FloppyType::Size1440K, "", {true, std::nullopt}});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.count, 3u);
  EXPECT_EQ(run.status, ProgressTexts(0, 3));
  EXPECT_TRUE(disk->writes.empty());
}

// As with the missing DOS version, the empty list of writes is what distinguishes this run from a
// real make.
TEST(MakeFloppyBlocksTest, NoFloppyTypeWritesNothingYetReportsEachBlock) {
  auto disk = std::make_shared<MemoryDisk>(4 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  NoBlockFilter filter;
  MakeRun run;
  run.Run(filter, 0, 0, 2, 1, {kNoFloppyType, "", {}});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.status, ProgressTexts(0, 2));
  EXPECT_TRUE(disk->writes.empty());
}

TEST(MakeFloppyBlocksTest, FormattingTheCurrentBlockWritesAtSector0WithTheTypedIdentifier) {
  auto disk = std::make_shared<MemoryDisk>(4 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  RecordingFilter filter;
  MakeRun run;
  // With makeAll 0 the number 7 appears only in the texts. The floppy goes to sector 0 of what the
  // device shows; 7 x 3072 = 21504 would lie beyond this disk's 12288 sectors.
  run.Run(filter, 0, 7, 1, 0, {FloppyType::Size1440K, "ABCDEFGHIJKL", {}});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.count, 1u);
  EXPECT_EQ(run.status, ProgressTexts(7, 1));
  EXPECT_TRUE(filter.calls.empty());  // the filter keeps the current block selected
  EXPECT_TRUE(IsValidBlockBootSector(disk->Sector(0), FloppyType::Size1440K));
  EXPECT_EQ(LabelAt(*disk, 19), "ABCDEFGHIJ");  // at most 10 characters are used
  // From the floppy's own last sector, 2879, to the end of the disk: formatting one block must not
  // reach into the three strides behind it.
  EXPECT_TRUE(SectorsHold(*disk, 2879, 4 * 3072 - 1, kMarker));
}

// Block k starts at 2048 + k x 2048, so the labels are at sectors 2055 and 4103. The sectors
// before the base must stay as they were, since on a partitioned disk they hold the partition
// table.
TEST(MakeFloppyBlocksTest, BlocksStartAtTheBlockBase) {
  auto disk = std::make_shared<MemoryDisk>((2048 + 2 * 2048) * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  NoBlockFilter filter;
  MakeRun run;
  run.Run(filter, 2048, 0, 2, 1, {FloppyType::Size720K, "", {}});
  ASSERT_EQ(run.result, 1);
  EXPECT_TRUE(SectorsHold(*disk, 0, 2047, kMarker));
  EXPECT_EQ(LabelAt(*disk, 2048 + 7), "FLPPY0");
  EXPECT_EQ(LabelAt(*disk, 4096 + 7), "FLPPY1");
}

TEST(MakeFloppyBlocksTest, A144MBlockTracesItsStartSectorInHex) {
  auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  NoBlockFilter filter;
  std::vector<std::string> lines;
  {
    // Each line is copied into a string because the view is only good during the call. The inner
    // scope ends the capture before the lines are examined.
    ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
    MakeRun run;
    run.Run(filter, 0, 0, 3, 1, {FloppyType::Size1440K, "", {}});
  }
  std::vector<std::string> starts;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(starts),
               [](const std::string& line) { return line.starts_with("Format_144M_DBRStartSectNum:"); });
  // Starts 0, 3072 and 6144, written in lower-case hex without a prefix: 3072 is c00 and 6144 is
  // 1800.
  EXPECT_EQ(starts, (std::vector<std::string>{"Format_144M_DBRStartSectNum:0", "Format_144M_DBRStartSectNum:c00",
                                              "Format_144M_DBRStartSectNum:1800"}));
}

TEST(MakeFloppyBlocksTest, AFailedOpenTouchesNothing) {
  RecordingFilter filter;
  MakeRun run;
  // No device is registered under this name. The count keeps the wanted 5, unlike a refused job,
  // which sets it to 0, so a caller has to look at the result first. The empty call list shows
  // that the disk is opened before the filter is asked anything.
  run.Run(filter, 0, 0, 5, 1, {FloppyType::Size1440K, "", {}}, "physicaldrive9");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.count, 5u);
  EXPECT_TRUE(filter.calls.empty());
  EXPECT_TRUE(run.status.empty());
}

// A failed block fails the job, is reported as failed, and the job goes on with the next.
TEST(MakeFloppyBlocksTest, AWriterFailingPartWayFailsItsBlockAndTheJobGoesOn) {
  auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk, Faults{.failWrite = 1});
  NoBlockFilter filter;
  MakeRun run;
  run.Run(filter, 0, 0, 2, 1, {FloppyType::Size1440K, "", {}});
  // One failed block is enough for a result of 0, even though the block after it succeeded;
  // report.failed says how many failed.
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.report.failed, 1u);
  EXPECT_EQ(run.status, (std::vector<std::string>{"***Begin formatting floppy block 0,please wait...",
                                                  "Floppy0 format failed.",
                                                  "***Begin formatting floppy block 1,please wait...",
                                                  "Floppy1 format is completed."}));
  EXPECT_FALSE(IsValidBlockBootSector(disk->Sector(0), FloppyType::Size1440K));
  EXPECT_TRUE(IsValidBlockBootSector(disk->Sector(3072), FloppyType::Size1440K));
}

// Nothing counts as made before it is on the medium.
TEST(MakeFloppyBlocksTest, AFailedFlushFailsTheMakeAndStillReturnsTheFilter) {
  auto disk = std::make_shared<MemoryDisk>(2 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk, Faults{.failFlush = 1});
  RecordingFilter filter;
  filter.currentBlock = 1;
  MakeRun run;
  run.Run(filter, 0, 0, 2, 1, {FloppyType::Size1440K, "", {}});
  // Both blocks were processed, so the count is 2, yet the failed flush makes the result 0: the
  // count alone does not mean success.
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.count, 2u);
  EXPECT_EQ(filter.calls.back(), "select physicaldrive1 1 -> 1");
}

// A filter that serves the disk but will not show it whole would have the writes land in
// its current block: the make writes nothing and says why. Nor is a block given back that
// was never taken.
TEST(MakeFloppyBlocksTest, AServedDiskTheFilterWillNotShowWholeIsNotWritten) {
  auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  const std::vector<std::uint8_t> before = disk->bytes;
  RecordingFilter filter;
  filter.currentBlock = 2;
  // Selecting block 0 is how the make gets the whole disk, so refusing that one number blocks
  // every write.
  filter.refusedBlocks = {0};
  MakeRun run;
  run.Run(filter, 0, 0, 3, 1, {FloppyType::Size1440K, "", {}});
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.count, 0u);
  EXPECT_TRUE(run.report.selectionRefused);
  EXPECT_TRUE(disk->bytes == before) << "nothing written";
  EXPECT_TRUE(disk->writes.empty());
  EXPECT_EQ(run.status, std::vector<std::string>{"Goto NO.0 floppy failure!"});
  // The probe comes only after the refused selection and its 1 says that the filter serves this
  // disk, which turns the refusal into a stop. No selection of block 2 follows, because the filter
  // never left it.
  EXPECT_EQ(filter.calls, (std::vector<std::string>{"query physicaldrive1 -> 2", "select physicaldrive1 0 -> 0",
                                                    "probe physicaldrive1 -> 1"}));
  EXPECT_EQ(filter.currentBlock, 2u);
}

// The block current before the make that the filter will not take back is traced and said;
// the blocks made stay made and the make still succeeds.
TEST(MakeFloppyBlocksTest, ABlockTheFilterWillNotTakeBackIsSaidAndTheBlocksStayMade) {
  auto disk = std::make_shared<MemoryDisk>(2 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  RecordingFilter filter;
  filter.currentBlock = 1;
  // Block 0 is still accepted, so both blocks get written; the refusal comes only at the last
  // step, when block 1 is to be selected again.
  filter.refusedBlocks = {1};
  MakeRun run;
  std::vector<std::string> lines;
  {
    ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
    run.Run(filter, 0, 0, 2, 1, {FloppyType::Size1440K, "", {}});
  }
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.report.notGivenBack, 1u);
  std::vector<std::string> said = ProgressTexts(0, 2);
  said.emplace_back("Goto NO.1 floppy failure!");
  EXPECT_EQ(run.status, said);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("SelectBlock 1 refused") != std::string::npos;
  }));
  EXPECT_EQ(filter.calls.back(), "select physicaldrive1 1 -> 0");
  EXPECT_TRUE(IsValidBlockBootSector(disk->Sector(0), FloppyType::Size1440K));
  EXPECT_TRUE(IsValidBlockBootSector(disk->Sector(3072), FloppyType::Size1440K));
}

TEST(MakeFloppyBlocksTest, BootableBlocksCarryTheSystemFiles) {
  testing::ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.File("SysFile"));
  for (const char* name : {"OS7A", "OS7B", "OS7C"}) {
    // The contents are filler, since the test looks only at the names in the root directory. At
    // 700 bytes each file takes more than one sector.
    testing::WriteWholeFile(scratch.File("SysFile") / name, std::vector<std::uint8_t>(700, 0x90));
  }
  // Has to be in place before the run, which looks for the system files in this folder.
  const ScopedSystemFileFolder systemFileFolder(scratch.File("SysFile"));
  auto disk = std::make_shared<MemoryDisk>(2 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  NoBlockFilter filter;
  MakeRun run;
  run.Run(filter, 0, 0, 2, 1, {FloppyType::Size1440K, "", {true, DosVersion::Dos71}});
  ASSERT_EQ(run.result, 1);
  for (std::uint64_t start : {0u, 3072u}) {
    const auto root = disk->Sector(start + 19);
    EXPECT_EQ(LabelEntryText(root), start == 0 ? "FLPPY0" : "FLPPY1");
    // Directory entries are 32 bytes, with names as 8 + 3 characters padded with blanks and no
    // dot. Entry 0 is the label, entry 1 at byte 32 is IO.SYS and entry 3 at byte 96 is
    // COMMAND.COM.
    EXPECT_EQ(std::string(root.begin() + 32, root.begin() + 43), "IO      SYS") << "block at " << start;
    EXPECT_EQ(std::string(root.begin() + 96, root.begin() + 107), "COMMAND COM") << "block at " << start;
  }
}

// Bootable blocks whose system files cannot be copied: the job is refused before the disk
// is opened, and the status line says which file and how much room there is.
TEST(MakeFloppyBlocksTest, SystemFilesThatDoNotFitAreRefusedBeforeTheDiskIsOpened) {
  testing::ScratchDirectory scratch;
  const std::filesystem::path folder = scratch.File("SysFile");
  std::filesystem::create_directory(folder);
  // 681 x 512 = 348672 bytes, one sector more than the 680 x 512 = 348160 there is room for. The
  // other two files are 10 bytes each, so the message has to name this one.
  testing::WriteWholeFile(folder / "OS7A", std::vector<std::uint8_t>(681 * 512, 0x90));
  testing::WriteWholeFile(folder / "OS7B", std::vector<std::uint8_t>(10, 0x90));
  testing::WriteWholeFile(folder / "OS7C", std::vector<std::uint8_t>(10, 0x90));
  const ScopedSystemFileFolder systemFileFolder(folder);
  auto disk = std::make_shared<MemoryDisk>(2 * 3072 * 512, kMarker);
  RegisteredMemoryDevice registration(kDiskName, disk);
  RecordingFilter filter;
  // Making all blocks and formatting the current one must refuse alike. Both rounds share the disk
  // and the filter, so a write or a selection left by the first would also fail the second.
  for (const int makeAll : {1, 0}) {
    SCOPED_TRACE(makeAll);
    MakeRun run;
    run.Run(filter, 0, 0, 2, makeAll, {FloppyType::Size1440K, "", {true, DosVersion::Dos71}});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.count, 0u);
    EXPECT_EQ(run.status, std::vector<std::string>{"The disk cannot be made bootable: System file " +
                                                   (folder / "OS7A").string() +
                                                   " (348672 bytes) does not fit: the first FAT sectors leave room "
                                                   "for 348160 bytes."});
    EXPECT_TRUE(disk->writes.empty());
    EXPECT_TRUE(filter.calls.empty()) << "the filter is not moved for a refused job";
  }
  EXPECT_TRUE(SectorsHold(*disk, 0, 2 * 3072 - 1, kMarker));
}

}  // namespace
}  // namespace quorvex
