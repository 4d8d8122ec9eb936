// The make and format jobs, run whole against a recording page with scripted answers:
// confirmation, the sheet and the lamp, the count rules, the messages, and the rescan that
// leaves block 0 current.
#include "blocks/block_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "fat12/bootable_floppy.h"
#include "platform/image/image_backend.h"
#include "tests/blocks/block_fakes.h"
#include "tests/blocks/block_oracles.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::FakeBlockView;
using testing::MemoryDisk;
using testing::RegisteredMemoryDevice;
using testing::RecordingFilter;
using testing::kDiskName;

const std::string kConfirm = "The data in the disk will be losed \r\nafter format,continue";

// Counts the workers it is asked to start and starts none; answers `answer`.
struct CountingRunner final : JobRunner {
  int starts = 0;
  bool answer = true;
  bool Start(Body) override {
    ++starts;
    return answer;
  }
};

// A sparse image of `sectors` registered as the served disk, and a page showing it.
struct JobFixture {
  explicit JobFixture(std::uint64_t sectors, FloppyType type = FloppyType::Size1440K) {
    image = scratch.File("disk.img").string();
    EXPECT_EQ(CreateSparseImage(image, sectors * 512), 0);
    registered = RegisterImageDevice(kDiskName, image);
    view.disk = testing::ServedDisk(sectors);
    view.floppyType = type;
    jobs.workers.SetRunner(&inlineJobs);
  }

  std::vector<std::uint8_t> Sector(std::uint64_t sector) const { return testing::ReadFileSectors(image, sector); }
  // Blocks FLPPY0 .. FLPPY<count - 1> of the view's type, as a make leaves them: a format of
  // one block needs the disk's layout.
  void MakeBlocks(std::uint32_t count) {
    SectorDevice device = OpenSectorDevice(kDiskName);
    for (std::uint32_t k = 0; k < count; ++k) {
      EXPECT_EQ(WriteFloppyBlock(device, k * BlockStride(view.floppyType), view.floppyType, DefaultBlockIdentifier(k),
                                 {}, FixedClock(testing::kJobTime)),
                BlockWrite::Written);
    }
    EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  bool IsBlock(std::uint64_t sector) const { return IsValidBlockBootSector(Sector(sector), view.floppyType); }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : view.messages) texts.push_back(message.text);
    return texts;
  }

  testing::ScratchDirectory scratch;
  std::string image;
  SectorDeviceRegistration registered;
  FakeBlockView view;
  RecordingFilter filter;
  std::vector<std::string> restarts;
  BlockContext context{view, filter,
                       [this](std::string_view drive) {
                         restarts.emplace_back(drive);
                       },
                       FixedClock(testing::kJobTime)};
  InlineJobRunner inlineJobs;
  BlockJobs jobs;
};

