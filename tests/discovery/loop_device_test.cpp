// The Linux disk source against a real block device: a loop device this test attaches to
// its own image, shown to the source as a USB stick through a fake sysfs that mirrors
// the kernel's own attributes. Covers what a fixture cannot: opening, the exclusive-open
// refusal while something holds the disk, sizes, and names going stale.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "discovery/drive_list.h"
#include "discovery/enumeration.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "platform/linux/linux_disk_source.h"
#include "tests/discovery/boot_sectors.h"
#include "tests/discovery/fake_sysfs.h"
#include "tests/linux/loop_fixture.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// A missing attribute becomes an empty string. The number conversions below throw on that, so a
// needed attribute that is absent fails the test, except where a default is put in front.
std::string Attribute(const fs::path& file) { return ReadSysfsAttribute(file).value_or(""); }

// The loop device as sysfs shows it, placed on a USB bus.
testing::FakeBlockDisk MirrorAsUsbStick(const std::string& name) {
  const fs::path real = fs::path("/sys/block") / name;
  testing::FakeBlockDisk disk;
  disk.name = name;
  disk.dev = Attribute(real / "dev");
  disk.size = std::stoull(Attribute(real / "size"));
  // The leading zero turns a missing diskseq into 0 and leaves a present one unchanged, since the
  // conversion is decimal: "07" is 7. The test below reads 0 as a kernel without disk sequences.
  disk.diskSequence = std::stoull("0" + Attribute(real / "diskseq"));
  disk.logicalBlockSize = static_cast<std::uint32_t>(std::stoul(Attribute(real / "queue" / "logical_block_size")));
  // The made-up host path runs through a USB bus. With the loop device's real path the source
  // would not take it for a USB disk.
  disk.hostPath = testing::UsbHostPath(1, 1, 9);
  disk.model = "Loop Stick      ";
  for (const auto& entry : fs::directory_iterator(real)) {
    // Partitions are the subdirectories that have a partition attribute; entries such as queue
    // have none and are passed over.
    if (!fs::exists(entry.path() / "partition")) continue;
    disk.partitions.push_back({entry.path().filename().string(),
                               static_cast<unsigned>(std::stoul(Attribute(entry.path() / "partition"))),
                               Attribute(entry.path() / "dev"), std::stoull(Attribute(entry.path() / "start")),
                               std::stoull(Attribute(entry.path() / "size"))});
  }
  return disk;
}

// Opening for reading and writing keeps the rest of the image; an output-only stream would
// truncate it. The offset is in bytes, so callers multiply sector numbers by 512.
void WriteAt(const std::string& path, std::uint64_t offset, const testing::Sector& sector) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
}

class LoopDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_LOOP_DEVICES();
  }

  // The check is EXPECT because the fatal ASSERT macros return without a value and cannot be used
  // in a function that returns a string.
  std::string MakeImage(const std::string& name, std::uint64_t bytes) {
    const std::string path = scratch_.File(name).string();
    EXPECT_EQ(CreateSparseImage(path, bytes), 0);
    return path;
  }

  // Builds a sysfs tree with this one disk and pairs it with the real /dev, so names are decided
  // by the fake tree while opens reach the real block device. The old tree goes first, or
  // attributes of an earlier disk could remain in it.
  std::unique_ptr<LinuxDiskSource> SourceFor(const testing::FakeBlockDisk& disk) {
    const fs::path root = scratch_.File("host");
    fs::remove_all(root);
    testing::WriteFakeSysfs(root, {disk});
    return std::make_unique<LinuxDiskSource>(testing::FakeHostPaths(root, "/dev"), numbers_);
  }

  // As a member it outlives the locals of the test body, so the loop device object is destroyed
  // before the folder with its backing image.
  ScratchDirectory scratch_;
  DiskNumberRegistry numbers_;
};

