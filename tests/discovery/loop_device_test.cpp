// The Linux disk source against a real block device: a loop device this test attaches to
// its own image, shown to the source as a USB stick through a fake sysfs that mirrors
// the kernel's own attributes. Covers what a fixture cannot: opening, the exclusive-open
// refusal while something holds the disk, sizes, and names going stale.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// A loop device attached by this test to an image of its own; detached on destruction.
class TestLoopDevice {
 public:
  TestLoopDevice(const std::string& image, std::uint32_t flags = 0) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      error_ = std::string("/dev/loop-control: ") + std::strerror(errno);
      return;
    }
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string path = "/dev/loop" + std::to_string(number);
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      if (Configure(fd, image, flags)) {
        fd_ = fd;
        name_ = "loop" + std::to_string(number);
      } else {
        ::close(fd);  // another test took it first
      }
    }
    ::close(control);
    if (fd_ < 0 && error_.empty()) error_ = "no free loop device could be attached";
  }
  ~TestLoopDevice() {
    if (fd_ < 0) return;
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
  }
  TestLoopDevice(const TestLoopDevice&) = delete;
  TestLoopDevice& operator=(const TestLoopDevice&) = delete;

  bool Attached() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  std::string Path() const { return "/dev/" + name_; }

  // Puts another image behind the same device, as a new stick on a reused node.
  // The kernel lets go of the old image at the last close, so the device is reopened.
  bool Reattach(const std::string& image) {
    if (::ioctl(fd_, LOOP_CLR_FD, 0) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
      const int fd = ::open(Path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && Configure(fd, image, 0)) {
        fd_ = fd;
      } else {
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return fd_ >= 0;
  }

 private:
  static bool Configure(int fd, const std::string& image, std::uint32_t flags) {
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) return false;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing);
    config.info.lo_flags = flags;
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), "quorvex-discovery-test", LO_NAME_SIZE - 1);
    const bool done = ::ioctl(fd, LOOP_CONFIGURE, &config) == 0;
    ::close(backing);
    return done;
  }

  int fd_ = -1;
  std::string name_;
  std::string error_;
};

std::string Attribute(const fs::path& file) { return ReadSysfsAttribute(file).value_or(""); }

// The loop device as sysfs shows it, placed on a USB bus.
testing::FakeBlockDisk MirrorAsUsbStick(const std::string& name) {
  const fs::path real = fs::path("/sys/block") / name;
  testing::FakeBlockDisk disk;
  disk.name = name;
  disk.dev = Attribute(real / "dev");
  disk.size = std::stoull(Attribute(real / "size"));
  disk.diskSequence = std::stoull("0" + Attribute(real / "diskseq"));
  disk.logicalBlockSize = static_cast<std::uint32_t>(std::stoul(Attribute(real / "queue" / "logical_block_size")));
  disk.hostPath = testing::UsbHostPath(1, 1, 9);
  disk.model = "Loop Stick      ";
  for (const auto& entry : fs::directory_iterator(real)) {
    if (!fs::exists(entry.path() / "partition")) continue;
    disk.partitions.push_back({entry.path().filename().string(),
                               static_cast<unsigned>(std::stoul(Attribute(entry.path() / "partition"))),
                               Attribute(entry.path() / "dev"), std::stoull(Attribute(entry.path() / "start")),
                               std::stoull(Attribute(entry.path() / "size"))});
  }
  return disk;
}

void WriteAt(const std::string& path, std::uint64_t offset, const testing::Sector& sector) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
}

class LoopDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root: not run";
    if (::access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control: not run";
  }

  std::string MakeImage(const std::string& name, std::uint64_t bytes) {
    const std::string path = scratch_.File(name).string();
    EXPECT_EQ(CreateSparseImage(path, bytes), 0);
    return path;
  }

  std::unique_ptr<LinuxDiskSource> SourceFor(const testing::FakeBlockDisk& disk) {
    const fs::path root = scratch_.File("host");
    fs::remove_all(root);
    testing::WriteFakeSysfs(root, {disk});
    return std::make_unique<LinuxDiskSource>(testing::FakeHostPaths(root, "/dev"), numbers_);
  }

  ScratchDirectory scratch_;
  DiskNumberRegistry numbers_;
};