TEST(MakeJobTest, TheCountIsCutToTheStridesThatFitThenTo100) {
  struct Case {
    const char* name;
    FloppyType type;
    std::uint32_t strides;  // of the disk
    std::uint32_t wanted;
    std::uint32_t made;
  };
  const Case cases[] = {
      {"150 wanted, room for 120", FloppyType::Size720K, 120, 150, 100},
      {"50 wanted, room for 42", FloppyType::Size1440K, 42, 50, 42},
      {"5 wanted", FloppyType::Size1200K, 42, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t stride = BlockStride(c.type);
    JobFixture f(std::uint64_t{c.strides} * stride + stride / 2, c.type);
    f.view.blockCount = c.wanted;
    f.view.answers = {MessageAnswer::Ok};
    StartMakeJob(f.context, f.jobs);

    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk success"}));
    EXPECT_EQ(f.view.messages[1].icon, MessageIcon::Information);
    EXPECT_EQ(f.view.messages[1].title, "Varnis Hint");
    EXPECT_TRUE(f.IsBlock(std::uint64_t{c.made - 1} * stride));
    EXPECT_FALSE(f.IsBlock(std::uint64_t{c.made} * stride));
    // The rescan lists what was made (and the first block beyond it, unformatted).
    const std::size_t listed = std::min<std::uint32_t>(c.made + 1, std::min(c.strides, 100u));
    EXPECT_EQ(f.view.entries.size(), listed);
    EXPECT_EQ(f.view.entries.front(), "FLPPY0");
    EXPECT_EQ(f.jobs.makeAll, 0);
  }
}

// A make that would make nothing (no blocks asked for, or a first partition too short for
// one) is refused before the question, no worker started; the next format is no make.
TEST(MakeJobTest, AMakeOfNoBlocksIsRefusedBeforeTheQuestion) {
  struct Case {
    const char* name;
    std::uint64_t sectors;
    std::uint32_t wanted;
    const char* refusal;
  };
  const Case cases[] = {
      {"0 wanted, room for 42", 42 * 3072, 0, "The number of blocks must be at least 1."},
      {"1 wanted, one sector short of a block", 3072 - 1, 1, "The usb disk has no room for one floppy block of this type."},
      {"0 wanted, no room", 3072 - 1, 0, "The number of blocks must be at least 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f(c.sectors);
    CountingRunner runner;
    f.jobs.workers.SetRunner(&runner);
    f.view.blockCount = c.wanted;
    f.view.answers = {MessageAnswer::Ok};
    const std::vector<std::uint8_t> before = testing::ReadFileSectors(f.image, 0, c.sectors);
    StartMakeJob(f.context, f.jobs);
    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{c.refusal}));
    EXPECT_EQ(f.view.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(f.view.Status(), c.refusal);
    EXPECT_EQ(runner.starts, 0);
    EXPECT_EQ(f.jobs.makeAll, 0);
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_TRUE(f.filter.calls.empty());
    EXPECT_EQ(testing::ReadFileSectors(f.image, 0, c.sectors), before);
  }
}

TEST(MakeJobTest, AWholeJobInOrder) {
  JobFixture f(4 * 3072);
  f.view.blockCount = 3;
  f.filter.currentBlock = 2;
  f.view.answers = {MessageAnswer::Ok};
  StartMakeJob(f.context, f.jobs);

  std::vector<std::string> expected{"message " + kConfirm, "sheet off", "lamp on"};
  for (int k = 0; k < 3; ++k) {
    expected.push_back("status ***Begin formatting floppy block " + std::to_string(k) + ",please wait...");
    expected.push_back("status Floppy" + std::to_string(k) + " format is completed.");
  }
  // The sheet takes input again before the report, whose box holds the page until closed.
  expected.insert(expected.end(), {"lamp off", "sheet on", "message Format usb disk success"});
  expected.push_back(f.view.events[expected.size()]);  // the scan's closing hint
  EXPECT_EQ(f.view.events, expected);
  EXPECT_TRUE(f.view.events.back().starts_with("status there is 3 floppy disk can be used"));

  // Shown at block 0 for the look before the question and given back; held at block 0 for
  // the writes, returned, rescanned, then block 0 made current.
  EXPECT_EQ(f.filter.calls, (std::vector<std::string>{
                                "query physicaldrive1 -> 2", "select physicaldrive1 0 -> 1",
                                "select physicaldrive1 2 -> 1",                                // the look
                                "query physicaldrive1 -> 2", "select physicaldrive1 0 -> 1",
                                "select physicaldrive1 2 -> 1",                                // after the writes
                                "query physicaldrive1 -> 2", "select physicaldrive1 0 -> 1",  // the scan
                                "select physicaldrive1 2 -> 1",                                // its restore
                                "select physicaldrive1 0 -> 1",                                // block 0 selected
                                "configure physicaldrive1 0 3072 0 12288"}));
  EXPECT_EQ(f.view.entries, (std::vector<std::string>{"FLPPY0", "FLPPY1", "FLPPY2", "No.3:Unformatted"}));
  EXPECT_EQ(f.view.selectedEntry, 0);
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_EQ(f.view.identifier, "FLPPY0");
  EXPECT_EQ(f.restarts, (std::vector<std::string>{"E:"}));
  EXPECT_TRUE(f.view.sheetEnabled);
  EXPECT_FALSE(f.view.lampOn);
}

// The page never says "success" for a job that failed in part, nor writes a disk whose
// partition table the blocks would cover; refusals the drive record shows come before the
// question.
TEST(MakeJobTest, FailedBlocksAndRefusedDisksAreReportedAsSuch) {
  const std::string kRefusalStart = "Floppy blocks need a disk with no partition table or an MBR one; ";
  struct Case {
    const char* name;
    int failWrite;                    // the image's write that fails, 0 for none
    bool protectiveMbr;               // sector 0 is a GUID partition table's
    std::uint64_t recordSectorCount;  // the drive record's disk size, 0 for unknown
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"block 0's writer fails", 1, false, 0,
       {kConfirm, "Format usb disk failure: 1 of the 3 floppy blocks could not be made."}},
      {"a GUID partition table", 0, true, 0, {kConfirm, kRefusalStart + "this disk has a GUID partition table."}},
      {"a first partition past the disk", 0, false, 4 * 3072 - 1,
       {kRefusalStart + "the first partition of this disk's MBR does not lie on the disk."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(4 * 3072 * 512, 0x5A);
    if (c.protectiveMbr) {
      disk->bytes[0x1BE + 4] = 0xEE;
      disk->bytes[510] = 0x55;
      disk->bytes[511] = 0xAA;
    }
    JobFixture f(4 * 3072);
    f.registered.Release();
    RegisteredMemoryDevice registration(kDiskName, disk, Faults{.failWrite = c.failWrite});
    f.view.blockCount = 3;
    f.view.disk->sectorCount = c.recordSectorCount;
    f.view.answers = {MessageAnswer::Ok};
    const std::vector<std::uint8_t> before = disk->bytes;
    StartMakeJob(f.context, f.jobs);

    EXPECT_EQ(f.MessageTexts(), c.messages);
    EXPECT_EQ(f.view.messages.back().icon, MessageIcon::Error);
    EXPECT_EQ(f.view.statusTexts.back(), c.messages.back());
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_EQ(f.jobs.makeAll, 0);
    if (c.failWrite != 0) {
      EXPECT_NE(std::find(f.view.statusTexts.begin(), f.view.statusTexts.end(), "Floppy0 format failed."),
                f.view.statusTexts.end());
      EXPECT_TRUE(IsValidBlockBootSector(disk->Sector(3072), FloppyType::Size1440K)) << "the job went on";
    } else {
      EXPECT_TRUE(disk->writes.empty());
      EXPECT_EQ(disk->bytes, before);
    }
  }
}

TEST(FormatJobTest, AnIdentifierWithALeadingBlankIsRefusedBeforeTheQuestion) {
  for (const char* identifier : {" NAME", "     "}) {
    SCOPED_TRACE(std::string("'") + identifier + "'");
    JobFixture f(2 * 3072);
    f.view.identifier = identifier;
    f.view.answers = {MessageAnswer::Ok};
    const std::vector<std::uint8_t> before = f.Sector(19);
    StartFormatJob(f.context, f.jobs);
    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{
                                    "Modify floppy identifier failure.\r\nthe identifier may not begin with a blank"}));
    EXPECT_FALSE(f.IsBlock(0));
    EXPECT_EQ(f.Sector(19), before);
    EXPECT_TRUE(f.filter.calls.empty());
    EXPECT_TRUE(f.view.sheetEnabled);
  }
}

