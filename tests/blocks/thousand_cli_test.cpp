// quorvex-cli's block jobs on the emulator drive's own 1000-floppy layout: each floppy at
// sector k x 3200 (worked out here, not asked of the program), checked by fsck.fat and
// mtools at its slot, every byte outside the job's floppy left as it was; and the layout
// found from the disk, never guessed, before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/blocks/block_oracles.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;
using testing::MbrSector;
using testing::Outside;
using testing::PatchFile;
using testing::ReadWholeFile;

constexpr std::uint64_t kSlot = 3200;
constexpr std::uint64_t kFloppy = 2880;
constexpr std::uint32_t kClusters = 2847;  // of a 1.44M floppy

// The command-line tool lives at the top of the build tree, above the test executables.
std::filesystem::path CliPath() { return testing::BuiltProgram("quorvex-cli"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class ThousandCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = CliPath();
    if (cli_.empty() || !std::filesystem::exists(cli_)) GTEST_SKIP() << "quorvex-cli is not built at " << cli_;
    image_ = scratch_.File("stick.img").string();
  }

  CommandOutput Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), cli_.string());
    return testing::RunCommand(arguments);
  }

  // The floppy of slot k passes fsck.fat cut out of the image, and mtools reads it in place.
  void ExpectCleanFloppy(std::uint64_t k, const std::string& label) {
    SCOPED_TRACE("slot " + std::to_string(k));
    const std::string cut = scratch_.File("cut.img").string();
    std::filesystem::remove(cut);
    testing::CutBlock(image_, k * kSlot, kFloppy, cut);
    EXPECT_EQ(testing::FsckFindings(cut, kClusters), "");
    const CommandOutput mdir = testing::MdirAt(image_, k * kSlot);
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    EXPECT_NE(mdir.output.find(" Volume in drive : is " + label + "\n"), std::string::npos) << mdir.output;
  }

  testing::ScratchDirectory scratch_;
  std::filesystem::path cli_;
  std::string image_;
};

// A whole stick of 1000: made, listed, and checked at the first, a middle and the last slot.
TEST_F(ThousandCliTest, AThousandFloppiesMadeAndListed) {
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  QUORVEX_REQUIRE_TOOL("mdir");
  const std::string size = std::to_string(1000 * kSlot * 512 + 5 * 512);
  CommandOutput out = Run({"blocks", "make", image_, "--layout", "1000", "--count", "1200", "--size", size});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find("making 1000 of the 1200 asked for"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("Made 1000 1.44M floppy blocks (FLPPY0 to FLPPY999)"), std::string::npos) << out.output;

  out = Run({"blocks", "list", image_});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  std::vector<std::string> expected;
  for (int k = 0; k < 1000; ++k) expected.push_back("FLPPY" + std::to_string(k));
  expected.push_back("1000 valid 1.44M blocks in the 1000-floppy layout");
  EXPECT_EQ(Lines(out.output), expected);

  for (const std::uint64_t k : {0, 417, 999}) {
    ExpectCleanFloppy(k, "FLPPY" + std::to_string(k));
    const std::vector<std::uint8_t> tail = testing::ReadFileSectors(image_, k * kSlot + kFloppy, kSlot - kFloppy);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; }))
        << "the slot's last 320 sectors are not written";
  }
  // Block 1000 does not exist; the refusal says how many do.
  out = Run({"blocks", "rename", image_, "--block", "1000", "X"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.output.find("it holds 1000 1.44M blocks of the 1000-floppy layout (0 to 999)"), std::string::npos)
      << out.output;
}

