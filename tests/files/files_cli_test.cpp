// quorvex-cli files as a script uses it: files into and out of one floppy block and whole
// FAT volumes, checked by mtools and fsck.fat; refusals that leave the disk as it was.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::WriteWholeFile;

std::filesystem::path CliPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "quorvex-cli";
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::uint64_t sector, std::uint64_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512),
          bytes.begin() + static_cast<std::ptrdiff_t>((sector + count) * 512)};
}

class FilesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = CliPath();
    if (cli_.empty() || ::access(cli_.c_str(), X_OK) != 0) GTEST_SKIP() << "quorvex-cli is not built at " << cli_;
    QUORVEX_REQUIRE_TOOL("mcopy");
    QUORVEX_REQUIRE_TOOL("fsck.fat");
    QUORVEX_REQUIRE_TOOL("mkfs.fat");
    image_ = scratch_.File("stick.img").string();
    WriteWholeFile(scratch_.File("Embroidery rose.pes"), Pattern(70000, 1));
    WriteWholeFile(scratch_.File("PROG.CNC"), Pattern(1025, 2));
    WriteWholeFile(scratch_.File("empty.txt"), {});
  }

  CommandOutput Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), cli_.string());
    return RunCommand(arguments);
  }
  std::string In(const std::string& name) const { return scratch_.File(name).string(); }

  // mcopy's copy of PATH on the volume at `sector` of the image.
  std::vector<std::uint8_t> MtoolsRead(std::uint64_t sector, const std::string& path) {
    const std::string out = In("mtools.out");
    std::filesystem::remove(out);
    const CommandOutput copied = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i",
                                             image_ + "@@" + std::to_string(sector * 512), "::" + path, out});
    EXPECT_EQ(copied.exitCode, 0) << path << ": " << copied.output;
    return ReadWholeFile(out);
  }

  // fsck.fat -n on the volume copied out; only the label note of our floppies is allowed.
  void ExpectClean(std::uint64_t sector, std::uint64_t sectors, const std::string& when) {
    const std::string volume = In("volume.img");
    WriteWholeFile(volume, Slice(ReadWholeFile(image_), sector, sectors));
    const CommandOutput fsck = RunCommand({"fsck.fat", "-n", volume});
    EXPECT_LE(fsck.exitCode, 1) << when << ": " << fsck.output;
    for (const char* damage : {"Free cluster summary", "cluster chain", "Orphaned", "lost", "Bad", "FATs differ",
                               "starts with", "Deleting", "Truncating", "Duplicate"}) {
      EXPECT_EQ(fsck.output.find(damage), std::string::npos) << when << ": " << fsck.output;
    }
  }

  std::filesystem::path cli_;
  testing::ScratchDirectory scratch_;
  std::string image_;
};