// The filter places block k at k strides of the chosen type, so formatting one block is
// refused, before the question, unless the chosen type is the disk's own.
TEST(FormatJobTest, OneBlockIsFormattedOnlyAtTheDisksOwnLayout) {
  struct Case {
    const char* name;
    FloppyType madeType;      // kNoFloppyType: no blocks
    bool block0Damaged;
    FloppyType chosenType;
    std::string message;  // empty: formatted
  };
  const Case cases[] = {
      {"the disk's type", FloppyType::Size1440K, false, FloppyType::Size1440K, ""},
      {"block 0 damaged, block 1 tells", FloppyType::Size720K, true, FloppyType::Size720K, ""},
      {"another type", FloppyType::Size1440K, false, FloppyType::Size720K,
       "The floppy blocks of this disk are 1.44M ones; choose that floppy type to format one. Nothing was written."},
      {"another type of the same stride", FloppyType::Size1200K, false, FloppyType::Size1440K,
       "The floppy blocks of this disk are 1.2M ones; choose that floppy type to format one. Nothing was written."},
      {"no blocks", kNoFloppyType, false, FloppyType::Size1440K,
       "Neither floppy block 0 nor block 1 of this disk is a floppy, so where its blocks lie cannot be told; make "
       "the floppy blocks again. Nothing was written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f(4 * 3072, c.madeType == kNoFloppyType ? FloppyType::Size1440K : c.madeType);
    if (c.madeType != kNoFloppyType) f.MakeBlocks(3);
    if (c.block0Damaged) {
      SectorDevice device = OpenSectorDevice(kDiskName);
      const std::vector<std::uint8_t> zero(512, 0);
      EXPECT_EQ(WriteSectors(device, 1, 0, zero), SectorResult::Ok);
      EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
    }
    f.view.floppyType = c.chosenType;
    f.view.identifier = "NEW";
    f.view.selectedEntry = 0;
    f.view.answers = {MessageAnswer::Ok};
    const std::vector<std::uint8_t> before = testing::ReadFileSectors(f.image, 0, 4 * 3072);
    StartFormatJob(f.context, f.jobs);
    if (c.message.empty()) {
      EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk success"}));
      EXPECT_EQ(LabelEntryText(f.Sector(FirstRootSector(GeometryOf(*KnownFloppyType(c.chosenType))))), "NEW");
      continue;
    }
    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(f.view.statusTexts.back(), c.message);
    EXPECT_EQ(testing::ReadFileSectors(f.image, 0, 4 * 3072), before);
    EXPECT_TRUE(f.view.sheetEnabled);
  }
}

TEST(FormatJobTest, FormattingBlock7LeavesBlock0Current) {
  JobFixture f(9 * 3072);
  f.MakeBlocks(8);
  f.view.entries = {"A", "B", "C", "D", "E", "F", "G", "H"};
  f.view.selectedEntry = 7;
  f.view.identifier = "NEWNAME";
  f.filter.currentBlock = 7;
  f.view.answers = {MessageAnswer::Ok};
  StartFormatJob(f.context, f.jobs);

  EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk success"}));
  EXPECT_EQ(f.view.statusTexts[0], "***Begin formatting floppy block 7,please wait...");
  EXPECT_EQ(f.view.statusTexts[1], "Floppy7 format is completed.");
  // Without block filtering here the format lands at sector 0 itself.
  EXPECT_EQ(LabelEntryText(f.Sector(19)), "NEWNAME");
  EXPECT_EQ(LabelEntryText(f.Sector(7 * 3072 + 19)), "FLPPY7");
  // The job reads the disk's layout with block 0 shown, gives block 7 back, then the scan.
  EXPECT_EQ(std::vector<std::string>(f.filter.calls.begin(), f.filter.calls.begin() + 4),
            (std::vector<std::string>{"query physicaldrive1 -> 7", "select physicaldrive1 0 -> 1",
                                      "select physicaldrive1 7 -> 1", "query physicaldrive1 -> 7"}));
  EXPECT_EQ(f.view.selectedEntry, 0);
  EXPECT_EQ(f.view.currentBlock, 0u);
  EXPECT_EQ(f.view.identifier, "NEWNAME");
  EXPECT_EQ(f.filter.currentBlock, 0u);
}

TEST(FormatJobTest, CancelWritesNothingAndKeepsTheSheet) {
  JobFixture f(3 * 3072);
  f.view.blockCount = 2;
  f.view.answers = {MessageAnswer::Cancel};
  StartMakeJob(f.context, f.jobs);
  EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm}));
  EXPECT_EQ(f.view.events, (std::vector<std::string>{"message " + kConfirm}));
  EXPECT_FALSE(f.IsBlock(0));
  // Only the look before the question, with block 0 shown and the block given back.
  EXPECT_EQ(f.filter.calls, (std::vector<std::string>{"query physicaldrive1 -> 0", "select physicaldrive1 0 -> 1",
                                                      "select physicaldrive1 0 -> 1"}));

  // The cancelled make does not turn the next "Format floppy" into a make.
  f.view.entries = {"A", "B"};
  f.view.selectedEntry = 1;
  f.view.identifier = "ONE";
  f.view.answers = {MessageAnswer::Ok};
  f.MakeBlocks(2);
  StartFormatJob(f.context, f.jobs);
  // Block 1's floppy, seen at sector 0 here, holds the typed name: no make wrote FLPPY0.
  EXPECT_EQ(LabelEntryText(f.Sector(19)), "ONE");
  EXPECT_EQ(LabelEntryText(f.Sector(3072 + 19)), "FLPPY1");
  EXPECT_EQ(f.view.statusTexts[0], "***Begin formatting floppy block 1,please wait...");
}

