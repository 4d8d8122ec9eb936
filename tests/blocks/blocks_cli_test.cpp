// quorvex-cli blocks as a script uses it: exit codes, refusals that leave the disk as it
// was, what list prints, and images moved in and out byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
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

// The command-line tool lives at the top of the build tree, above the test executables.
std::filesystem::path CliPath() { return testing::BuiltProgram("quorvex-cli"); }

// Fixture that runs the real tool against one image file in a scratch folder. Tests make the image
// with the tool or write it themselves, run a job on it through Run, then judge the exit code, the
// output text and the raw sectors, so a job's own success message is never the only evidence.
class BlocksCliTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and the test body is not run, so tests may rely on cli_ naming
  // an existing program. The image gets only a path here: no file exists until a test makes one,
  // which the missing-image case depends on.
  void SetUp() override {
    cli_ = CliPath();
    if (cli_.empty() || !std::filesystem::exists(cli_)) GTEST_SKIP() << "quorvex-cli is not built at " << cli_;
    image_ = scratch_.File("stick.img").string();
  }

  // Puts the program and the word blocks in front of the arguments, so an empty list runs the bare
  // "quorvex-cli blocks". The vector is taken by value because it is added to here; the view
  // command does not sit under blocks and has to be run without this helper.
  CommandOutput Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {cli_.string(), "blocks"});
    return testing::RunCommand(arguments);
  }

  // A label entry at the start of the root directory at `rootSector`, with these 11 name bytes.
  void PutLabel(std::uint64_t rootSector, std::string_view name) {
    // A FAT directory entry is 32 bytes: the name in bytes 0 to 10 and the attributes in byte 11,
    // where 0x08 marks a volume label. The name must not be longer than 11 bytes, or the attribute
    // byte would overwrite part of it.
    std::vector<std::uint8_t> entry(32, 0);
    std::copy(name.begin(), name.end(), entry.begin());
    entry[11] = 0x08;
    PatchFile(image_, rootSector * 512, entry);
  }

  // Sector numbers count from the start of the image, not of a block or partition, so callers add
  // the block's start themselves.
  std::vector<std::uint8_t> Region(std::uint64_t sector, std::uint64_t sectors) const {
    return testing::ReadFileSectors(image_, sector, sectors);
  }

  // Lines of `list`, the closing count included.
  std::vector<std::string> List(const std::string& type) {
    // Expects exit code 0, so this serves only disks that list must accept; a refusal is tested
    // with Run. EXPECT lets the caller's comparison still run and show the lines.
    const CommandOutput out = Run({"list", image_, "--type", type});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text ended by a line feed becomes a line. A closing count printed without one would be
    // dropped here and fail the caller's comparison.
    for (std::size_t end; (end = out.output.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(out.output.substr(start, end - start));
    }
    return lines;
  }

  std::filesystem::path cli_;
  testing::ScratchDirectory scratch_;
  // A string rather than a path, since it goes straight into argument lists and into expected
  // messages.
  std::string image_;
};

