// quorvex-cli blocks as a script uses it: exit codes, refusals that leave the disk as it
// was, what list prints, and images moved in and out byte for byte.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/blocks/block_oracles.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;

// The whole file in one read (the images run to megabytes).
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (error) return {};
  return testing::ReadFileSectors(path.string(), 0, (bytes + 511) / 512);
}

// The command-line tool lives at the top of the build tree, above the test executables.
std::filesystem::path CliPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "quorvex-cli";
}

class BlocksCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = CliPath();
    if (cli_.empty() || ::access(cli_.c_str(), X_OK) != 0) GTEST_SKIP() << "quorvex-cli is not built at " << cli_;
    image_ = scratch_.File("stick.img").string();
  }

  CommandOutput Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {cli_.string(), "blocks"});
    return testing::RunCommand(arguments);
  }

  std::vector<std::uint8_t> Region(std::uint64_t sector, std::uint64_t sectors) const {
    return testing::ReadFileSectors(image_, sector, sectors);
  }

  // Lines of `list`, the closing count included.
  std::vector<std::string> List(const std::string& type) {
    const CommandOutput out = Run({"list", image_, "--type", type});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.output.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(out.output.substr(start, end - start));
    }
    return lines;
  }

  std::filesystem::path cli_;
  testing::ScratchDirectory scratch_;
  std::string image_;
};

TEST_F(BlocksCliTest, MakeCutsTheCountAndListShowsEachBlock) {
  CommandOutput made = Run({"make", image_, "--type", "1.44M", "--count", "150", "--size", "64M"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_NE(made.output.find("Made 42 1.44M floppy blocks (FLPPY0 to FLPPY41)"), std::string::npos) << made.output;
  std::vector<std::string> expected;
  for (int i = 0; i < 42; ++i) expected.push_back("FLPPY" + std::to_string(i));
  expected.push_back("42 valid 1.44M blocks");
  EXPECT_EQ(List("1.44M"), expected);
  EXPECT_EQ(List("720K"), (std::vector<std::string>{"No.0:Unformatted", "0 valid 720K blocks"}));
}

TEST_F(BlocksCliTest, MakeWithACountOf0WritesNothing) {
  const CommandOutput made = Run({"make", image_, "--type", "720K", "--count", "0", "--size", "8M"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::vector<std::uint8_t> bytes = ReadWholeFile(image_);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(BlocksCliTest, FormatAndRenameOneBlock) {
  ASSERT_EQ(Run({"make", image_, "--type", "720K", "--count", "4", "--size", "4M"}).exitCode, 0);
  CommandOutput out = Run({"rename", image_, "--type", "720K", "--block", "1", "data"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  const std::vector<std::uint8_t> root = Region(2048 + 7, 1);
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
  ASSERT_EQ(Run({"make", image_, "--type", "1.44M", "--count", "2", "--size", "3M"}).exitCode, 0);
  const std::string small = scratch_.File("small.img").string();
  testing::WriteWholeFile(small, std::vector<std::uint8_t>(737280 - 512, 0xE5));
  const std::string floppy720 = scratch_.File("a720.img").string();
  testing::WriteWholeFile(floppy720, std::vector<std::uint8_t>(737280, 0xE5));
  const std::string floppy144 = scratch_.File("a144.img").string();
  testing::WriteWholeFile(floppy144, std::vector<std::uint8_t>(1474560, 0xE5));
  std::filesystem::create_directory(scratch_.File("SysFile"));

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"import of a file of the wrong size", {"import", image_, "--block", "1", small, "--yes"}, 1},
      {"import into a block past the disk", {"import", image_, "--block", "2", floppy144, "--yes"}, 1},
      {"import of another type than the disk's", {"import", image_, "--block", "1", floppy720, "--yes"}, 1},
      {"import without consent and no terminal", {"import", image_, "--block", "1", floppy144}, 2},
      {"format of a block past the disk", {"format", image_, "--type", "1.44M", "--block", "2", "--yes"}, 1},
      {"format with a nine-character identifier",
       {"format", image_, "--type", "1.44M", "--block", "0", "--id", "NINECHARS", "--yes"}, 2},
      {"rename to an empty identifier", {"rename", image_, "--type", "1.44M", "--block", "0", ""}, 2},
      {"rename of a block that is not that type", {"rename", image_, "--type", "720K", "--block", "0", "X"}, 1},
      {"rename of a block past the disk", {"rename", image_, "--type", "1.44M", "--block", "7", "X"}, 1},
      {"make of a bootable block without system files",
       {"make", image_, "--type", "1.44M", "--count", "1", "--dos", "7.1", "--sysfiles", scratch_.File("SysFile"),
        "--yes"},
       1},
      {"make of an unknown type", {"make", image_, "--type", "2.88M", "--count", "1", "--yes"}, 2},
      {"no block command", {}, 2},
      {"export with neither --block nor --all", {"export", image_, scratch_.File("x.img")}, 2},
      {"export with both", {"export", image_, scratch_.File("x.img"), "--block", "0", "--all"}, 2},
  };
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandOutput out = Run(c.arguments);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_EQ(ReadWholeFile(image_), before);
  }
}

TEST_F(BlocksCliTest, ImportThenExportRoundTrips) {
  ASSERT_EQ(Run({"make", image_, "--type", "1.2M", "--count", "3", "--size", "6M"}).exitCode, 0);
  std::vector<std::uint8_t> floppy(1228800);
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
  for (const Case& c : {Case{"720K", 2048, 1440, 713}, Case{"1.2M", 3072, 2400, 1185}, Case{"1.44M", 3072, 2880, 2847}}) {
    SCOPED_TRACE(c.type);
    std::filesystem::remove(image_);
    ASSERT_EQ(Run({"make", image_, "--type", c.type, "--count", "3", "--size", std::to_string(3 * c.stride * 512)})
                  .exitCode,
              0);
    ASSERT_EQ(Run({"format", image_, "--type", c.type, "--block", "1", "--id", "ONE", "--yes"}).exitCode, 0);
    ASSERT_EQ(Run({"rename", image_, "--type", c.type, "--block", "2", "TWO"}).exitCode, 0);
    const std::string labels[] = {"FLPPY0", "ONE", "TWO"};
    for (std::uint32_t block = 0; block < 3; ++block) {
      SCOPED_TRACE(labels[block]);
      const std::string cut = scratch_.File("cut.img").string();
      std::filesystem::remove(cut);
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