TEST(FormatJobTest, RefusalsAndFailures) {
  {
    SCOPED_TRACE("no disk selected");
    JobFixture f(3072);
    f.view.disk.reset();
    f.jobs.makeAll = 1;
    StartFormatJob(f.context, f.jobs);
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].text, "Please first select a usb disk");
    EXPECT_EQ(f.view.messages[0].title, "Varnis Hint");
    EXPECT_EQ(f.jobs.makeAll, 0);
    EXPECT_TRUE(f.view.sheetEnabled);
  }
  {
    SCOPED_TRACE("the disk cannot be opened");
    JobFixture f(3072);
    f.view.disk->deviceName = "physicaldrive6";
    f.view.entries = {"KEPT"};
    f.view.answers = {MessageAnswer::Ok};
    StartFormatJob(f.context, f.jobs);
    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk failure"}));
    EXPECT_EQ(f.view.messages[1].icon, MessageIcon::Error);
    EXPECT_EQ(f.view.entries, (std::vector<std::string>{"KEPT"}));  // no rescan
    EXPECT_EQ(f.view.events.end()[-2], "sheet on") << "then the report";
    EXPECT_TRUE(f.filter.calls.empty());
  }
  {
    SCOPED_TRACE("sectors above 512 bytes");
    JobFixture f(3072);
    f.view.disk->bytesPerSector = 4096;
    CountingRunner runner;
    f.jobs.workers.SetRunner(&runner);
    StartMakeJob(f.context, f.jobs);
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].text, "The disk sector is greater than 512 bytes((4096B))\r\nthe soft is not support!");
    EXPECT_EQ(f.view.messages[0].title, "Format usb disk");
    EXPECT_EQ(runner.starts, 0);
    EXPECT_EQ(f.jobs.makeAll, 0);
  }
  {
    SCOPED_TRACE("no worker can be started");
    JobFixture f(3072);
    CountingRunner runner;
    runner.answer = false;
    f.jobs.workers.SetRunner(&runner);
    f.view.answers = {MessageAnswer::Ok};
    f.view.blockCount = 1;
    const std::vector<std::uint8_t> before = f.Sector(0);
    StartMakeJob(f.context, f.jobs);
    // The job is asked for on the page's thread before a worker is started for it.
    EXPECT_EQ(runner.starts, 1);
    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm, "Create formatting thread failure."}));
    EXPECT_EQ(f.view.messages[1].title, "Varnis hint");
    EXPECT_EQ(f.view.messages[1].icon, MessageIcon::Error);
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_FALSE(f.view.lampOn);
    EXPECT_FALSE(f.jobs.running);
    EXPECT_EQ(f.Sector(0), before);
  }
}

