// quorvex-cli format as a script runs it: defaults, refusals with the page's texts, exit
// codes, the written image, and the progress bar only on a terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/bytes.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;
using testing::RunCommand;
using testing::ScratchDirectory;

// The command-line program sits at the top of the build tree, one level above this test.
std::filesystem::path CliPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "quorvex-cli";
}

#define REQUIRE_CLI()                                                                  \
  do {                                                                                 \
    if (!std::filesystem::exists(CliPath())) GTEST_SKIP() << CliPath() << " not built"; \
  } while (0)

CommandOutput Cli(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), CliPath().string());
  return RunCommand(arguments);
}

// The first bytes of a file; the images here can be gigabytes of holes.
std::vector<std::uint8_t> Head(const std::string& path, std::size_t bytes) {
  std::vector<std::uint8_t> head(bytes);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(bytes));
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

bool AllZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

struct CliCase {
  const char* name;
  std::vector<std::string> arguments;  // after "format IMAGE"
  int exitCode;
  const char* says;  // part of the output
};

class FormatCliRefusalTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(FormatCliRefusalTest, RefusesBeforeWriting) {
  REQUIRE_CLI();
  const CliCase& c = GetParam();
  ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  std::vector<std::string> arguments{"format", image};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const CommandOutput result = Cli(arguments);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
  if (std::filesystem::exists(image)) {
    EXPECT_TRUE(AllZero(Head(image, 64 * 512))) << "a refused format wrote to the image";
  }
}

const CliCase kCliRefusals[] = {
    {"root above 512", {"--size", "16M", "--root", "513"}, 2,
     "quorvex-cli: the direction number is not greater than 32 fans (512), please re-setting again!"},
    {"cluster larger than the disk", {"--size", "51200", "--cluster", "65536", "--yes"}, 1,
     "quorvex-cli: The current setted clusters is too large, please re-setting again!"},
    {"too many clusters for FAT16", {"--size", "3840M", "--cluster", "512"}, 1,
     "quorvex-cli: The total number of allocation units is more than FAT16 supports!\n"
     "quorvex-cli: The allocation unit is not less65536\n"},
    {"too small for the fixed regions", {"--size", "9728"}, 1,
     "The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!"},
    {"cluster size not a power of two", {"--size", "16M", "--cluster", "3000"}, 2, "--cluster"},
    {"fill byte not hexadecimal", {"--size", "16M", "--fill", "XY"}, 2, "--fill"},
    {"label of 12 characters", {"--size", "16M", "--label", "TWELVE CHARS"}, 2, "--label"},
    {"boot mode without a DOS version", {"--size", "16M", "--boot", "hdd"}, 2, "--dos"},
    {"three FATs", {"--size", "16M", "--fats", "3"}, 2, "--fats"},
    {"MBR size 40", {"--size", "16M", "--dos", "7.1", "--mbr", "40"}, 2, "--mbr"},
    {"missing system files", {"--size", "16M", "--dos", "7.1", "--sysfiles", "/nonexistent"}, 1, "is missing"},
    {"missing image without --size", {"--yes"}, 1, "does not exist"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, FormatCliRefusalTest, ::testing::ValuesIn(kCliRefusals),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return "Case" + std::to_string(info.index); });

TEST(FormatCliTest, ExistingImageNeedsYesWithoutATerminal) {
  REQUIRE_CLI();
  ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  ASSERT_EQ(Cli({"format", image, "--size", "16M"}).exitCode, 0);
  EXPECT_EQ(Cli({"format", image}).exitCode, 2);
  EXPECT_EQ(Cli({"format", image, "--yes"}).exitCode, 0);
}

TEST(FormatCliTest, DefaultsAreThePagesAndNoProgressOffATerminal) {
  REQUIRE_CLI();
  ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  const CommandOutput result = Cli({"format", image, "--size", "16M", "--fill", "E5"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output.find('\r'), std::string::npos) << "a progress bar without a terminal";
  EXPECT_EQ(result.output.find("filling"), std::string::npos);

  const std::vector<std::uint8_t> bytes = Head(image, 16u << 20);
  ASSERT_EQ(bytes.size(), 16u << 20);
  const std::span<const std::uint8_t> boot(bytes.data(), 512);
  EXPECT_EQ(boot[0x0D], 2) << "the recommended 1024-byte clusters for 16 MiB";
  EXPECT_EQ(boot[0x10], 2) << "two FATs";
  EXPECT_EQ(GetLe16(boot, 0x11), 256) << "256 root entries";
  EXPECT_EQ(GetLe16(boot, 0x16), 64);
  EXPECT_EQ(GetLe32(boot, 0x1C), 0u) << "not bootable: volume at sector 0";
  // Data from 1 + 2 × 64 + 16 = 145; "E5" is read as hexadecimal.
  EXPECT_EQ(bytes[145 * 512], 0xE5);
  EXPECT_EQ(bytes[32766 * 512 + 511], 0xE5);
  EXPECT_EQ(bytes[32767 * 512], 0x00) << "the last sector is not filled";
  EXPECT_TRUE(AllZero({bytes.begin() + 129 * 512, bytes.begin() + 145 * 512})) << "no label: an empty root";
}

TEST(FormatCliTest, HardDiskBootWithMasterBootRecord) {
  REQUIRE_CLI();
  ScratchDirectory scratch;
  const std::filesystem::path systemFiles = scratch.File("SysFile");
  std::filesystem::create_directory(systemFiles);
  for (const char* name : {"OS6A", "OS6B", "OS6C"}) testing::WriteWholeFile(systemFiles / name, std::vector<std::uint8_t>(700, 1));
  const std::string image = scratch.File("disk.img").string();
  const CommandOutput result = Cli({"format", image, "--size", "64M", "--dos", "6.22", "--boot", "zip", "--mbr", "63",
                                    "--sysfiles", systemFiles.string(), "--label", "BOOT"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::uint8_t> bytes = Head(image, 64 * 512);
  // 131072 sectors: ⌊128 / 63⌋ = 2 heads, end head 1; first sector 63, count 131009.
  const std::vector<std::uint8_t> entry(bytes.begin() + 0x1BE, bytes.begin() + 0x1CE);
  EXPECT_EQ(entry, (std::vector<std::uint8_t>{0x80, 0x01, 0x01, 0x00, 0x06, 0x01, 0xFF, 0xFF,  //
                                              0x3F, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0x01, 0x00}));
  EXPECT_EQ(bytes[63 * 512 + 0x1FE], 0x55);
  EXPECT_EQ(GetLe32(std::span<const std::uint8_t>(bytes).subspan(63 * 512, 512), 0x1C), 63u);
}

TEST(FormatCliTest, ProgressBarOnATerminal) {
  REQUIRE_CLI();
  QUORVEX_REQUIRE_TOOL("script");
  ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  // script gives the command a pseudo-terminal for its standard streams.
  const CommandOutput result =
      RunCommand({"script", "-qec", CliPath().string() + " format " + image + " --size 64M --fill 0", "/dev/null"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("\rfilling the data area ["), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("] 100%"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace quorvex