TEST_F(FilesCliTest, BlockFilesInAndOutWithOtherBlocksUntouched) {
  ASSERT_EQ(Run({"blocks", "make", image_, "--type", "1.2M", "--count", "3", "--size", "16M", "--yes"}).exitCode, 0);
  constexpr std::uint64_t kBlock1 = 3072;
  constexpr std::uint64_t kSectors = 2400;
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);

  CommandOutput done = Run({"files", "mkdir", image_, "--block", "1", "Designs", "Designs/Spring"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  done = Run({"files", "put", image_, "--block", "1", In("Embroidery rose.pes"), In("PROG.CNC"), In("empty.txt"),
              "Designs/Spring/"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_NE(done.output.find("(EMBROI~1.PES)"), std::string::npos) << done.output;
  done = Run({"files", "put", image_, "--block", "1", "--short-names", In("Embroidery rose.pes"), "//"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  ExpectClean(kBlock1, kSectors, "after put");

  EXPECT_EQ(MtoolsRead(kBlock1, "/Designs/Spring/Embroidery rose.pes"), Pattern(70000, 1));
  EXPECT_EQ(MtoolsRead(kBlock1, "/Designs/Spring/PROG.CNC"), Pattern(1025, 2));
  EXPECT_EQ(MtoolsRead(kBlock1, "/EMBROI~1.PES"), Pattern(70000, 1));
  // Blocks 0 and 2 and everything past the block as they were.
  const std::vector<std::uint8_t> after = ReadWholeFile(image_);
  EXPECT_TRUE(Slice(after, 0, kBlock1) == Slice(before, 0, kBlock1));
  EXPECT_TRUE(Slice(after, kBlock1 + kSectors, 32768 - kBlock1 - kSectors) ==
              Slice(before, kBlock1 + kSectors, 32768 - kBlock1 - kSectors));

  const CommandOutput listed = Run({"files", "ls", image_, "--block", "1", "Designs/Spring"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("     70000  EMBROI~1.PES  Embroidery rose.pes\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("      1025  PROG.CNC      PROG.CNC\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("bytes) free\n"), std::string::npos) << listed.output;

  std::filesystem::create_directory(In("out"));
  done = Run({"files", "get", image_, "--block", "1", "designs/spring/embroidery ROSE.pes", "/Designs/Spring/PROG.CNC",
              In("out")});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_EQ(ReadWholeFile(In("out/Embroidery rose.pes")), Pattern(70000, 1));
  EXPECT_EQ(ReadWholeFile(In("out/PROG.CNC")), Pattern(1025, 2));
  EXPECT_EQ(Run({"files", "get", image_, "--block", "1", "/Designs/Spring/PROG.CNC", In("out")}).exitCode, 1)
      << "a file of the host is never replaced";

  done = Run({"files", "rm", image_, "--block", "1", "Designs/Spring/PROG.CNC", "EMBROI~1.PES", "--yes"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  ExpectClean(kBlock1, kSectors, "after rm");

  // Refusals: a message, exit 1, and the image as it was.
  const std::vector<std::uint8_t> kept = ReadWholeFile(image_);
  struct Refusal {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Refusal> refusals{
      {{"put", image_, "--block", "1", "--type", "1.44M", In("PROG.CNC"), "/"}, "laid out as 1.2M blocks"},
      {{"put", image_, "--block", "12", In("PROG.CNC"), "/"}, "past the end"},
      {{"ls", image_, "--block", "9"}, "not a FAT12 or FAT16 volume"},
      {{"put", image_, "--block", "1", In("Embroidery rose.pes"), "Designs/Spring"}, "already exists"},
      {{"put", image_, "--block", "1", In("PROG.CNC"), "Nowhere/x"}, "No such file or folder"},
      {{"put", image_, "--block", "1", In("missing"), "/"}, "cannot read"},
      {{"rm", image_, "--block", "1", "Designs", "--yes"}, "not empty"},
      {{"mkdir", image_, "--block", "1", "a?b"}, "cannot be stored"},
      {{"ls", image_, "--block", "0", "--volume"}, "either --block K or --volume"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> arguments{"files"};
    arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
    const CommandOutput refused = Run(arguments);
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find(refusal.message), std::string::npos) << refused.output;
  }
  EXPECT_TRUE(ReadWholeFile(image_) == kept);
}

// Whole volumes: FAT16 sticks of ours with one and two FATs, one behind a master boot
// record, one mkfs.fat made, and a plain floppy image.
TEST_F(FilesCliTest, WholeVolumesInAndOut) {
  const std::filesystem::path systemFiles = scratch_.File("SysFile");
  std::filesystem::create_directory(systemFiles);
  for (const char* name : {"OS6A", "OS6B", "OS6C"}) WriteWholeFile(systemFiles / name, Pattern(3000, 9));
  struct Case {
    std::string name;
    std::vector<std::string> make;  // the command that makes the image; IMAGE stands for it
    std::uint64_t start;            // the volume's first sector
  };
  const std::vector<Case> cases{
      {"ours, 1 FAT", {"quorvex-cli", "format", "IMAGE", "--size", "32M", "--fats", "1", "--yes"}, 0},
      {"ours, 2 FATs", {"quorvex-cli", "format", "IMAGE", "--size", "32M", "--fats", "2", "--yes"}, 0},
      {"ours, behind an MBR",
       {"quorvex-cli", "format", "IMAGE", "--size", "32M", "--dos", "6.22", "--boot", "hdd", "--mbr", "63",
        "--sysfiles", systemFiles.string(), "--yes"},
       63},
      {"mkfs.fat, 1 FAT", {"mkfs.fat", "-C", "-F", "16", "-f", "1", "IMAGE", "32768"}, 0},
      {"plain floppy", {"quorvex-cli", "floppy", "IMAGE", "--type", "720K", "--size", "720K", "--yes"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image_);
    std::vector<std::string> make = c.make;
    for (std::string& word : make) {
      if (word == "IMAGE") word = image_;
      if (word == "quorvex-cli") word = cli_.string();
    }
    const CommandOutput made = RunCommand(make);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::uint64_t sectors = std::filesystem::file_size(image_) / 512 - c.start;
    CommandOutput done = Run({"files", "mkdir", image_, "--volume", "Programs"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    done = Run({"files", "put", image_, "--volume", In("Embroidery rose.pes"), In("PROG.CNC"), "/Programs"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    done = Run({"files", "put", image_, "--volume", In("PROG.CNC"), "/renamed on the way.cnc"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(MtoolsRead(c.start, "/Programs/Embroidery rose.pes"), Pattern(70000, 1));
    EXPECT_EQ(MtoolsRead(c.start, "/renamed on the way.cnc"), Pattern(1025, 2));
    ExpectClean(c.start, sectors, "after put");
    const CommandOutput listed = Run({"files", "ls", image_, "--volume"});
    EXPECT_NE(listed.output.find("RENAME~1.CNC  renamed on the way.cnc"), std::string::npos) << listed.output;
    done = Run({"files", "rm", image_, "--volume", "/Programs/PROG.CNC", "/Programs/Embroidery rose.pes", "Programs",
                "--yes"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    ExpectClean(c.start, sectors, "after rm");
  }
}

}  // namespace
}  // namespace quorvex