TEST(FormatJobTest, BootableWithoutADosVersionSucceedsWithoutWriting) {
  JobFixture f(2 * 3072);
  f.view.bootable = true;
  f.view.dosVersionIndex = -1;
  f.view.blockCount = 2;
  f.view.answers = {MessageAnswer::Ok};
  StartMakeJob(f.context, f.jobs);
  EXPECT_EQ(f.view.messages.back().text, "Format usb disk success");
  EXPECT_EQ(std::count_if(f.view.statusTexts.begin(), f.view.statusTexts.end(),
                          [](const std::string& text) { return text.ends_with("format is completed."); }),
            2);
  EXPECT_FALSE(f.IsBlock(0));
}

TEST(FormatJobTest, RunsOnAWorkerThread) {
  JobFixture f(3 * 3072);
  f.jobs.workers.SetRunner(nullptr);
  f.view.blockCount = 2;
  f.view.answers = {MessageAnswer::Ok};
  StartMakeJob(f.context, f.jobs);
  f.jobs.workers.Wait();
  EXPECT_EQ(f.view.messages.back().text, "Format usb disk success");
  EXPECT_TRUE(f.IsBlock(3072));
  EXPECT_TRUE(f.view.sheetEnabled);

  // The next job waits for the previous worker before it starts its own.
  f.view.answers = {MessageAnswer::Ok};
  f.view.identifier = "AGAIN";
  StartFormatJob(f.context, f.jobs);
  f.jobs.workers.Wait();
  EXPECT_EQ(LabelEntryText(f.Sector(19)), "AGAIN");
}