TEST_F(LoopDeviceTest, StickWithoutPartitionsIsListedOpenedExclusivelyAndSized) {
  const std::string image = MakeImage("stick.img", 4 << 20);
  // The boot sector goes into the image before the attach, so the device shows it from its first
  // read.
  WriteAt(image, 0, testing::FatBootSector(testing::kFloppy144));
  std::string why;
  const std::unique_ptr<testing::TestLoopDevice> stick = testing::TestLoopDevice::Attach(image, why, {});
  if (!stick) GTEST_SKIP() << "loop device not attached: " << why;
  testing::TestLoopDevice& loop = *stick;
  // Mirrored after the attach, since name, size and disk sequence belong to the attached device.
  // The copy is kept because its sequence number is looked at again further down.
  const testing::FakeBlockDisk mirrored = MirrorAsUsbStick(loop.KernelName());
  auto source = SourceFor(mirrored);

  DriveTable table{};
  StoredDriveList list;
  RefreshDriveList(DrivePage::Standard, list, table, *source, 0);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  const DriveRecord& record = table[0];
  EXPECT_EQ(TextOf(record.deviceName), "physicaldrive1");
  EXPECT_EQ(TextOf(record.driveName), loop.KernelName());
  // The boot sector describes a 1.44 MB floppy, yet the volume is shown with 4.0M: the size comes
  // from the device, 4 MiB / 512 = 8192 sectors, and the type from the boot sector.
  EXPECT_EQ(TextOf(record.volumeSummary), loop.KernelName() + "(4.0M,FAT12) ");
  // A loop device takes no SCSI commands: its size is the kernel's.
  EXPECT_EQ(record.sectorCount, 8192u);
  EXPECT_EQ(record.bytesPerSector, 512u);
  EXPECT_EQ(record.firstPartitionStart, 0u);
  EXPECT_EQ(record.firstPartitionLength, 8192u);
  EXPECT_EQ(list.Entries()[0], "1.Generic Loop Stick(4.0MB\\512B): " + loop.KernelName() + "(4.0M,FAT12) ");

  {  // The disk's name opens this test's own loop device.
    SectorDevice device = OpenSectorDevice("physicaldrive1");
    ASSERT_TRUE(device.IsValid()) << SystemErrorText(LastSystemError());
    testing::Sector sector{};
    sector.fill(0xA5);
    // Writes one sector at sector 5, which is why the marker is looked for at byte 5 × 512 of the
    // image.
    ASSERT_EQ(WriteSectors(device, 1, 5, sector), SectorResult::Ok);
    // The close must have succeeded before the image file is read back, so that the comparison
    // sees what was written through the device.
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
    EXPECT_EQ(testing::ReadWholeFile(image)[5 * 512], 0xA5);
  }
  {  // While the page holds the disk, a second open is "used by another application".
    SectorDevice held = OpenSectorDevice("physicaldrive1");
    ASSERT_TRUE(held.IsValid());
    EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
    EXPECT_TRUE(IsSharingViolation(LastSystemError())) << SystemErrorText(LastSystemError());
    // Without partitions the volume name and the disk name lead to the same node, so holding one
    // blocks the other.
    EXPECT_FALSE(OpenSectorDevice(loop.KernelName()).IsValid());
    EXPECT_TRUE(IsSharingViolation(LastSystemError()));
    // Listing only reads: the held disk is still shown, unchanged.
    DriveTable again{};
    // A separate table keeps the first one intact, because record still refers to it for the
    // comparison.
    EnumerateRemovableDisks(again, *source);
    ASSERT_EQ(CountRecordsInUse(again), 1u);
    EXPECT_EQ(TextOf(again[0].volumeSummary), TextOf(record.volumeSummary));
  }
  {  // Another program holds it exclusively.
    // On Linux, O_EXCL without O_CREAT claims a block device exclusively, and a second such claim
    // fails as busy. The descriptor is closed at the end of the block, or the device would stay
    // claimed for the steps that follow.
    const int holder = ::open(loop.Node().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
    EXPECT_TRUE(IsSharingViolation(LastSystemError()));
    ::close(holder);
  }

  // A different image behind the same node is a different disk: the old name refuses it.
  if (mirrored.diskSequence == 0) GTEST_SKIP() << "this kernel keeps no disk sequence: stale names not checked";
  const std::string other = MakeImage("other.img", 4 << 20);
  // Same node, new backing file, and no new enumeration in between. The registered name still
  // stands for the disk with the old sequence number, so opening it has to give ENODEV.
  if (!loop.Reattach(other)) GTEST_SKIP() << "could not reattach " << loop.Node();
  EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
  EXPECT_EQ(LastSystemError(), ENODEV);
  // A sparse image reads as zeros, so comparing all 4 MiB shows that none of the earlier marker
  // writes reached the new image.
  EXPECT_EQ(testing::ReadWholeFile(other), std::vector<std::uint8_t>(4 << 20)) << "nothing written to it";
}

TEST_F(LoopDeviceTest, PartitionedStickUsesTheKernelsPartitions) {
  QUORVEX_REQUIRE_TOOL("partx");
  const std::string image = MakeImage("parted.img", 16 << 20);
  // Each entry is type, start and length in sectors. The first runs from 2048 to 10239 (4 MiB),
  // the second from 10240 to 30719 (10 MiB), inside an image of 32768 sectors.
  WriteAt(image, 0, testing::PartitionTable({{0x01, 2048, 8192}, {0x0B, 10240, 20480}}));
  // Only the first partition gets a boot sector. The second is listed as Unknown despite its type
  // byte 0x0B, so the type shown does not come from the partition table.
  WriteAt(image, 2048 * 512, testing::FatBootSector(testing::kFloppy144));
  std::string why;
  const std::unique_ptr<testing::TestLoopDevice> stick = testing::TestLoopDevice::Attach(image, why, {.partitionScan = true});
  if (!stick) GTEST_SKIP() << "loop device not attached: " << why;
  testing::TestLoopDevice& loop = *stick;
  const fs::path firstPartition = fs::path("/sys/block") / loop.KernelName() / (loop.KernelName() + "p1");
  // When the attach has not produced the partitions, partx asks the kernel to add them.
  if (!fs::exists(firstPartition)) testing::RunCommand({"partx", "-a", loop.Node()});
  // Declared after the loop device and therefore destroyed before it, so the partitions are
  // removed while the device is still attached. This also happens when the test is skipped or a
  // fatal check returns early.
  struct Cleanup {
    std::string path;
    ~Cleanup() { testing::RunCommand({"partx", "-d", path}); }
  } cleanup{loop.Node()};
  const std::string partitionNode = loop.Node() + "p1";
  // The sysfs entry and the /dev node can appear at different times, so both are awaited, for at
  // most 100 × 20 ms = 2 seconds.
  for (int i = 0; i < 100 && (!fs::exists(firstPartition) || ::access(partitionNode.c_str(), F_OK) != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop also ends on its time limit, hence the second look at both.
  if (!fs::exists(firstPartition) || ::access(partitionNode.c_str(), F_OK) != 0) {
    GTEST_SKIP() << "the kernel shows no partitions of " << loop.Node() << ": not run";
  }
  // The mirror copies the partitions once, so it must be taken after the wait.
  auto source = SourceFor(MirrorAsUsbStick(loop.KernelName()));

  DriveTable table{};
  EnumerateRemovableDisks(table, *source);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  const std::string p1 = loop.KernelName() + "p1";
  const std::string p2 = loop.KernelName() + "p2";
  EXPECT_EQ(TextOf(table[0].driveName), p1);
  EXPECT_EQ(TextOf(table[0].volumeSummary), p1 + "(4.0M,FAT12) " + p2 + "(10.0M,Unknown) ");
  EXPECT_EQ(table[0].firstPartitionStart, 2048u);
  EXPECT_EQ(table[0].firstPartitionLength, 8192u);
  // The disk's size is the whole image, 16 MiB / 512 = 32768 sectors, and not the sum of its
  // partitions.
  EXPECT_EQ(table[0].sectorCount, 32768u);

  // A held volume makes the whole disk refuse an exclusive open.
  const int holder = ::open(partitionNode.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
  EXPECT_TRUE(IsSharingViolation(LastSystemError())) << SystemErrorText(LastSystemError());
  ::close(holder);
  // Opens again once the holder is closed, which shows that the refusal came from the held
  // partition alone.
  SectorDevice device = OpenSectorDevice("physicaldrive1");
  EXPECT_TRUE(device.IsValid()) << SystemErrorText(LastSystemError());
}

}  // namespace
}  // namespace quorvex
