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
std::filesystem::path CliPath() { return testing::BuiltProgram("quorvex-cli"); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It has to
// be used directly in a test body, before anything that runs the program. The do-while makes it a
// single statement that takes a semicolon.
#define REQUIRE_CLI()                                                                  \
  do {                                                                                 \
    if (!std::filesystem::exists(CliPath())) GTEST_SKIP() << CliPath() << " not built"; \
  } while (0)

// The arguments come in by value, so putting the program's path in front changes only this copy
// and the caller's list stays usable.
CommandOutput Cli(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), CliPath().string());
  return RunCommand(arguments);
}

// The first bytes of a file; the images here can be gigabytes of holes.
std::vector<std::uint8_t> Head(const std::string& path, std::size_t bytes) {
  std::vector<std::uint8_t> head(bytes);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(bytes));
  // gcount() is what the read really delivered, so a file shorter than asked for gives a shorter
  // vector and one that cannot be opened gives an empty one. Without this, the padding zeros would
  // pass for file content.
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

// True for an empty vector as well, so an image of zero length counts as not written to.
bool AllZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

struct CliCase {
  const char* name;
  std::vector<std::string> arguments;  // after "format IMAGE"
  // In the table below, 2 goes with options that are wrong in themselves or together, and 1 with
  // options that are well formed but clash with the disk, the image or the system files.
  int exitCode;
  // Searched for as a substring, so the bare name of an option is enough where the exact wording
  // does not matter.
  const char* says;  // part of the output
};

class FormatCliRefusalTest : public ::testing::TestWithParam<CliCase> {};

// Each case starts in a scratch folder of its own with no image there. It passes when the exit
// code and the text match and whatever image the program left behind still reads as zeros at its
// start.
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
  // A refusal may come before or after the image is created, and both are accepted. If the file
  // exists, its first 64 sectors (32768 bytes) must be untouched.
  if (std::filesystem::exists(image)) {
    EXPECT_TRUE(AllZero(Head(image, 64 * 512))) << "a refused format wrote to the image";
  }
}

// Several values sit right at a limit. 9728 bytes are 19 sectors, just what 1 boot sector, 2
// one-sector FATs and 16 root sectors take, so no cluster is left. 4294967312 is 2^32 + 16 and
// would pass as 16 if cut to 32 bits, as 1E5 would pass as E5 if cut to a byte. 33819136 bytes are
// 66053 sectors: 1 + 2 × 256 + 16 + 65524 clusters of one sector.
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
    {"no root entries", {"--size", "16M", "--root", "0"}, 2,
     "quorvex-cli: --root: The root directory needs at least one entry"},
    {"root entries past 32 bits", {"--size", "16M", "--root", "4294967312"}, 2, "--root"},
    {"fill byte of three digits", {"--size", "16M", "--fill", "1E5"}, 2, "--fill: '1E5' is not a hexadecimal byte"},
    {"fill byte of three digits after 0x", {"--size", "16M", "--fill", "0x1E5"}, 2, "--fill"},
    {"fill byte with a sign", {"--size", "16M", "--fill", "-1"}, 2, "--fill"},
    {"volume size not in sectors", {"--size", "16M", "--volume-size", "1000"}, 2, "--volume-size"},
    {"volume larger than the disk", {"--size", "16M", "--volume-size", "32M", "--yes"}, 1,
     "--volume-size: " /* the disk */},
    {"volume larger than FAT16 holds at the cluster size", {"--size", "64M", "--cluster", "512", "--volume-size", "40M",
                                                           "--yes"},
     1, "--volume-size: FAT16 holds at most 33819136 bytes (32.25 MiB) with 512-byte clusters"},
    {"disk too large at any cluster size", {"--size", "8G", "--yes"}, 1,
     "is larger than FAT16 holds at any cluster size; --volume-size 4294516736 makes the largest volume it holds "
     "with 65536-byte clusters"},
};

// The cases' names contain spaces, which googletest does not accept in test names, so the tests
// are numbered by their place in the table. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Refusals, FormatCliRefusalTest, ::testing::ValuesIn(kCliRefusals),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return "Case" + std::to_string(info.index); });