// The bootable box with system files that do not fit a block: the job is refused before
// the disk is written, the status line says why and the page shows its failure text. A
// format of one block needs blocks to be there (it reads their layout first).
TEST(FormatJobTest, BootableBlocksWhoseSystemFilesDoNotFitAreRefusedUnwritten) {
  for (const bool makeAll : {true, false}) {
    SCOPED_TRACE(makeAll ? "make" : "format");
    JobFixture f(2 * 3072);
    if (!makeAll) f.MakeBlocks(2);
    const std::vector<std::uint8_t> before = testing::ReadWholeFile(f.image);
    const std::filesystem::path folder = f.scratch.File("SysFile");
    std::filesystem::create_directory(folder);
    testing::WriteWholeFile(folder / "OS7A", std::vector<std::uint8_t>(100, 1));
    std::filesystem::create_directory(folder / "OS7B");
    testing::WriteWholeFile(folder / "OS7C", std::vector<std::uint8_t>(100, 1));
    const ScopedSystemFileFolder systemFileFolder(folder);
    f.view.bootable = true;
    f.view.dosVersionIndex = 1;  // 7.1
    f.view.blockCount = 2;
    f.view.answers = {MessageAnswer::Ok};
    if (makeAll) {
      StartMakeJob(f.context, f.jobs);
    } else {
      StartFormatJob(f.context, f.jobs);
    }
    EXPECT_EQ(f.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk failure"}));
    const std::string why =
        "The disk cannot be made bootable: System file " + (folder / "OS7B").string() + " is not a regular file.";
    EXPECT_NE(std::find(f.view.statusTexts.begin(), f.view.statusTexts.end(), why), f.view.statusTexts.end());
    if (makeAll) {
      EXPECT_TRUE(f.filter.calls.empty()) << "the filter is not moved for a refused make";
    }
    EXPECT_TRUE(testing::ReadWholeFile(f.image) == before) << "the disk is unchanged";
    EXPECT_EQ(f.view.events.end()[-2], "sheet on") << "then the report";
  }
}

// A filter that serves the disk and will not show it whole for the look before the
// question, or will not take its block back after it, would have the job write in the
// wrong block: the job stops there, nothing asked and nothing written, and says so.
TEST(FormatJobTest, AFilterThatWillNotShowTheWholeDiskStopsTheJobBeforeItsQuestion) {
  struct Case {
    const char* name;
    bool makeAll;
    std::uint32_t refused;
    std::string said;
  };
  const Case cases[] = {
      {"a make, block 0 refused", true, 0, "Goto NO.0 floppy failure!"},
      {"a make, its block not taken back", true, 1, "Goto NO.1 floppy failure!"},
      {"a format, block 0 refused", false, 0, "Goto NO.0 floppy failure!"},
      {"a format, its block not taken back", false, 1, "Goto NO.1 floppy failure!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f(3 * 3072);
    f.MakeBlocks(2);
    f.view.blockCount = 2;
    f.view.entries = {"FLPPY0", "FLPPY1"};
    f.view.selectedEntry = 1;
    f.view.identifier = "NEW";
    f.filter.currentBlock = 1;
    f.filter.refusedBlocks = {c.refused};
    const std::vector<std::uint8_t> before = testing::ReadWholeFile(f.image);
    if (c.makeAll) {
      StartMakeJob(f.context, f.jobs);  // no answers scripted: a question would fail the test
    } else {
      StartFormatJob(f.context, f.jobs);
    }
    EXPECT_EQ(f.MessageTexts(), std::vector<std::string>{c.said});
    EXPECT_EQ(f.view.Status(), c.said);
    EXPECT_FALSE(f.jobs.running);
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_TRUE(testing::ReadWholeFile(f.image) == before) << "the disk is unchanged";
  }
}

// The filter may change between the look and the job: a make whose filter will not show the
// whole disk when it starts writes nothing and says so, as the look would.
TEST(MakeJobTest, AMakeWhoseFilterWillNotShowTheWholeDiskWhenItStartsWritesNothing) {
  JobFixture f(3 * 3072);
  f.filter.currentBlock = 1;
  f.filter.refusedBlocks = {0};
  const std::vector<std::uint8_t> before = testing::ReadWholeFile(f.image);
  BlockJobRequest request;
  request.disk = *f.view.disk;
  request.makeAll = true;
  request.count = 2;
  request.settings = {FloppyType::Size1440K, "", {}};
  const BlockJobEnd end = RunBlockJob(f.context, request);
  FinishBlockJob(f.context, request, end);
  EXPECT_EQ(end.made, 0);
  EXPECT_EQ(f.MessageTexts(), std::vector<std::string>{"Goto NO.0 floppy failure!"});
  EXPECT_EQ(f.view.Status(), "Goto NO.0 floppy failure!");
  EXPECT_TRUE(testing::ReadWholeFile(f.image) == before) << "the disk is unchanged";
  EXPECT_EQ(f.filter.currentBlock, 1u);
}

}  // namespace
}  // namespace quorvex
