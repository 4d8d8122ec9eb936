// Disk images posing as USB disks, and quorvex-cli list over them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "discovery/drive_list.h"
#include "discovery/enumeration.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "platform/image/image_disk_source.h"
#include "tests/discovery/boot_sectors.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// Lists disk images as if they were USB disks, first through ImageDiskSource within the process
// and then through the quorvex-cli program. MakeImage creates the files: a sparse image with a
// given first sector, either a FAT boot sector or a partition table. The source gives each image a
// disk name and a volume name with the same number, "physicaldrive1" and "image1", and the tests
// follow these names through the table, the list text and the sector device registry. The images
// live in a scratch directory, which has to outlast the source that reads them.
std::string MakeImage(const ScratchDirectory& scratch, const std::string& name, std::uint64_t bytes,
                      const testing::Sector& sector0) {
  const std::string path = scratch.File(name).string();
  EXPECT_EQ(CreateSparseImage(path, bytes), 0);
  std::vector<std::uint8_t> start(sector0.begin(), sector0.end());
  // "r+b" writes over the start and keeps the length; "wb" would cut the image down to this one
  // sector.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  std::fwrite(start.data(), 1, start.size(), file);
  std::fclose(file);
  return path;
}

TEST(ImageDiskSourceTest, EachImageIsOneUsbDiskWithOneVolume) {
  ScratchDirectory scratch;
  const std::string floppy = MakeImage(scratch, "floppy.img", 2880 * 512, testing::FatBootSector(testing::kFloppy144));
  const std::string parted =
      MakeImage(scratch, "parted.img", 64 << 20, testing::PartitionTable({{0x06, 2048, 129024}}));
  // Declared outside the inner block, so the registry outlives the source that was given it.
  DiskNumberRegistry numbers;
  std::vector<std::string> lines;
  DriveTable table{};
  StoredDriveList list;
  {
    // The missing file in the middle takes no number: the image after it becomes disk 2, not 3.
    ImageDiskSource source({floppy, scratch.File("missing.img").string(), parted}, numbers);
    ScopedTraceCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    RefreshDriveList(DrivePage::Standard, list, table, source, 0);

    ASSERT_EQ(CountRecordsInUse(table), 2u);
    // The second volume is 129024 * 512 bytes = 63 MiB, the partition and not the 64 MiB file. Its
    // type is Unknown because only sector 0 was written and the partition holds no boot sector.
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{
                                  "1.QUORVEX DISK IMAGE(1.4MB\\512B): image1(1.4M,FAT12) ",
                                  "2.QUORVEX DISK IMAGE(64.0MB\\512B): image2(63.0M,Unknown) ",
                              }));
    EXPECT_EQ(TextOf(table[0].hardwareIdPattern), "VEN_QUORVEX&PROD_DISK_IMAGE");
    EXPECT_EQ(table[0].firstPartitionStart, 0u);
    EXPECT_EQ(table[0].firstPartitionLength, 2880u);
    EXPECT_EQ(table[1].firstPartitionStart, 2048u);
    EXPECT_EQ(table[1].firstPartitionLength, 129024u);
    EXPECT_EQ(TextOf(table[1].deviceObjectName), "");
    EXPECT_EQ(source.DevicePathOf("physicaldrive2"), parted);
    // The trace prints sectors in hexadecimal: b40 is 2880, 800 is 2048 and 1f800 is 129024.
    EXPECT_EQ(lines, (std::vector<std::string>{" StartingOffset:0,PartitionLength:b40",
                                               " StartingOffset:800,PartitionLength:1f800"}));

    // One at a time: both are writers of one image, and a second writer is refused.
    EXPECT_TRUE(OpenSectorDevice(TextOf(table[1].deviceName)).IsValid());
    // The device opened in the line above was a temporary and closed at the end of its statement,
    // so the second name of the same image can be opened now.
    EXPECT_TRUE(OpenSectorDevice("image2").IsValid());

    // An image taken away between refreshes leaves the list, and its names stop opening.
    fs::remove(floppy);
    EnumerateRemovableDisks(table, source);
    ASSERT_EQ(CountRecordsInUse(table), 1u);
    // The remaining image moves up to the first record but keeps the name physicaldrive2. Record
    // position and disk number are separate things.
    EXPECT_EQ(TextOf(table[0].deviceName), "physicaldrive2");
    EXPECT_FALSE(IsSectorDeviceRegistered("physicaldrive1"));
    EXPECT_FALSE(IsSectorDeviceRegistered("image1"));
  }
  EXPECT_FALSE(IsSectorDeviceRegistered("physicaldrive2")) << "the source's names end with it";
  EXPECT_FALSE(IsSectorDeviceRegistered("image2"));
}