// System files that cannot go onto the medium are refused before anything is written, by
// every command that makes DOS-bootable media.
TEST(SystemFileCliTest, FilesThatDoNotFitAreRefusedBeforeWriting) {
  REQUIRE_CLI();
  // The placeholders are needed because the scratch folder's path is known only once a case runs.
  struct Case {
    const char* what;
    std::vector<std::string> command;  // %I the image, %S the system-file folder
    std::vector<std::size_t> sizes;     // OS6A, OS6B, OS6C
    std::string says;                   // %S the folder
  };
  // The limits match what two FAT sectors describe. Their 1024 bytes hold 682 whole 12-bit entries
  // or 512 16-bit ones, and the first two entries stand for no cluster, which leaves 680 or 510
  // clusters. On the 720K type a cluster is 1024 bytes, so 680 × 1024 = 696320. In the last case
  // 60000 bytes need 118 clusters where 109 exist, and 109 × 512 = 55808.
  const Case cases[] = {
      {"floppy: past the 1.44M FAT window", {"floppy", "%I", "--dos", "6.22", "--sysfiles", "%S", "--size", "1440K"},
       {200000, 147969, 0},  // 391 clusters, then 289 of the window's 680 are left
       "System file %S/OS6B (147969 bytes) does not fit: the first FAT sectors leave room for 147968 bytes."},
      {"floppy: a folder as COMMAND.COM", {"floppy", "%I", "--dos", "6.22", "--sysfiles", "%S", "--size", "1440K"},
       {100, 100}, "System file %S/OS6C is not a regular file."},
      {"blocks make: past the 720K FAT window",
       {"blocks", "make", "%I", "--type", "720K", "--count", "2", "--dos", "6.22", "--sysfiles", "%S", "--size", "4M"},
       {680 * 1024 + 1, 0, 0},
       "System file %S/OS6A (696321 bytes) does not fit: the first FAT sectors leave room for 696320 bytes."},
      {"format: past the FAT16 window with 512-byte clusters",
       {"format", "%I", "--dos", "6.22", "--sysfiles", "%S", "--size", "16M", "--cluster", "512"},
       {510 * 512, 1, 0},
       "System file %S/OS6B (1 bytes) does not fit: the first FAT sectors leave room for 0 bytes."},
      {"format: past a small volume", {"format", "%I", "--dos", "6.22", "--sysfiles", "%S", "--size", "64K"},
       {60000, 0, 0},  // 128 sectors: 109 clusters of 512 bytes after the fixed regions
       "System file %S/OS6A (60000 bytes) does not fit: the volume has room for 55808 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    const std::filesystem::path folder = scratch.File("SysFile");
    std::filesystem::create_directory(folder);
    const char* names[] = {"OS6A", "OS6B", "OS6C"};
    for (std::size_t f = 0; f < 3; ++f) {
      // A size of 0 still makes a regular, empty file. Only a missing size makes a folder of that
      // name, so {100, 100} turns OS6C into a directory.
      if (f < c.sizes.size()) {
        testing::WriteWholeFile(folder / names[f], std::vector<std::uint8_t>(c.sizes[f], 0x11));
      } else {
        std::filesystem::create_directory(folder / names[f]);
      }
    }
    const std::string image = scratch.File("disk.img").string();
    std::vector<std::string> arguments;
    // Taken by value, so the table's own strings keep their placeholders. A placeholder is
    // replaced only when it is the whole argument.
    for (std::string argument : c.command) {
      if (argument == "%I") argument = image;
      if (argument == "%S") argument = folder.string();
      arguments.push_back(argument);
    }
    const CommandOutput result = Cli(arguments);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // Every text in the table must contain "%S/", since replace() throws when find() returns npos.
    // Only the first occurrence is replaced.
    std::string says = c.says;
    // The folder and the file joined by the system's separator ('/' in the texts above).
    says.replace(says.find("%S/"), 3, folder.string() + static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_NE(result.output.find("quorvex-cli: " + says), std::string::npos) << result.output;
    if (std::filesystem::exists(image)) {
      // 64 MiB is more than the largest image made here (16M), so Head reads the file to its end
      // and the whole image is checked.
      EXPECT_TRUE(AllZero(Head(image, 64u << 20))) << "a refused job wrote to the image";
    }
  }
}

// A disk larger than FAT16 holds takes a volume of the largest size at its start; the rest
// of the disk stays as it was, and the checkers agree on the volume.
TEST(FormatCliTest, VolumeSizeOnADiskTooLargeForFat16) {
  REQUIRE_CLI();
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  QUORVEX_REQUIRE_TOOL("minfo");
  ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();
  constexpr std::uint64_t kDiskBytes = 8ull << 30;
  {
    // Creates an empty file and closes it at the end of the block, because resize_file needs an
    // existing file. The bytes it adds read as zeros.
    std::ofstream create(image, std::ios::binary);
  }
  std::filesystem::resize_file(image, kDiskBytes);
  // A marker in the first sector past the volume and in the disk's last one.
  constexpr std::uint64_t kVolumeBytes = 4294516736ull;  // 8387728 sectors: 65524 clusters
  // Opening for both input and output keeps the file's content. An output-only stream would cut
  // the image to nothing before writing the marker.
  const auto mark = [&](std::uint64_t at) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write("KEEP", 4);
  };
  mark(kVolumeBytes);
  mark(kDiskBytes - 512);

  // The image already exists and there is no terminal to ask on, so --yes is required here.
  const CommandOutput result = Cli({"format", image, "--volume-size", std::to_string(kVolumeBytes), "--yes"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The text starts as four NUL characters, so a read that fails cannot be taken for the marker.
  const auto read = [&](std::uint64_t at) {
    std::ifstream file(image, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    std::string text(4, '\0');
    file.read(text.data(), 4);
    return text;
  };
  EXPECT_EQ(read(kVolumeBytes), "KEEP") << "the sector past the volume";
  EXPECT_EQ(read(kDiskBytes - 512), "KEEP") << "the disk's last sector";

  const std::vector<std::uint8_t> boot = Head(image, 512);
  EXPECT_EQ(boot[0x0D], 128) << "the recommended 65536-byte clusters";
  // The volume has too many sectors for the boot sector's 16-bit count, so the total is in the
  // 32-bit field at 0x20.
  EXPECT_EQ(GetLe32(boot, 0x20), kVolumeBytes / 512);
  const CommandOutput minfo = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "minfo", "-i", image, "::"});
  ASSERT_EQ(minfo.exitCode, 0) << minfo.output;
  EXPECT_NE(minfo.output.find("big size: " + std::to_string(kVolumeBytes / 512) + " sectors"), std::string::npos)
      << minfo.output;
  EXPECT_NE(minfo.output.find("disk type=\"FAT16   \""), std::string::npos) << minfo.output;
  const CommandOutput fsck = RunCommand({"fsck.fat", "-n", image});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  // No label and no files, so no cluster is in use. The total follows from 8387728 - 1 - 2 × 256 -
  // 16 = 8387199 data sectors, and 8387199 / 128 = 65524 with 127 sectors over, one short of
  // another cluster.
  EXPECT_NE(fsck.output.find("0/65524 clusters"), std::string::npos) << fsck.output;
}

// The same behind a master boot record: the partition is the volume, and mtools reads the
// system files back from it.
TEST(FormatCliTest, VolumeSizeBehindAMasterBootRecord) {
  REQUIRE_CLI();
  QUORVEX_REQUIRE_TOOL("minfo");
  QUORVEX_REQUIRE_TOOL("mcopy");
  ScratchDirectory scratch;
  const std::filesystem::path systemFiles = scratch.File("SysFile");
  std::filesystem::create_directory(systemFiles);
  for (const char* name : {"OS6A", "OS6B", "OS6C"}) {
    // name[3] is the file's last letter, so the content tells which file was read back. At 70000
    // bytes each file is longer than one 65536-byte cluster, so reading it back has to follow the
    // FAT chain.
    testing::WriteWholeFile(systemFiles / name, std::vector<std::uint8_t>(70000, static_cast<std::uint8_t>(name[3])));
  }
  const std::string image = scratch.File("stick.img").string();
  {
    std::ofstream create(image, std::ios::binary);
  }
  std::filesystem::resize_file(image, 6ull << 30);
  // Without --volume-size the disk is refused with the size to give: the largest behind
  // 63 sectors is the same as at sector 0.
  const CommandOutput refused = Cli({"format", image, "--dos", "6.22", "--boot", "hdd", "--mbr", "63", "--sysfiles",
                                     systemFiles.string(), "--yes"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("--volume-size 4294516736 "), std::string::npos) << refused.output;
  // Must come before the next run, which formats this same image.
  EXPECT_TRUE(AllZero(Head(image, 1 << 20)));

  const CommandOutput result = Cli({"format", image, "--dos", "6.22", "--boot", "hdd", "--mbr", "63", "--sysfiles",
                                    systemFiles.string(), "--volume-size", "4294516736", "--yes"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::uint8_t> mbr = Head(image, 512);
  // The first partition entry is at 0x1BE. Its start sector is at offset 8 and its sector count at
  // offset 12.
  EXPECT_EQ(GetLe32(mbr, 0x1BE + 8), 63u);
  EXPECT_EQ(GetLe32(mbr, 0x1BE + 12), 8387728u) << "the partition ends with the volume";
  // mtools takes the byte offset of a volume after "@@", here 63 × 512 = 32256.
  const std::string atPartition = image + "@@" + std::to_string(63 * 512);
  const CommandOutput minfo = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "minfo", "-i", atPartition, "::"});
  ASSERT_EQ(minfo.exitCode, 0) << minfo.output;
  EXPECT_NE(minfo.output.find("big size: 8387728 sectors"), std::string::npos) << minfo.output;
  const std::string back = scratch.File("MSDOS.SYS").string();
  const CommandOutput copy =
      RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", atPartition, "::MSDOS.SYS", back});
  ASSERT_EQ(copy.exitCode, 0) << copy.output;
  // The 'B' fill shows that OS6B was stored under the name MSDOS.SYS, and at its full length.
  EXPECT_TRUE(testing::ReadWholeFile(back) == std::vector<std::uint8_t>(70000, 'B'));
}

// The order matters: the first run creates the image and so needs no consent, the second finds it
// there and is refused, the third gives --yes. The later two pass no --size, since the file
// already has one.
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
  // The bar is redrawn with carriage returns, so a single one in the output would give it away.
  EXPECT_EQ(result.output.find('\r'), std::string::npos) << "a progress bar without a terminal";
  EXPECT_EQ(result.output.find("filling"), std::string::npos);

  const std::vector<std::uint8_t> bytes = Head(image, 16u << 20);
  ASSERT_EQ(bytes.size(), 16u << 20);
  const std::span<const std::uint8_t> boot(bytes.data(), 512);
  EXPECT_EQ(boot[0x0D], 2) << "the recommended 1024-byte clusters for 16 MiB";
  EXPECT_EQ(boot[0x10], 2) << "two FATs";
  EXPECT_EQ(GetLe16(boot, 0x11), 256) << "256 root entries";
  // 32768 - 145 = 32623 sectors hold 16311 clusters of 2 sectors. With the two reserved entries
  // the FAT has 16313 entries of 2 bytes, 32626 bytes, which round up to 64 sectors.
  EXPECT_EQ(GetLe16(boot, 0x16), 64);
  EXPECT_EQ(GetLe32(boot, 0x1C), 0u) << "not bootable: volume at sector 0";
  // Data from 1 + 2 × 64 + 16 = 145; "E5" is read as hexadecimal.
  EXPECT_EQ(bytes[145 * 512], 0xE5);
  // The 16311 clusters cover 32622 sectors from 145, so the last one ends with sector 32766.
  // Sector 32767 is left over and belongs to no cluster.
  EXPECT_EQ(bytes[32766 * 512 + 511], 0xE5);
  EXPECT_EQ(bytes[32767 * 512], 0x00) << "the last sector is not filled";
  // The root begins after the boot sector and both FATs, at 1 + 2 × 64 = 129, and its 256 entries
  // of 32 bytes fill 16 sectors.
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
  // 64 sectors are just enough to reach the volume's boot sector, which is sector 63.
  const std::vector<std::uint8_t> bytes = Head(image, 64 * 512);
  // 131072 sectors: ⌊128 / 63⌋ = 2 heads, end head 1; first sector 63, count 131009.
  const std::vector<std::uint8_t> entry(bytes.begin() + 0x1BE, bytes.begin() + 0x1CE);
  // Active flag, first head, sector and cylinder, type 06, last head, sector and cylinder, then
  // start and count as little-endian words. The disk has about 1040 cylinders of 2 × 63 sectors,
  // more than the 10-bit field holds, so the end is given as cylinder 1023, sector 63: FF FF. The
  // count 131009 is 0x1FFC1.
  EXPECT_EQ(entry, (std::vector<std::uint8_t>{0x80, 0x01, 0x01, 0x00, 0x06, 0x01, 0xFF, 0xFF,  //
                                              0x3F, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0x01, 0x00}));
  EXPECT_EQ(bytes[63 * 512 + 0x1FE], 0x55);
  // The boot sector's hidden-sector field has to agree with the start sector in the partition
  // entry.
  EXPECT_EQ(GetLe32(std::span<const std::uint8_t>(bytes).subspan(63 * 512, 512), 0x1C), 63u);
}

TEST(FormatCliTest, ProgressBarOnATerminal) {
  REQUIRE_CLI();
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows console cannot be given to the program from the Linux side";
#endif
  QUORVEX_REQUIRE_TOOL("script");
  ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  // script gives the command a pseudo-terminal for its standard streams.
  const CommandOutput result =
      RunCommand({"script", "-qec", CliPath().string() + " format " + image + " --size 64M --fill 0", "/dev/null"});
  // With -e, script returns the exit code of the command it ran, so this checks the format itself.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The leading carriage return shows that the bar is drawn over itself on one line.
  EXPECT_NE(result.output.find("\rfilling the data area ["), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("] 100%"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace quorvex