// Each job on one floppy of a stick of the drive's layout: at k x 3200, checked by the
// oracles there, and nothing outside that floppy changed.
TEST_F(ThousandCliTest, EveryBlockJobWorksOnItsSlotAlone) {
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  QUORVEX_REQUIRE_TOOL("mdir");
  constexpr std::uint64_t kSlots = 24;
  // Old bytes everywhere, so that a stray write anywhere shows.
  testing::WriteWholeFile(image_, std::vector<std::uint8_t>((kSlots * kSlot + 100) * 512, 0x6D));
  ASSERT_EQ(Run({"blocks", "make", image_, "--layout", "1000", "--count", "24", "--yes"}).exitCode, 0);

  std::vector<std::uint8_t> floppy(kFloppy * 512);
  {
    // A floppy of another maker's: mkfs.fat's, labelled, with a file on it.
    const std::string made = scratch_.File("other.img").string();
    if (testing::ToolAvailable("mkfs.fat") && testing::ToolAvailable("mcopy")) {
      ASSERT_EQ(testing::RunCommand({"mkfs.fat", "-C", "-n", "OTHER", made, "1440"}).exitCode, 0);
      const std::string note = scratch_.File("NOTE.TXT").string();
      testing::WriteWholeFile(note, std::vector<std::uint8_t>(3000, 0x42));
      ASSERT_EQ(testing::RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", made, note, "::NOTE.TXT"}).exitCode, 0);
      floppy = ReadWholeFile(made);
    }
  }
  const std::string in = scratch_.File("in.img").string();
  testing::WriteWholeFile(in, floppy);
  const std::string host = scratch_.File("PROG.CNC").string();
  testing::WriteWholeFile(host, std::vector<std::uint8_t>(5000, 0x37));

  struct Job {
    const char* name;
    std::vector<std::string> arguments;
    std::uint64_t slot;
    const char* label;  // the floppy's label afterwards, for mdir
  };
  const Job jobs[] = {
      {"format", {"blocks", "format", "IMG", "--block", "17", "--id", "fresh", "--yes"}, 17, "FRESH"},
      {"format keeping the name", {"blocks", "format", "IMG", "--block", "3", "--yes"}, 3, "FLPPY3"},
      {"rename", {"blocks", "rename", "IMG", "--block", "5", "data"}, 5, "DATA"},
      {"import", {"blocks", "import", "IMG", "--block", "9", in, "--yes"}, 9, nullptr},
      {"files put", {"files", "put", "IMG", "--block", "11", host, "/"}, 11, "FLPPY11"},
      {"files mkdir", {"files", "mkdir", "IMG", "--block", "23", "Designs"}, 23, "FLPPY23"},
      {"files put into the folder", {"files", "put", "IMG", "--block", "23", host, "/Designs"}, 23, "FLPPY23"},
      {"files rm", {"files", "rm", "IMG", "--block", "11", "PROG.CNC", "--yes"}, 11, "FLPPY11"},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    std::vector<std::string> arguments = job.arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("IMG"), image_);
    const std::vector<std::uint8_t> before = ReadWholeFile(image_);
    const CommandOutput out = Run(arguments);
    ASSERT_EQ(out.exitCode, 0) << out.output;
    const std::vector<std::uint8_t> after = ReadWholeFile(image_);
    EXPECT_TRUE(Outside(after, job.slot * kSlot, kFloppy) == Outside(before, job.slot * kSlot, kFloppy))
        << "bytes outside floppy " << job.slot << " changed";
    if (job.label != nullptr) ExpectCleanFloppy(job.slot, job.label);
  }
  EXPECT_EQ(testing::ReadFileSectors(image_, 9 * kSlot, kFloppy), floppy);

  // The files jobs read back what they wrote, at the slot's offset.
  CommandOutput out = Run({"files", "ls", image_, "--block", "23", "Designs"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find("      5000  PROG.CNC      PROG.CNC\n"), std::string::npos) << out.output;
  const std::string back = scratch_.File("back.cnc").string();
  ASSERT_EQ(Run({"files", "get", image_, "--block", "23", "/Designs/PROG.CNC", back}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(back), std::vector<std::uint8_t>(5000, 0x37));

  // Export of one floppy and of all: the floppy's bytes, from its slot.
  const std::string exported = scratch_.File("17.img").string();
  ASSERT_EQ(Run({"blocks", "export", image_, exported, "--block", "17"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(exported), testing::ReadFileSectors(image_, 17 * kSlot, kFloppy));
  const std::filesystem::path folder = scratch_.File("all");
  out = Run({"blocks", "export", image_, "--all", folder.string()});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(ReadWholeFile((folder / "005-DATA.img").string()), testing::ReadFileSectors(image_, 5 * kSlot, kFloppy));
  EXPECT_EQ(ReadWholeFile((folder / "023-FLPPY23.img").string()), testing::ReadFileSectors(image_, 23 * kSlot, kFloppy));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kSlots);
}

// Damaged slots in the middle: listed where they are, the floppies after them still
// listed at their numbers, left out of export --all, and a damaged slot can be made anew.
TEST_F(ThousandCliTest, DamagedSlotsInTheMiddle) {
  ASSERT_EQ(Run({"blocks", "make", image_, "--layout", "1000", "--count", "12", "--size",
                 std::to_string(20 * kSlot * 512)})
                .exitCode,
            0);
  for (const std::uint64_t k : {4, 5, 9}) PatchFile(image_, k * kSlot * 512, std::vector<std::uint8_t>(512, 0));
  CommandOutput out = Run({"blocks", "list", image_});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(Lines(out.output),
            (std::vector<std::string>{"FLPPY0", "FLPPY1", "FLPPY2", "FLPPY3", "No.4:Unformatted", "No.5:Unformatted",
                                      "FLPPY6", "FLPPY7", "FLPPY8", "No.9:Unformatted", "FLPPY10", "FLPPY11",
                                      "No.12:Unformatted", "9 valid 1.44M blocks in the 1000-floppy layout"}));
  const std::filesystem::path folder = scratch_.File("all");
  ASSERT_EQ(Run({"blocks", "export", image_, "--all", folder.string()}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "004.img"));
  EXPECT_TRUE(std::filesystem::exists(folder / "010-FLPPY10.img"));
  out = Run({"blocks", "format", image_, "--block", "5", "--yes"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find("Formatted block 5"), std::string::npos);
  EXPECT_EQ(testing::ReadFileSectors(image_, 5 * kSlot)[19], 0x40) << "2880 sectors at 5 x 3200";
}

// The layout comes from the disk: a size that fits both layouts tells nothing, a stick
// that fits two layouts or none is refused for writes (naming the candidates), and
// nothing is written then.
TEST_F(ThousandCliTest, WritesRunOnlyOnALayoutTheDiskFits) {
  const std::string floppy = scratch_.File("a144.img").string();
  testing::WriteWholeFile(floppy, std::vector<std::uint8_t>(kFloppy * 512, 0x6D));
  struct Case {
    const char* name;
    std::vector<std::string> make;  // how the stick is made: blocks make's options; empty: zeros
    std::vector<std::string> job;
    int exitCode;
    const char* message;
    std::uint64_t firstSector;  // the region a job that succeeds may write
  };
  const std::string sizeOfSlots = std::to_string(40 * kSlot * 512);  // whole 3200-sector slots
  const Case cases[] = {
      {"a 100-floppy stick whose size is whole slots",
       {"--type", "1.44M", "--count", "41"},
       {"blocks", "format", "IMG", "--block", "3", "--id", "moved", "--yes"},
       0,
       "Formatted block 3",
       3 * 3072},
      {"a 100-floppy stick whose size is whole slots, imported into",
       {"--type", "1.44M", "--count", "41"},
       {"blocks", "import", "IMG", "--block", "2", floppy, "--yes"},
       0,
       "into block 2",
       2 * 3072},
      {"the 1000-floppy layout asked of a 100-floppy stick",
       {"--type", "1.44M", "--count", "41"},
       {"blocks", "format", "IMG", "--layout", "1000", "--block", "3", "--yes"},
       1,
       "holds the 100-floppy layout of 1.44M blocks, not the 1000-floppy layout; nothing was written",
       0},
      {"one floppy: block 0 is the same in both layouts",
       {"--type", "1.44M", "--count", "1"},
       {"blocks", "rename", "IMG", "--block", "0", "first"},
       0,
       "is now FIRST",
       19},
      {"one floppy: block 1 is not",
       {"--type", "1.44M", "--count", "1"},
       {"blocks", "format", "IMG", "--block", "1", "--yes"},
       1,
       "fits the 100-floppy layout of 1.44M blocks or the 1000-floppy layout, which place block 1 differently; "
       "nothing was written",
       0},
      {"one floppy: files into block 1 neither",
       {"--type", "1.44M", "--count", "1"},
       {"files", "mkdir", "IMG", "--block", "1", "X"},
       1,
       "which place block 1 differently",
       0},
      {"one floppy, the layout named",
       {"--type", "1.44M", "--count", "1"},
       {"blocks", "format", "IMG", "--layout", "1000", "--block", "1", "--yes"},
       0,
       "Formatted block 1",
       kSlot},
      {"an empty stick",
       {},
       {"blocks", "format", "IMG", "--block", "0", "--yes"},
       1,
       "neither block 0 nor block 1 is a floppy of the 100-floppy layout of 720K blocks, the 100-floppy layout of "
       "1.2M blocks, the 100-floppy layout of 1.44M blocks, or the 1000-floppy layout, so the block layout is unknown",
       0},
      {"an empty stick, imported into",
       {},
       {"blocks", "import", "IMG", "--block", "0", floppy, "--yes"},
       1,
       "the block layout is unknown",
       0},
      {"an empty stick, renamed",
       {},
       {"blocks", "rename", "IMG", "--block", "0", "X"},
       1,
       "the block layout is unknown",
       0},
      {"an empty stick, files put",
       {},
       {"files", "put", "IMG", "--block", "0", floppy, "/"},
       1,
       "the block layout is unknown",
       0},
      {"an empty stick listed untold", {}, {"blocks", "list", "IMG"}, 1, "give --type or --layout", 0},
      {"a 1000-floppy stick listed as the 100-floppy layout of no type", {"--layout", "1000", "--count", "3"},
       {"blocks", "list", "IMG", "--layout", "100"}, 1,
       "holds the 1000-floppy layout, not the 100-floppy layout of any type; give --type", 0},
      {"the 1000-floppy layout of 720K floppies",
       {"--layout", "1000", "--count", "3"},
       {"blocks", "format", "IMG", "--layout", "1000", "--type", "720K", "--block", "0", "--yes"},
       2,
       "1.44M floppies only",
       0},
      {"a disagreeing type on the 1000-floppy layout",
       {"--layout", "1000", "--count", "3"},
       {"blocks", "format", "IMG", "--type", "720K", "--block", "1", "--yes"},
       1,
       "is laid out as the 1000-floppy layout of 1.44M blocks, not 720K ones",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image_);
    if (c.make.empty()) {
      testing::WriteWholeFile(image_, std::vector<std::uint8_t>(40 * kSlot * 512, 0));
    } else {
      std::vector<std::string> make{"blocks", "make", image_, "--size", sizeOfSlots};
      make.insert(make.end(), c.make.begin(), c.make.end());
      ASSERT_EQ(Run(make).exitCode, 0);
    }
    std::vector<std::string> job = c.job;
    std::replace(job.begin(), job.end(), std::string("IMG"), image_);
    const std::vector<std::uint8_t> before = ReadWholeFile(image_);
    const CommandOutput out = Run(job);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
    const std::vector<std::uint8_t> after = ReadWholeFile(image_);
    if (c.exitCode != 0) {
      EXPECT_TRUE(after == before) << "a refused job wrote";
      EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << out.output;
    } else {
      EXPECT_TRUE(Outside(after, c.firstSector, kFloppy) == Outside(before, c.firstSector, kFloppy));
      EXPECT_FALSE(after == before);
    }
  }
  // A reader looks where it is told: the 100-floppy stick as the 1000-floppy layout.
  std::filesystem::remove(image_);
  ASSERT_EQ(Run({"blocks", "make", image_, "--size", sizeOfSlots, "--type", "1.44M", "--count", "3"}).exitCode, 0);
  const CommandOutput listed = Run({"blocks", "list", image_, "--layout", "1000"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(Lines(listed.output),
            (std::vector<std::string>{"FLPPY0", "No.1:Unformatted", "1 valid 1.44M block in the 1000-floppy layout"}));
  const CommandOutput untold = Run({"blocks", "list", image_});
  EXPECT_EQ(Lines(untold.output),
            (std::vector<std::string>{"FLPPY0", "FLPPY1", "FLPPY2", "No.3:Unformatted", "3 valid 1.44M blocks"}));
}

// Readers of a stick that fits both layouts equally (one floppy from sector 0) look at it as
// the 100-floppy layout and say that the other fits too; the 1000-floppy layout made over a
// stick with an MBR takes the disk from sector 0, its table included, while a GUID table is
// refused.
TEST_F(ThousandCliTest, ReadersOfAnAmbiguousStickAndMakingOverAPartitionTable) {
  ASSERT_EQ(Run({"blocks", "make", image_, "--type", "1.44M", "--count", "1", "--size",
                 std::to_string(10 * kSlot * 512)})
                .exitCode,
            0);
  const std::string statement = "quorvex-cli: " + image_ +
                                ": reading the 100-floppy layout of 1.44M blocks; the 1000-floppy layout also fits "
                                "(--layout 1000)";
  CommandOutput out = Run({"blocks", "list", image_});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(Lines(out.output),
            (std::vector<std::string>{statement, "FLPPY0", "No.1:Unformatted", "1 valid 1.44M block"}));
  out = Run({"blocks", "export", image_, "--all", scratch_.File("all").string()});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find(statement + "\n"), std::string::npos) << out.output;
  EXPECT_TRUE(std::filesystem::exists(scratch_.File("all") / "000-FLPPY0.img"));
  // Block 1 lies at 3072 in one layout and 3200 in the other: a reader is not told which.
  for (const std::vector<std::string>& reader :
       {std::vector<std::string>{"files", "ls", image_, "--block", "1"},
        std::vector<std::string>{"blocks", "export", image_, scratch_.File("1.img").string(), "--block", "1"}}) {
    out = Run(reader);
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_EQ(Lines(out.output),
              (std::vector<std::string>{"quorvex-cli: " + image_ +
                                        " fits the 100-floppy layout of 1.44M blocks or the 1000-floppy layout, which "
                                        "place block 1 differently; give --layout to read it as one"}));
  }
  out = Run({"files", "ls", image_, "--block", "0"});
  EXPECT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(Lines(out.output).front(), statement) << "block 0 lies at sector 0 in both";
  EXPECT_EQ(Run({"files", "ls", image_, "--volume", "--layout", "1000"}).exitCode, 2) << "--layout goes with --block";

  std::filesystem::remove(image_);
  testing::WriteWholeFile(image_, std::vector<std::uint8_t>(10 * kSlot * 512, 0));
  PatchFile(image_, 0, MbrSector(0x0E, 2048, 10 * kSlot - 2048));
  out = Run({"blocks", "make", image_, "--layout", "1000", "--count", "10", "--yes"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find("Made 10 1.44M floppy blocks (FLPPY0 to FLPPY9) on " + image_ +
                            " in the 1000-floppy layout"),
            std::string::npos)
      << out.output;
  EXPECT_EQ(testing::ReadFileSectors(image_, 0)[19], 0x40) << "floppy 0 at sector 0, over the table";
  out = Run({"blocks", "list", image_});
  EXPECT_EQ(Lines(out.output).back(), "10 valid 1.44M blocks in the 1000-floppy layout") << out.output;

  std::filesystem::remove(image_);
  testing::WriteWholeFile(image_, std::vector<std::uint8_t>(10 * kSlot * 512, 0));
  PatchFile(image_, 0, MbrSector(0xEE, 1, 0xFFFFFFFF));
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);
  out = Run({"blocks", "make", image_, "--layout", "1000", "--count", "10", "--yes"});
  EXPECT_EQ(out.exitCode, 1) << out.output;
  EXPECT_NE(out.output.find("GUID partition table"), std::string::npos) << out.output;
  EXPECT_TRUE(ReadWholeFile(image_) == before);
}

// A stick of the drive's layout whose slot 1 is damaged fits the 100-floppy layout as well
// (block 0 is a floppy under both, block 1 under neither), yet holds 9 floppies as the
// drive's layout and 1 as the other: readers take the drive's layout and say so, and read
// block 5 at 5 x 3200, where mtools put a file. Writers, which never guess, are refused.
TEST_F(ThousandCliTest, ReadersTakeTheLayoutWithMoreFloppies) {
  QUORVEX_REQUIRE_TOOL("mcopy");
  ASSERT_EQ(Run({"blocks", "make", image_, "--layout", "1000", "--count", "10", "--size",
                 std::to_string(10 * kSlot * 512)})
                .exitCode,
            0);
  PatchFile(image_, kSlot * 512, std::vector<std::uint8_t>(512, 0));
  const std::string note = scratch_.File("NOTE.TXT").string();
  testing::WriteWholeFile(note, std::vector<std::uint8_t>(1234, 0x4E));
  const std::string at = image_ + "@@" + std::to_string(5 * kSlot * 512);
  ASSERT_EQ(testing::RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", at, note, "::NOTE.TXT"}).exitCode, 0);
  const std::string statement = "quorvex-cli: " + image_ +
                                ": reading the 1000-floppy layout; the 100-floppy layout of 1.44M blocks also fits "
                                "(--layout 100)";

  CommandOutput out = Run({"blocks", "list", image_});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  std::vector<std::string> expected{statement, "FLPPY0", "No.1:Unformatted"};
  for (int k = 2; k < 10; ++k) expected.push_back("FLPPY" + std::to_string(k));
  expected.push_back("9 valid 1.44M blocks in the 1000-floppy layout");
  EXPECT_EQ(Lines(out.output), expected);

  out = Run({"files", "ls", image_, "--block", "5"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(Lines(out.output).front(), statement);
  EXPECT_NE(out.output.find("      1234  NOTE.TXT      NOTE.TXT\n"), std::string::npos) << out.output;
  const std::string back = scratch_.File("back.txt").string();
  ASSERT_EQ(Run({"files", "get", image_, "--block", "5", "/NOTE.TXT", back}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(back), std::vector<std::uint8_t>(1234, 0x4E));

  const std::filesystem::path folder = scratch_.File("all");
  ASSERT_EQ(Run({"blocks", "export", image_, "--all", folder.string()}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile((folder / "005-FLPPY5.img").string()), testing::ReadFileSectors(image_, 5 * kSlot, kFloppy));
  EXPECT_FALSE(std::filesystem::exists(folder / "001.img"));

  // Told the other layout, a reader reads it and says nothing more.
  out = Run({"blocks", "list", image_, "--layout", "100"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(Lines(out.output), (std::vector<std::string>{"FLPPY0", "No.1:Unformatted", "1 valid 1.44M block"}));

  const std::vector<std::uint8_t> before = ReadWholeFile(image_);
  out = Run({"blocks", "format", image_, "--block", "5", "--yes"});
  EXPECT_EQ(out.exitCode, 1) << out.output;
  EXPECT_NE(out.output.find("which place block 5 differently; nothing was written (give --layout)"), std::string::npos)
      << out.output;
  EXPECT_TRUE(ReadWholeFile(image_) == before);
}

// A make's question names the valid floppies it would write over, of either layout. The
// program asks only on a terminal: `script` gives it one, whose input ends at once, so the
// answer is no and nothing is written.
TEST_F(ThousandCliTest, AMakesQuestionNamesTheFloppiesItWouldOverwrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows console cannot be given to the program from the Linux side";
#endif
  QUORVEX_REQUIRE_TOOL("script");
  const auto ask = [&](const std::string& arguments) {
    return testing::RunCommand({"script", "-qec", "'" + cli_.string() + "' blocks make '" + image_ + "' " + arguments,
                                "/dev/null"});
  };
  // 100 blocks of 1.44M from sector 0 (no partition table): the last, block 99, ends at
  // 99 x 3072 + 2880; the drive's floppies start every 3200 sectors.
  const std::uint64_t end = 99 * 3072 + kFloppy;
  const std::uint64_t lastHit = (end - 1) / kSlot;
  ASSERT_EQ(lastHit, 95u);
  struct Case {
    const char* name;
    std::vector<std::string> make;  // how the stick is made: blocks make's options; empty: zeros
    std::uint64_t sectors;
    const char* job;
    std::string question;  // its first sentence; empty: none besides the usual one
  };
  const Case cases[] = {
      {"100 blocks of 1.44M over 120 floppies of the drive's layout",
       {"--layout", "1000", "--count", "120"},
       120 * kSlot,
       "--type 1.44M --count 100",
       "This disk holds the drive's own 1000-floppy layout, 120 of its floppies valid; making 100 blocks of 1.44M "
       "overwrites floppies 0 to " +
           std::to_string(lastHit) + " (" + std::to_string(lastHit + 1) + " in all)."},
      {"20 blocks over 10 of the same layout",
       {"--type", "1.44M", "--count", "10"},
       40 * kSlot,
       "--type 1.44M --count 20",
       "This disk holds the 100-floppy layout of 1.44M blocks, 10 of them valid; making 20 blocks of 1.44M "
       "overwrites blocks 0 to 9 (10 in all)."},
      {"the drive's layout over 10 blocks of 1.44M",
       {"--type", "1.44M", "--count", "10"},
       40 * kSlot,
       "--layout 1000 --count 40",
       // Block 9 of the old layout lies at 27648 to 30528, in the new floppy at 28800.
       "This disk holds the 100-floppy layout of 1.44M blocks, 10 of them valid; making 40 floppies in the drive's "
       "own layout overwrites blocks 0 to 9 (10 in all)."},
      {"a stick of zeros", {}, 40 * kSlot, "--type 1.44M --count 20", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image_);
    if (c.make.empty()) {
      testing::WriteWholeFile(image_, std::vector<std::uint8_t>(c.sectors * 512, 0));
    } else {
      std::vector<std::string> make{"blocks", "make", image_, "--size", std::to_string(c.sectors * 512)};
      make.insert(make.end(), c.make.begin(), c.make.end());
      ASSERT_EQ(Run(make).exitCode, 0);
    }
    const std::vector<std::uint8_t> before = ReadWholeFile(image_);
    const CommandOutput out = ask(c.job);
    EXPECT_EQ(out.exitCode, 1) << out.output;
    const std::size_t write = out.output.find("Write ");
    ASSERT_NE(write, std::string::npos) << out.output;
    EXPECT_NE(out.output.find("[y/N]"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.substr(0, write), c.question.empty() ? "" : c.question + " ") << out.output;
    EXPECT_TRUE(ReadWholeFile(image_) == before) << "a declined make wrote";
  }
}

}  // namespace
}  // namespace quorvex