// One file under several names is one disk, at its first name; a disk with a partition
// table is described by its first partition's boot sector and size, not by sector 0.
TEST(ImageDiskSourceTest, EachFileIsListedOnceAndDescribedByItsFirstPartition) {
  ScratchDirectory scratch;
  const std::string floppy = MakeImage(scratch, "floppy.img", 2880 * 512, testing::FatBootSector(testing::kFloppy144));
  const std::string parted =
      MakeImage(scratch, "parted.img", 64 << 20, testing::PartitionTable({{0x06, 2048, 129024}}));
  {
    const testing::Sector volume = testing::FatBootSector(testing::kFat16Volume);
    std::FILE* file = std::fopen(parted.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // The partition starts at sector 2048, so its boot sector belongs at byte 2048 * 512 =
    // 1'048'576. Sector 0 keeps the partition table.
    std::fseek(file, 2048 * 512, SEEK_SET);
    std::fwrite(volume.data(), 1, volume.size(), file);
    std::fclose(file);
  }
  fs::create_directory(scratch.File("sub"));
  fs::create_symlink(floppy, scratch.File("link.img"));
  fs::create_hard_link(parted, scratch.File("hard.img"));
  // Six names for two files: a repeat, a symlink, a detour through "..", and a hard link.
  // Comparing path texts would not catch them all, as a hard link has a path of its own. hard.img
  // stands before parted.img, so it is the name the second disk must show.
  const std::vector<std::string> names = {
      floppy,
      floppy,
      scratch.File("link.img").string(),
      (scratch.File("sub") / ".." / "floppy.img").string(),
      scratch.File("hard.img").string(),
      parted,
  };
  DiskNumberRegistry numbers;
  ImageDiskSource source(names, numbers);
  DriveTable table{};
  StoredDriveList list;
  RefreshDriveList(DrivePage::Standard, list, table, source, 0);
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{
                                "1.QUORVEX DISK IMAGE(1.4MB\\512B): image1(1.4M,FAT12) ",
                                "2.QUORVEX DISK IMAGE(64.0MB\\512B): image2(63.0M,FAT16) ",
                            }));
  EXPECT_EQ(source.DevicePathOf("physicaldrive1"), floppy);
  EXPECT_EQ(source.DevicePathOf("physicaldrive2"), scratch.File("hard.img").string()) << "the first name stays";
  EXPECT_EQ(table[1].firstPartitionStart, 2048u);

  // The first name gone, the file is still there under the others: listed once again.
  fs::remove(scratch.File("hard.img"));
  RefreshDriveList(DrivePage::Standard, list, table, source, 0);
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(source.DevicePathOf("physicaldrive1"), floppy) << "an unchanged disk keeps its number";
  // Opens the disk by the name in the table instead of a fixed one, since this test doesn't settle
  // which number the file gets under its next name.
  EXPECT_TRUE(OpenSectorDevice(TextOf(table[1].deviceName)).IsValid());
}

// The command line as a script runs it.
TEST(ListCommandTest, PrintsStandardPageEntriesWithDevicePaths) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path cli;
  // The program is looked for relative to the test binary, in two possible build layouts. If both
  // exist, the later candidate is used.
  for (const fs::path& candidate : {self.parent_path().parent_path() / "quorvex-cli",
                                    self.parent_path().parent_path() / "cli" / "quorvex-cli"}) {
    if (fs::exists(candidate)) cli = candidate;
  }
  if (cli.empty()) GTEST_SKIP() << "quorvex-cli not built next to the tests: not run";
  ScratchDirectory scratch;
  const std::string floppy = MakeImage(scratch, "a.img", 2880 * 512, testing::FatBootSector(testing::kFloppy144));
  // Written as 2ull because 2 << 30 doesn't fit into an int. The file is sparse, so the 2 GiB take
  // up hardly any disk space.
  const std::string big = MakeImage(scratch, "b.img", 2ull << 30, testing::FatBootSector(testing::kFat16Volume));

  const auto listed = testing::RunCommand({cli.string(), "list", "--image", floppy, "--image", big});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // Host disks (if this machine has USB disks) come first; the images end the list.
  std::vector<std::string> lines;
  std::istringstream output(listed.output);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  // Has to stop the test here: with fewer than two lines, size() - 2 would wrap around and index
  // far outside the vector.
  ASSERT_GE(lines.size(), 2u) << listed.output;
  const std::string& first = lines[lines.size() - 2];
  const std::string& second = lines.back();
  // USB disks of the host take numbers too, so the number of an image can't be fixed in the test.
  // It is read from the text before the first dot and must come back in the volume name: a line
  // starting with "3." has to show image3.
  const auto number = [](const std::string& line) { return line.substr(0, line.find('.')); };
  EXPECT_EQ(first, number(first) + ".QUORVEX DISK IMAGE(1.4MB\\512B): image" + number(first) +
                       "(1.4M,FAT12) \t" + floppy);
  EXPECT_EQ(second, number(second) + ".QUORVEX DISK IMAGE(2.0GB\\512B): image" + number(second) +
                        "(2048.0M,FAT16) \t" + big);

  // An image that can't be found is an error of the command with exit code 2, unlike in the
  // source, where a missing file is just left out.
  EXPECT_EQ(testing::RunCommand({cli.string(), "list", "--image", scratch.File("none.img").string()}).exitCode, 2);
  EXPECT_EQ(testing::ReadWholeFile(floppy).size(), 2880u * 512) << "listing never changes an image";

  // info describes the first partition's file system, not sector 0's table.
  const std::string parted =
      MakeImage(scratch, "parted.img", 64 << 20, testing::PartitionTable({{0x06, 2048, 129024}}));
  const testing::Sector volume = testing::FatBootSector(testing::kFat16Volume);
  std::FILE* file = std::fopen(parted.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 2048 * 512, SEEK_SET);
  std::fwrite(volume.data(), 1, volume.size(), file);
  std::fclose(file);
  const auto info = testing::RunCommand({cli.string(), "info", parted});
  ASSERT_EQ(info.exitCode, 0) << info.output;
  // Both lines are searched as one string, so the file system has to follow the partition line
  // directly. 129024 sectors * 512 bytes are 63.00 MiB.
  EXPECT_NE(info.output.find("first partition: start 2048, length 129024 sectors (63.00 MiB)\nfile system:     FAT16\n"),
            std::string::npos)
      << info.output;
}

}  // namespace
}  // namespace quorvex