// 64M is 131072 sectors and a 1.44M block takes 3072, so 42 blocks fit (129024 sectors) and the
// 150 asked for are cut to 42. The 2048 sectors left over are too few for another block, which is
// why the list ends without an Unformatted line.
TEST_F(BlocksCliTest, MakeCutsTheCountAndListShowsEachBlock) {
  CommandOutput made = Run({"make", image_, "--type", "1.44M", "--count", "150", "--size", "64M"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_NE(made.output.find("Made 42 1.44M floppy blocks (FLPPY0 to FLPPY41)"), std::string::npos) << made.output;
  std::vector<std::string> expected;
  for (int i = 0; i < 42; ++i) expected.push_back("FLPPY" + std::to_string(i));
  expected.push_back("42 valid 1.44M blocks");
  EXPECT_EQ(List("1.44M"), expected);
  // The same disk read as 720K has no valid block 0, and the list stops at the first block that is
  // not valid rather than naming each one.
  EXPECT_EQ(List("720K"), (std::vector<std::string>{"No.0:Unformatted", "0 valid 720K blocks"}));
}

// A make of no blocks is a usage error, and a disk without room for one block a failure:
// both are refused before any question, the image as it was byte for byte (none created).
TEST_F(BlocksCliTest, MakeRefusesACountOf0AndADiskWithoutRoomForOneBlock) {
  struct Case {
    const char* name;
    std::uint64_t imageBytes;  // 0: no image, --size would create one
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  };
  // 8 << 20 bytes are 16384 sectors, room for eight 720K blocks, so the count alone is at fault
  // there. 2048 * 512 - 512 bytes are 2047 sectors: more than a floppy's 1440 but one short of the
  // stride, so a block needs its whole stride. The last case breaks both rules and gets exit code
  // 2, which shows that the count is checked first.
  const Case cases[] = {
      {"0 on a disk with room", 8 << 20, {"make", "IMG", "--type", "720K", "--count", "0", "--yes"}, 2,
       "--count must be at least 1"},
      {"0 without --yes", 8 << 20, {"make", "IMG", "--type", "1.44M", "--count", "0"}, 2, "--count must be at least 1"},
      {"0 with --size for a missing image", 0, {"make", "IMG", "--type", "720K", "--count", "0", "--size", "8M"}, 2,
       "--count must be at least 1"},
      {"0 in the 1000-floppy layout", 8 << 20, {"make", "IMG", "--layout", "1000", "--count", "0", "--yes"}, 2,
       "--count must be at least 1"},
      {"1 on a disk one sector short of a block", 2048 * 512 - 512,
       {"make", "IMG", "--type", "720K", "--count", "1", "--yes"}, 1, "has no room for a 720K block"},
      {"0 on a disk without room", 2048 * 512 - 512, {"make", "IMG", "--type", "720K", "--count", "0", "--yes"}, 2,
       "--count must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image of the case before must go, or the case without an image would find one.
    std::filesystem::remove(image_);
    std::vector<std::uint8_t> before;
    if (c.imageBytes > 0) {
      // A fill other than zero makes a stray write of zeros show up in the comparison.
      before.assign(c.imageBytes, 0xE5);
      testing::WriteWholeFile(image_, before);
    }
    std::vector<std::string> arguments = c.arguments;
    // Replaces only arguments that equal IMG as a whole, so the other arguments of a case pass
    // through unchanged.
    std::replace(arguments.begin(), arguments.end(), std::string("IMG"), image_);
    const CommandOutput out = Run(arguments);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
    // Exactly one line feed means that neither a question nor a usage text came along with the
    // refusal.
    EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << "one line: " << out.output;
    if (c.imageBytes > 0) {
      EXPECT_EQ(ReadWholeFile(image_), before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(image_));
    }
  }
}

// Follows names through rename and format: they are stored in upper case, and a format without
// --id reads the old label before it writes. 4M is 8192 sectors, exactly four 720K blocks, so the
// list has no Unformatted line.
TEST_F(BlocksCliTest, FormatAndRenameOneBlock) {
  ASSERT_EQ(Run({"make", image_, "--type", "720K", "--count", "4", "--size", "4M"}).exitCode, 0);
  CommandOutput out = Run({"rename", image_, "--type", "720K", "--block", "1", "data"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  // Block 1 starts at sector 2048. In a 720K floppy one boot sector and two FATs of 3 sectors come
  // before the root directory, so that begins at sector 7 of the block.
  const std::vector<std::uint8_t> root = Region(2048 + 7, 1);
  // The identifier fills 8 bytes: the name, a zero byte if it is shorter, then blanks. Bytes 8 to
  // 10 are not part of it and stay zero here, as make left them.
  EXPECT_EQ(std::vector<std::uint8_t>(root.begin(), root.begin() + 11),
            (std::vector<std::uint8_t>{0x44, 0x41, 0x54, 0x41, 0x00, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00}));

  // A reformatted block keeps its name unless given another.
  out = Run({"format", image_, "--type", "720K", "--block", "1", "--yes"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  out = Run({"format", image_, "--type", "720K", "--block", "3", "--id", "Fresh", "--yes"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(List("720K"), (std::vector<std::string>{"FLPPY0", "DATA", "FLPPY2", "FRESH", "4 valid 720K blocks"}));
}

TEST_F(BlocksCliTest, RefusalsLeaveTheDiskAsItWas) {
  // 3M is 6144 sectors, exactly two 1.44M blocks, so block 2 is the first one past the disk.
  ASSERT_EQ(Run({"make", image_, "--type", "1.44M", "--count", "2", "--size", "3M"}).exitCode, 0);
  const std::string small = scratch_.File("small.img").string();
  // One sector less than a 720K floppy, so the size matches no floppy type used here.
  testing::WriteWholeFile(small, std::vector<std::uint8_t>(737280 - 512, 0xE5));
  const std::string floppy720 = scratch_.File("a720.img").string();
  testing::WriteWholeFile(floppy720, std::vector<std::uint8_t>(737280, 0xE5));
  const std::string floppy144 = scratch_.File("a144.img").string();
  testing::WriteWholeFile(floppy144, std::vector<std::uint8_t>(1474560, 0xE5));
  // The folder exists but is empty, so the bootable make fails over the missing files and not over
  // a missing folder.
  std::filesystem::create_directory(scratch_.File("SysFile"));

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
  };
  // Exit code 2 is for what the command line itself gets wrong, including a missing --yes where
  // nobody can be asked; 1 is for what the disk or the files rule out. A new case needs the code
  // of its kind, because scripts tell the two apart by it.
  const Case cases[] = {
      {"import of a file of the wrong size", {"import", image_, "--block", "1", small, "--yes"}, 1},
      {"import into a block past the disk", {"import", image_, "--block", "2", floppy144, "--yes"}, 1},
      {"import of another type than the disk's", {"import", image_, "--block", "1", floppy720, "--yes"}, 1},
      {"import without consent and no terminal", {"import", image_, "--block", "1", floppy144}, 2},
      {"format of a block past the disk", {"format", image_, "--type", "1.44M", "--block", "2", "--yes"}, 1},
      {"format with a nine-character identifier",
       {"format", image_, "--type", "1.44M", "--block", "0", "--id", "NINECHARS", "--yes"}, 2},
      {"rename to an empty identifier", {"rename", image_, "--type", "1.44M", "--block", "0", ""}, 2},
      {"rename to blanks only", {"rename", image_, "--type", "1.44M", "--block", "0", "   "}, 2},
      {"rename to an identifier with a leading blank", {"rename", image_, "--type", "1.44M", "--block", "0", " AB"}, 2},
      {"format with an identifier with a leading blank",
       {"format", image_, "--block", "0", "--id", " AB", "--yes"}, 2},
      {"rename of a block that is not that type", {"rename", image_, "--type", "720K", "--block", "0", "X"}, 1},
      {"rename of a block past the disk", {"rename", image_, "--type", "1.44M", "--block", "7", "X"}, 1},
      {"make of a bootable block without system files",
       {"make", image_, "--type", "1.44M", "--count", "1", "--dos", "7.1", "--sysfiles", scratch_.File("SysFile").string(),
        "--yes"},
       1},
      {"make of an unknown type", {"make", image_, "--type", "2.88M", "--count", "1", "--yes"}, 2},
      {"no block command", {}, 2},
      {"export with neither --block nor --all", {"export", image_, scratch_.File("x.img").string()}, 2},
      {"export with both", {"export", image_, scratch_.File("x.img").string(), "--block", "0", "--all"}, 2},
  };
  // One snapshot serves all cases, since none of them may change the image. If one does, the cases
  // after it fail as well, so look at the first failure.
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandOutput out = Run(c.arguments);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << "one line: " << out.output;
    EXPECT_EQ(ReadWholeFile(image_), before);
  }
}

// A job writing into an existing block places it at the disk's own stride: a --type that
// disagrees, or a disk whose layout cannot be told, is refused before any write.
TEST_F(BlocksCliTest, WritersIntoExistingBlocksTakeTheLayoutFromTheDisk) {
  const std::string floppy720 = scratch_.File("a720.img").string();
  testing::WriteWholeFile(floppy720, std::vector<std::uint8_t>(737280, 0x6D));
  const std::string floppy144 = scratch_.File("a144.img").string();
  testing::WriteWholeFile(floppy144, std::vector<std::uint8_t>(1474560, 0x6D));
  const std::vector<std::uint8_t> zeroSector(512, 0);

  struct Case {
    const char* name;
    const char* madeType;  // the disk's blocks, 3 of them
    int damaged;           // blocks 0 .. damaged - 1 get a zero boot sector
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;       // in the output
    std::uint64_t firstSector;  // the region the job may write, on success
    std::uint64_t sectors;
  };
  // The layout is read from block 0, or from block 1 if block 0 is damaged. With both damaged it
  // is unknown, even though block 2 is still intact and --type is given. On success the region is
  // the floppy's own sectors, 2880 of a stride of 3072 or 1440 of 2048, so the gap up to the next
  // block must stay untouched too.
  const Case cases[] = {
      {"format with another type's stride", "1.44M", 0, {"format", "IMG", "--type", "720K", "--block", "1", "--yes"}, 1,
       "is laid out as 1.44M blocks, not 720K ones", 0, 0},
      {"format of a 720K disk as 1.2M", "720K", 0, {"format", "IMG", "--type", "1.2M", "--block", "2", "--yes"}, 1,
       "is laid out as 720K blocks, not 1.2M ones", 0, 0},
      {"import with another type than the disk's", "1.44M", 0,
       {"import", "IMG", "--block", "1", floppy720, "--type", "720K", "--yes"}, 1,
       "is laid out as 1.44M blocks, not 720K ones", 0, 0},
      {"format with block 0 damaged and a disagreeing type", "1.44M", 1,
       {"format", "IMG", "--type", "720K", "--block", "0", "--yes"}, 1, "not 720K ones", 0, 0},
      {"format with blocks 0 and 1 damaged", "1.44M", 2, {"format", "IMG", "--type", "1.44M", "--block", "0", "--yes"},
       1, "the block layout is unknown", 0, 0},
      {"import with blocks 0 and 1 damaged", "720K", 2, {"import", "IMG", "--block", "0", floppy720, "--yes"}, 1,
       "the block layout is unknown", 0, 0},
      {"format with block 0 damaged takes block 1's layout", "1.44M", 1, {"format", "IMG", "--block", "0", "--yes"},
       0, "Formatted block 0", 0, 2880},
      {"format without --type takes the disk's", "720K", 0, {"format", "IMG", "--block", "2", "--yes"}, 0,
       "as 720K floppy FLPPY2", 2 * 2048, 1440},
      {"import with block 0 damaged", "1.44M", 1, {"import", "IMG", "--block", "2", floppy144, "--yes"}, 0,
       "into block 2", 2 * 3072, 2880},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a newly made disk, because the successful jobs and the damage change it.
    std::filesystem::remove(image_);
    ASSERT_EQ(Run({"make", image_, "--type", c.madeType, "--count", "3", "--size", "10M"}).exitCode, 0);
    for (int k = 0; k < c.damaged; ++k) {
      // Clears the boot sector at the start of block k: stride 2048 for 720K and 3072 for 1.44M,
      // the two types the table makes, times 512 for the byte offset.
      PatchFile(image_, std::uint64_t(k) * (std::string(c.madeType) == "720K" ? 2048 : 3072) * 512, zeroSector);
    }
    std::vector<std::string> arguments = c.arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("IMG"), image_);
    // Taken after the damage, so that only the job under test can make a difference.
    const std::vector<std::uint8_t> before = ReadWholeFile(image_);
    const CommandOutput out = Run(arguments);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
    const std::vector<std::uint8_t> after = ReadWholeFile(image_);
    // Refused cases give the region 0, 0, which is empty and allows no change anywhere.
    EXPECT_EQ(Outside(after, c.firstSector, c.sectors), Outside(before, c.firstSector, c.sectors));
    if (c.exitCode != 0) {
      EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << out.output;
    }
  }
}

// Blocks lie from the first partition's start: a partition table that start does not
// account for would be written over, so every block job refuses such a disk.
TEST_F(BlocksCliTest, DisksWhoseTableTheBlocksWouldCoverAreRefused) {
  const std::string floppy144 = scratch_.File("a144.img").string();
  testing::WriteWholeFile(floppy144, std::vector<std::uint8_t>(1474560, 0x6D));
  struct Table {
    const char* name;
    std::vector<std::uint8_t> sector0;
    const char* why;
  };
  // The disk below has 16384 sectors, so a partition from 2048 with 40000 sectors ends far beyond
  // it. In the last table the second entry holds a partition from sector 8 with 64 sectors, which
  // does fit on the disk; it is refused all the same, because only the first entry decides where
  // blocks start.
  const Table tables[] = {
      {"a GUID partition table", MbrSector(0xEE, 1, 0xFFFFFFFF), "this disk has a GUID partition table"},
      {"an MBR whose first partition runs past the disk", MbrSector(0x0E, 2048, 40000),
       "the first partition of this disk's MBR does not lie on the disk"},
      {"an MBR whose first entry is empty", [&] {
         std::vector<std::uint8_t> sector = MbrSector(0, 0, 0);
         sector[0x1BE + 16 + 4] = 0x0E;  // a partition in the second entry only
         sector[0x1BE + 16 + 8] = 0x08;
         sector[0x1BE + 16 + 12] = 0x40;
         return sector;
       }(), "the first partition of this disk's MBR does not lie on the disk"},
  };
  // Jobs that only read are held to the same rule as those that write. --type is given wherever
  // the layout would otherwise be read from the disk, so the refusal can only come from the
  // partition table.
  const std::vector<std::vector<std::string>> jobs = {
      {"make", "IMG", "--type", "1.44M", "--count", "2", "--yes"},
      {"format", "IMG", "--type", "1.44M", "--block", "0", "--yes"},
      {"rename", "IMG", "--type", "1.44M", "--block", "0", "X"},
      {"import", "IMG", "--block", "0", floppy144, "--type", "1.44M", "--yes"},
      {"list", "IMG", "--type", "1.44M"},
      {"export", "IMG", scratch_.File("out.img").string(), "--block", "0", "--type", "1.44M"},
      {"view", "IMG", "on", "--type", "1.44M"},  // refused before any loop device is made
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    std::filesystem::remove(image_);
    testing::WriteWholeFile(image_, std::vector<std::uint8_t>(16384 * 512, 0));
    PatchFile(image_, 0, table.sector0);
    const std::vector<std::uint8_t> before = ReadWholeFile(image_);
    // Copied on purpose: the image path and the program are put into the copy, and the next table
    // needs the job with IMG still in it.
    for (std::vector<std::string> job : jobs) {
      SCOPED_TRACE(job.front());
      std::replace(job.begin(), job.end(), std::string("IMG"), image_);
#if defined(_WIN32)
      if (job.front() == "view") continue;  // no block view on Windows
#endif
      // view is a command of its own beside blocks, so the program goes in front here and the next
      // line uses that first argument to tell that Run, which would add blocks, must not be used.
      if (job.front() == "view") job.insert(job.begin(), cli_.string());
      const CommandOutput out = job.front() == cli_.string() ? testing::RunCommand(job) : Run(job);
      EXPECT_EQ(out.exitCode, 1) << out.output;
      EXPECT_NE(out.output.find("Floppy blocks need a disk with no partition table or an MBR one; " +
                                std::string(table.why)),
                std::string::npos)
          << out.output;
      EXPECT_EQ(ReadWholeFile(image_), before);
    }
    // The refused export must not leave an empty output file behind either.
    EXPECT_FALSE(std::filesystem::exists(scratch_.File("out.img")));
  }

  // An MBR whose first partition lies on the disk holds blocks from that partition's start.
  std::filesystem::remove(image_);
  testing::WriteWholeFile(image_, std::vector<std::uint8_t>(16384 * 512, 0));
  // 2048 + 14336 is 16384, so the partition ends exactly with the disk and counts as lying on it.
  const std::vector<std::uint8_t> mbr = MbrSector(0x0E, 2048, 14336);
  PatchFile(image_, 0, mbr);
  const CommandOutput made = Run({"make", image_, "--type", "1.44M", "--count", "2", "--yes"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(Region(0, 1), mbr);
  // The partition has room for four blocks but two were made, so the list names block 2 as the
  // first unformatted one and stops there.
  EXPECT_EQ(List("1.44M"), (std::vector<std::string>{"FLPPY0", "FLPPY1", "No.2:Unformatted", "2 valid 1.44M blocks"}));
  // The first block starts at sector 2048 and its root directory 19 sectors later, after the boot
  // sector and two FATs of 9. Byte 11 of the first entry marks it as a volume label.
  EXPECT_EQ(Region(2048 + 19, 1)[11], 0x08);
}

// Moves a 1.44M block's FATs and root directory down so that `reserved` sectors come first,
// as other FAT tools lay a floppy out; the block's label sector then lies at reserved + 18.
void ReserveSectors(const std::string& image, std::uint64_t blockStart, std::uint16_t reserved) {
  std::vector<std::uint8_t> floppy = testing::ReadFileSectors(image, blockStart, 2880);
  std::vector<std::uint8_t> moved = floppy;
  const std::size_t shift = (reserved - 1u) * 512u;
  // Sectors 1 to 32 hold both FATs and the root directory. With 3 reserved sectors they move to 3
  // to 34. The source and target ranges overlap, so the copy reads from the untouched `floppy`;
  // within one buffer it would overwrite sectors before they were read.
  std::copy(floppy.begin() + 512, floppy.begin() + 33 * 512, moved.begin() + 512 + static_cast<std::ptrdiff_t>(shift));
  std::fill(moved.begin() + 512, moved.begin() + 512 + static_cast<std::ptrdiff_t>(shift), 0);
  // The BPB's reserved sector count, low byte first. It has to match the move, since a reader
  // finds the FATs and the root directory from it.
  moved[0x0E] = static_cast<std::uint8_t>(reserved);
  moved[0x0F] = 0;
  PatchFile(image, blockStart * 512, moved);
}

// The label lies where the block's own BPB puts the root directory; a BPB that would send the
// write elsewhere is refused, and the message names the label as it is stored.
TEST_F(BlocksCliTest, RenameWritesWhereTheBlocksBootSectorPutsTheRoot) {
  struct Case {
    const char* name;
    std::uint16_t reserved;
    std::size_t patchOffset;  // a BPB field to spoil, 0 for none
    std::vector<std::uint8_t> patch;
    int exitCode;
    const char* message;
  };
  // With 3 reserved sectors the second FAT takes sectors 12 to 20, so a rename that always wrote
  // to sector 19 would damage it. The spoilt fields are stored low byte first: 0x00, 0x06 at 0x16
  // is 1536 sectors for each FAT, and two of those exceed the floppy's 2880.
  const Case cases[] = {
      {"one reserved sector", 1, 0, {}, 0, "is now DATA"},
      {"three reserved sectors", 3, 0, {}, 0, "is now DATA"},
      {"four reserved sectors", 4, 0, {}, 0, "is now DATA"},
      {"no FATs", 1, 0x10, {0}, 1, "does not describe a 1.44M floppy's root directory"},
      {"1024-byte sectors", 1, 0x0B, {0x00, 0x04}, 1, "does not describe"},
      {"FATs that fill the floppy", 1, 0x16, {0x00, 0x06}, 1, "does not describe"},
      {"no root entries", 1, 0x11, {0, 0}, 1, "does not describe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image_);
    ASSERT_EQ(Run({"make", image_, "--type", "1.44M", "--count", "3", "--size", "5M"}).exitCode, 0);
    ReserveSectors(image_, 3072, c.reserved);
    if (c.patchOffset != 0) PatchFile(image_, 3072 * 512 + c.patchOffset, c.patch);
    // Block 1 starts at 3072; the two FATs of 9 sectors after the reserved ones make up the 18.
    const std::uint64_t labelSector = 3072 + c.reserved + 18;
    const std::vector<std::uint8_t> before = ReadWholeFile(image_);
    const CommandOutput out = Run({"rename", image_, "--type", "1.44M", "--block", "1", "data"});
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
    const std::vector<std::uint8_t> after = ReadWholeFile(image_);
    if (c.exitCode != 0) {
      // A refused rename must leave the whole image alone, and the checks after this one only hold
      // for a rename that went through.
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(Outside(after, labelSector, 1), Outside(before, labelSector, 1)) << "the FATs are left alone";
    EXPECT_EQ(std::string(after.begin() + static_cast<std::ptrdiff_t>(labelSector * 512),
                          after.begin() + static_cast<std::ptrdiff_t>(labelSector * 512 + 4)),
              "DATA");
    // An extra check by an independent reader; without mdir the test still stands on the bytes
    // compared above.
    if (testing::ToolAvailable("mdir")) {
      const CommandOutput mdir = testing::MdirAt(image_, 3072);
      EXPECT_NE(mdir.output.find(" Volume in drive : is DATA"), std::string::npos) << mdir.output;
    }
  }

  // Bytes 8 to 10 of an old 11-character label are kept, and the message says so.
  std::filesystem::remove(image_);
  ASSERT_EQ(Run({"make", image_, "--type", "1.44M", "--count", "1", "--size", "2M"}).exitCode, 0);
  // An identifier covers bytes 0 to 7 only. The 8 letters of ABCDEFGH replace FLOPPY0A, and LD1 in
  // bytes 8 to 10 stays, so the label reads ABCDEFGHLD1.
  PutLabel(19, "FLOPPY0ALD1");
  const CommandOutput out = Run({"rename", image_, "--type", "1.44M", "--block", "0", "ABCDEFGH"});
  EXPECT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find("is now ABCDEFGHLD1.\n"), std::string::npos) << out.output;
  // One floppy from sector 0 fits the 1000-floppy layout too: the list says which it read.
  EXPECT_EQ(List("1.44M"),
            (std::vector<std::string>{"quorvex-cli: " + image_ +
                                          ": reading the 100-floppy layout of 1.44M blocks; the 1000-floppy layout "
                                          "also fits (--layout 1000)",
                                      "ABCDEFGHLD1", "1 valid 1.44M block"}));
}

// Labels are the disk's bytes: listed escaped, reused as an identifier only when they are
// one, and turned into file names of letters, digits, '-' and '_' alone.
TEST_F(BlocksCliTest, LabelsFromTheDiskAreDataNotTerminalControl) {
  struct Case {
    const char* name;
    std::string label;  // 11 name bytes
    const char* listed;
    const char* reformattedAs;  // what format without --id names the block
    const char* exportName;
  };
  // The explicit length 11 keeps the zero bytes in the second label, since a string built from the
  // literal alone would end at the first one. "../../etc" is refused as an identifier for its 9
  // characters, and in the file name its six dots and slashes become six underscores. The
  // backslash is allowed in an identifier, so that label is kept and only printed as \x5C.
  const Case cases[] = {
      {"blank padded, as other tools write it", "MYDISK     ", "MYDISK", "MYDISK", "001-MYDISK.img"},
      {"escape sequence and line feed", std::string("\x1B[2J\nEVIL\0\0\0", 11), "\\x1B[2J\\x0AEVIL", "FLPPY1",
       "001-__2J_EVIL.img"},
      {"a path", "../../etc  ", "../../etc", "FLPPY1", "001-______etc.img"},
      {"deleted", std::string("\xE5LD        ", 11), "\\xE5LD", "FLPPY1", "001-_LD.img"},
      {"longer than an identifier", "NINECHARS  ", "NINECHARS", "FLPPY1", "001-NINECHARS.img"},
      {"a leading blank", " LEAD      ", " LEAD", "FLPPY1", "001-_LEAD.img"},
      {"a backslash", "A\\B        ", "A\\x5CB", "A\\x5CB", "001-A_B.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image_);
    // Export does not replace files, so 000-FLPPY0.img from the case before would get in the way.
    std::filesystem::remove_all(scratch_.File("out"));
    ASSERT_EQ(Run({"make", image_, "--type", "1.44M", "--count", "2", "--size", "3M"}).exitCode, 0);
    PutLabel(3072 + 19, c.label);
    EXPECT_EQ(List("1.44M"), (std::vector<std::string>{"FLPPY0", c.listed, "2 valid 1.44M blocks"}));

    // Has to come before the format below, which writes a new label over the one under test.
    const CommandOutput exported = Run({"export", image_, "--all", scratch_.File("out").string()});
    EXPECT_EQ(exported.exitCode, 0) << exported.output;
    EXPECT_TRUE(std::filesystem::exists(scratch_.File("out") / c.exportName)) << exported.output;

    const CommandOutput formatted = Run({"format", image_, "--block", "1", "--yes"});
    EXPECT_EQ(formatted.exitCode, 0) << formatted.output;
    EXPECT_EQ(formatted.output.find('\x1B'), std::string::npos);
    // The full stop and line feed are part of the match, so a name with leftover characters after
    // it would fail.
    EXPECT_NE(formatted.output.find("floppy " + std::string(c.reformattedAs) + ".\n"), std::string::npos)
        << formatted.output;
    EXPECT_EQ(List("1.44M"), (std::vector<std::string>{"FLPPY0", c.reformattedAs, "2 valid 1.44M blocks"}));
  }
}

// view select refuses what is no block number in one line, before it looks at the disk.
TEST_F(BlocksCliTest, ViewSelectRefusesNumbersThatDoNotFit) {
#if defined(_WIN32)
  GTEST_SKIP() << "the block view is a loop device: the Windows program has no view command";
#endif
  struct Case {
    const char* number;
    const char* message;
  };
  // 4294967296 is 2 to the power of 32 and would become block 0 if cut to 32 bits; the
  // twenty-digit number does not fit in 64 bits either. The empty string stands for no argument at
  // all.
  const Case cases[] = {
      {"4294967296", "'4294967296' is too large for a block number"},
      {"99999999999999999999", "is too large for a block number"},
      {"-1", "'-1' is not a block number: blocks are numbered from 0"},
      {"3x", "'3x' is not a block number"},
      {"", "select needs a block number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // No image is made in this test, so a command that opened the disk first would complain about
    // the file and not about the number.
    std::vector<std::string> arguments{cli_.string(), "view", image_, "select"};
    if (*c.number != '\0') arguments.push_back(c.number);
    const CommandOutput out = testing::RunCommand(arguments);
    EXPECT_EQ(out.exitCode, 2) << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
    EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << out.output;
  }
}

// The imported bytes are no FAT floppy: import goes by the size, and a single block can be
// exported without a valid boot sector. The layout still comes from block 0, which make formatted.
TEST_F(BlocksCliTest, ImportThenExportRoundTrips) {
  ASSERT_EQ(Run({"make", image_, "--type", "1.2M", "--count", "3", "--size", "6M"}).exitCode, 0);
  std::vector<std::uint8_t> floppy(1228800);
  // i * 7 alone repeats every 256 bytes and would make all sectors alike. Adding the sector number
  // shifts each one, so a sector copied to a neighbour's place is noticed.
  for (std::size_t i = 0; i < floppy.size(); ++i) floppy[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  const std::string in = scratch_.File("in.img").string();
  testing::WriteWholeFile(in, floppy);

  CommandOutput out = Run({"import", image_, "--block", "1", in, "--yes"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(Region(3072, 2400), floppy);
  const std::string back = scratch_.File("back.img").string();
  out = Run({"export", image_, "--block", "1", back});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(ReadWholeFile(back), floppy);
  // An existing file is never replaced.
  out = Run({"export", image_, "--block", "0", back});
  EXPECT_EQ(out.exitCode, 1) << out.output;
  EXPECT_EQ(ReadWholeFile(back), floppy);
}

// 5M has room for five 720K blocks but three are made, so the file count also shows that
// unformatted blocks are left out. Each file holds the floppy's 1440 sectors and not the whole
// stride of 2048.
TEST_F(BlocksCliTest, ExportAllWritesEachValidBlockByteForByte) {
  ASSERT_EQ(Run({"make", image_, "--type", "720K", "--count", "3", "--size", "5M"}).exitCode, 0);
  ASSERT_EQ(Run({"rename", image_, "--type", "720K", "--block", "2", "A/B"}).exitCode, 0);
  const std::filesystem::path folder = scratch_.File("out");
  const CommandOutput out = Run({"export", image_, "--all", folder.string()});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  const std::string names[] = {"000-FLPPY0.img", "001-FLPPY1.img", "002-A_B.img"};
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3u);
  for (std::uint32_t block = 0; block < 3; ++block) {
    SCOPED_TRACE(names[block]);
    EXPECT_EQ(ReadWholeFile(folder / names[block]), Region(std::uint64_t{block} * 2048, 1440));
  }
}

TEST_F(BlocksCliTest, BlocksMadeFormattedAndRenamedPassTheCheckers) {
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  QUORVEX_REQUIRE_TOOL("mdir");
  struct Case {
    const char* type;
    std::uint32_t stride;
    std::uint32_t sectors;
    std::uint32_t clusters;
  };
  // The cluster counts are what remains for data: for 1.44M, 2880 sectors less 1 boot sector, 18
  // of FATs and 14 of root directory give 2847 clusters of one sector.
  for (const Case& c : {Case{"720K", 2048, 1440, 713}, Case{"1.2M", 3072, 2400, 1185}, Case{"1.44M", 3072, 2880, 2847}}) {
    SCOPED_TRACE(c.type);
    std::filesystem::remove(image_);
    // A size without a suffix is in bytes. It is exactly three strides, so the last block ends
    // with the image.
    ASSERT_EQ(Run({"make", image_, "--type", c.type, "--count", "3", "--size", std::to_string(3 * c.stride * 512)})
                  .exitCode,
              0);
    ASSERT_EQ(Run({"format", image_, "--type", c.type, "--block", "1", "--id", "ONE", "--yes"}).exitCode, 0);
    ASSERT_EQ(Run({"rename", image_, "--type", c.type, "--block", "2", "TWO"}).exitCode, 0);
    // One block for each way of getting a name: from make, from format with --id and from rename.
    const std::string labels[] = {"FLPPY0", "ONE", "TWO"};
    for (std::uint32_t block = 0; block < 3; ++block) {
      SCOPED_TRACE(labels[block]);
      const std::string cut = scratch_.File("cut.img").string();
      std::filesystem::remove(cut);
      // Cuts out only the floppy's sectors, without the rest of the stride, so that fsck.fat sees
      // an image of the size its boot sector describes.
      testing::CutBlock(image_, std::uint64_t{block} * c.stride, c.sectors, cut);
      EXPECT_EQ(testing::FsckFindings(cut, c.clusters), "");
      const CommandOutput mdir = testing::MdirAt(image_, std::uint64_t{block} * c.stride);
      EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
      EXPECT_NE(mdir.output.find(" Volume in drive : is " + labels[block] + "\n"), std::string::npos) << mdir.output;
    }
  }
}

}  // namespace
}  // namespace quorvex