TEST_F(LoopDeviceTest, StickWithoutPartitionsIsListedOpenedExclusivelyAndSized) {
  const std::string image = MakeImage("stick.img", 4 << 20);
  WriteAt(image, 0, testing::FatBootSector(testing::kFloppy144));
  TestLoopDevice loop(image);
  if (!loop.Attached()) GTEST_SKIP() << "loop device not attached: " << loop.Error();
  const testing::FakeBlockDisk mirrored = MirrorAsUsbStick(loop.Name());
  auto source = SourceFor(mirrored);

  DriveTable table{};
  StoredDriveList list;
  RefreshDriveList(DrivePage::Standard, list, table, *source, 0);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  const DriveRecord& record = table[0];
  EXPECT_EQ(TextOf(record.deviceName), "physicaldrive1");
  EXPECT_EQ(TextOf(record.driveName), loop.Name());
  EXPECT_EQ(TextOf(record.volumeSummary), loop.Name() + "(4.0M,FAT12) ");
  // A loop device takes no SCSI commands: its size is the kernel's.
  EXPECT_EQ(record.sectorCount, 8192u);
  EXPECT_EQ(record.bytesPerSector, 512u);
  EXPECT_EQ(record.firstPartitionStart, 0u);
  EXPECT_EQ(record.firstPartitionLength, 8192u);
  EXPECT_EQ(list.Entries()[0], "1.Generic Loop Stick(4.0MB\\512B): " + loop.Name() + "(4.0M,FAT12) ");

  {  // The disk's name opens this test's own loop device.
    SectorDevice device = OpenSectorDevice("physicaldrive1");
    ASSERT_TRUE(device.IsValid()) << SystemErrorText(LastSystemError());
    testing::Sector sector{};
    sector.fill(0xA5);
    ASSERT_EQ(WriteSectors(device, 1, 5, sector), SectorResult::Ok);
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
    EXPECT_EQ(testing::ReadWholeFile(image)[5 * 512], 0xA5);
  }
  {  // While the page holds the disk, a second open is "used by another application".
    SectorDevice held = OpenSectorDevice("physicaldrive1");
    ASSERT_TRUE(held.IsValid());
    EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
    EXPECT_TRUE(IsSharingViolation(LastSystemError())) << SystemErrorText(LastSystemError());
    EXPECT_FALSE(OpenSectorDevice(loop.Name()).IsValid());
    EXPECT_TRUE(IsSharingViolation(LastSystemError()));
    // Listing only reads: the held disk is still shown, unchanged.
    DriveTable again{};
    EnumerateRemovableDisks(again, *source);
    ASSERT_EQ(CountRecordsInUse(again), 1u);
    EXPECT_EQ(TextOf(again[0].volumeSummary), TextOf(record.volumeSummary));
  }
  {  // Another program holds it exclusively.
    const int holder = ::open(loop.Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
    EXPECT_TRUE(IsSharingViolation(LastSystemError()));
    ::close(holder);
  }

  // A different image behind the same node is a different disk: the old name refuses it.
  if (mirrored.diskSequence == 0) GTEST_SKIP() << "this kernel keeps no disk sequence: stale names not checked";
  const std::string other = MakeImage("other.img", 4 << 20);
  if (!loop.Reattach(other)) GTEST_SKIP() << "could not reattach " << loop.Path();
  EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
  EXPECT_EQ(LastSystemError(), ENODEV);
  EXPECT_EQ(testing::ReadWholeFile(other), std::vector<std::uint8_t>(4 << 20)) << "nothing written to it";
}

TEST_F(LoopDeviceTest, PartitionedStickUsesTheKernelsPartitions) {
  QUORVEX_REQUIRE_TOOL("partx");
  const std::string image = MakeImage("parted.img", 16 << 20);
  WriteAt(image, 0, testing::PartitionTable({{0x01, 2048, 8192}, {0x0B, 10240, 20480}}));
  WriteAt(image, 2048 * 512, testing::FatBootSector(testing::kFloppy144));
  TestLoopDevice loop(image, LO_FLAGS_PARTSCAN);
  if (!loop.Attached()) GTEST_SKIP() << "loop device not attached: " << loop.Error();
  const fs::path firstPartition = fs::path("/sys/block") / loop.Name() / (loop.Name() + "p1");
  if (!fs::exists(firstPartition)) testing::RunCommand({"partx", "-a", loop.Path()});
  struct Cleanup {
    std::string path;
    ~Cleanup() { testing::RunCommand({"partx", "-d", path}); }
  } cleanup{loop.Path()};
  const std::string partitionNode = loop.Path() + "p1";
  for (int i = 0; i < 100 && (!fs::exists(firstPartition) || ::access(partitionNode.c_str(), F_OK) != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!fs::exists(firstPartition) || ::access(partitionNode.c_str(), F_OK) != 0) {
    GTEST_SKIP() << "the kernel shows no partitions of " << loop.Path() << ": not run";
  }
  auto source = SourceFor(MirrorAsUsbStick(loop.Name()));

  DriveTable table{};
  EnumerateRemovableDisks(table, *source);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  const std::string p1 = loop.Name() + "p1";
  const std::string p2 = loop.Name() + "p2";
  EXPECT_EQ(TextOf(table[0].driveName), p1);
  EXPECT_EQ(TextOf(table[0].volumeSummary), p1 + "(4.0M,FAT12) " + p2 + "(10.0M,Unknown) ");
  EXPECT_EQ(table[0].firstPartitionStart, 2048u);
  EXPECT_EQ(table[0].firstPartitionLength, 8192u);
  EXPECT_EQ(table[0].sectorCount, 32768u);

  // A held volume makes the whole disk refuse an exclusive open.
  const int holder = ::open(partitionNode.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
  EXPECT_TRUE(IsSharingViolation(LastSystemError())) << SystemErrorText(LastSystemError());
  ::close(holder);
  SectorDevice device = OpenSectorDevice("physicaldrive1");
  EXPECT_TRUE(device.IsValid()) << SystemErrorText(LastSystemError());
}

}  // namespace
}  // namespace quorvex
