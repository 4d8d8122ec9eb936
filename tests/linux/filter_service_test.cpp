// The block service switch on Linux: the service codes on drive records, and write safety
// against mounts of the disk and of its view.
#include "platform/linux/linux_filter_service.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "platform/linux/host.h"
#include "platform/linux/mount_table.h"
#include "tests/linux/loop_fixture.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::TestLoopDevice;

// Exercises the block view over a disk, from parsing the mount table up to unmounting before a
// write. The first tests use fixed text and node names; the fixture builds a stamped image, a loop
// device, a view and a service afresh for each test. A switch made through the service is then
// checked through the view, the drive record and the sectors of the stick. The mount test depends
// on its order: attach, configure, select, format, mount.
constexpr std::uint64_t kStickSectors = 131072;
// Sectors from the start of one block to the next: block 7 starts at 7 * 3072 = 21504, and the
// 131072 sectors of the stick hold 42 whole blocks.
constexpr std::uint32_t kStride = 3072;
constexpr const char* kName = "physicaldrive8";

TEST(LinuxMountTableTest, ReadsDevicesMountPointsAndSources) {
  const char* const text =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "40 22 7:3 / /mnt/with\\040blank rw master:2 shared:7 - ext2 /dev/loop3 rw\n"
      "41 22 0:52 / /media/fat rw - fuse.fusefat /dev/loop4 rw,user_id=0\n"
      "42 22 0:5 / /dev rw - devtmpfs devtmpfs rw\n"
      "garbage line without fields\n"
      "43 22 7 / /broken rw - ext2 /dev/loop5 rw\n";
  const std::vector<MountEntry> mounts = ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 4u) << "malformed lines are skipped";
  EXPECT_EQ(mounts[0].mountPoint, "/");
  EXPECT_EQ(mounts[1].device, ::makedev(7, 3));
  // The kernel writes a blank in a path as the octal escape \040, which the parser has to turn
  // back before paths can be compared.
  EXPECT_EQ(mounts[1].mountPoint, "/mnt/with blank");
  EXPECT_EQ(mounts[1].fileSystem, "ext2") << "after any number of optional fields";
  EXPECT_EQ(mounts[2].fileSystem, "fuse.fusefat");
  EXPECT_EQ(mounts[2].source, "/dev/loop4");
  EXPECT_EQ(mounts[3].source, "devtmpfs");
}

TEST(LinuxDiskNodeOfVolumeTest, AnythingButAPartitionIsItsOwnDisk) {
  EXPECT_EQ(DiskNodeOfVolume("/dev/quorvex-no-such-node"), "/dev/quorvex-no-such-node");
  EXPECT_EQ(DiskNodeOfVolume("/dev/null"), "/dev/null");
}

TEST(LinuxNoFilterServiceTest, NothingCanBeSwitchedOn) {
  NoFilterService service;
  DriveRecord record;
  // Starts at 1 so that the 0 expected below shows the refused attach cleared it.
  record.filterPresent = 1;
  EXPECT_EQ(service.InstallFilterService(), 0);
  EXPECT_EQ(service.ChangeBlockFilter(FilterChange::Attach, "/dev/sdb", record), kFilterAttachFailed);
  EXPECT_EQ(record.filterPresent, 0u);
  EXPECT_EQ(service.ChangeBlockFilter(FilterChange::Detach, "/dev/sdb", record), kFilterChangeDone);
  EXPECT_TRUE(service.PrepareDiskForWriting("/dev/sdb").Ok());
}

bool IsMountedAt(const std::filesystem::path& directory) {
  for (const MountEntry& mount : ReadMountTable()) {
    // Paths are compared as text, so the directory has to be spelled as the kernel lists it, with
    // symbolic links resolved.
    if (mount.mountPoint == directory.string()) return true;
  }
  return false;
}

// A mount the test made, undone however the test ends.
class ScopedMount {
 public:
  explicit ScopedMount(std::filesystem::path directory) : directory_(std::move(directory)) {}
  ~ScopedMount() {
    // MNT_DETACH takes the mount out of the tree even while files in it are open; the check skips
    // a mount the service has already undone.
    if (IsMountedAt(directory_)) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

 private:
  std::filesystem::path directory_;
};

class LinuxFilterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_LOOP_DEVICES();
    InitialiseLinuxHost({.traceToStandardError = true});
    const auto image = scratch_.File("stick.img");
    testing::WriteStampedImage(image, kStickSectors);
    std::string why;
    stick_ = TestLoopDevice::Attach(image, why);
    ASSERT_TRUE(stick_) << why;
    view_ = std::make_unique<LinuxBlockView>();
    service_ = std::make_unique<LinuxFilterService>(*view_);
    SetText(record_.deviceName, kName);
  }

  // Members are destroyed in reverse order: the service goes before the view it was given, the
  // view before the loop device, and the device before the directory with its image.
  testing::ScratchDirectory scratch_;
  std::unique_ptr<TestLoopDevice> stick_;
  std::unique_ptr<LinuxBlockView> view_;
  std::unique_ptr<LinuxFilterService> service_;
  DriveRecord record_;
};

TEST_F(LinuxFilterServiceTest, ChangeBlockFilterKeepsTheRecordInStep) {
  EXPECT_EQ(service_->InstallFilterService(), 1);
  ASSERT_EQ(service_->ChangeBlockFilter(FilterChange::Attach, stick_->Node(), record_), kFilterChangeDone);
  EXPECT_EQ(record_.filterPresent, 1u);
  // The record's name now opens the window: block 0 is the whole stick.
  {
    // The inner scope closes this device before the view is detached below.
    SectorDevice device = OpenSectorDevice(kName);
    ASSERT_TRUE(device);
    std::array<std::uint8_t, 512> sector{};
    ASSERT_EQ(ReadSectors(device, 1, 7 * kStride, sector), SectorResult::Ok);
    EXPECT_EQ(sector, testing::StampedSector(7 * kStride));
  }
  EXPECT_EQ(view_->ProbeFilter(kName), 1);
  ASSERT_EQ(service_->ChangeBlockFilter(FilterChange::Detach, stick_->Node(), record_), kFilterChangeDone);
  EXPECT_EQ(record_.filterPresent, 0u);

  DriveRecord absent;
  SetText(absent.deviceName, "physicaldrive78");
  absent.filterPresent = 1;
  EXPECT_EQ(service_->ChangeBlockFilter(FilterChange::Attach, "/dev/quorvex-no-such-disk", absent), kFilterNoSuchDisk);
  EXPECT_EQ(absent.filterPresent, 0u);
}

TEST_F(LinuxFilterServiceTest, SwitchingOnIsRefusedWhileTheDiskIsHeld) {
  // O_EXCL without O_CREAT claims a block device exclusively, so until the test ends a second
  // exclusive claim on the stick fails with EBUSY.
  UniqueFd hold(::open(stick_->Node().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
  ASSERT_TRUE(hold);
  EXPECT_EQ(service_->ChangeBlockFilter(FilterChange::Attach, stick_->Node(), record_), kFilterAttachFailed);
  EXPECT_EQ(LastSystemError(), EBUSY);
  EXPECT_EQ(record_.filterPresent, 0u);
  EXPECT_TRUE(view_->Views(stick_->Node()).empty());
}

TEST_F(LinuxFilterServiceTest, WritingIsPreparedByUnmountingTheViewAndRefusedWhileItStaysBusy) {
  QUORVEX_REQUIRE_TOOL("mkfs.ext2");
  ASSERT_EQ(view_->Attach(kName, stick_->Node()), kFilterChangeDone);
  ASSERT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, {kStride, 0, kStickSectors}), 1);
  ASSERT_EQ(view_->SelectBlock(kName, 3), 1);
  const std::string node = view_->Status(kName)->node;
  const auto made = testing::RunCommand({"mkfs.ext2", "-q", "-F", node});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  const auto directory = std::filesystem::canonical(scratch_.Path()) / "mnt";
  std::filesystem::create_directory(directory);
  // Declared before the mount is tried so that each later exit from the test undoes it; with
  // nothing mounted its destructor does nothing.
  ScopedMount unmount(directory);
  if (::mount(node.c_str(), directory.c_str(), "ext2", 0, nullptr) != 0) {
    GTEST_SKIP() << "ext2 cannot be mounted here: " << std::strerror(errno);
  }

  EXPECT_EQ(view_->SelectBlock(kName, 4), 0) << "a mounted window is never moved";
  EXPECT_EQ(LastSystemError(), EBUSY);
  EXPECT_FALSE(OpenSectorDevice(kName)) << "nor written under its file system";
  {
    // An open file makes a plain unmount fail with EBUSY; leaving the scope closes it, and the
    // same call then succeeds.
    const UniqueFd busy(::open((directory / "busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(busy);
    EXPECT_EQ(service_->PrepareDiskForWriting(kName).Code(), EBUSY);
    EXPECT_TRUE(IsMountedAt(directory)) << "a busy mount stays";
  }
  EXPECT_TRUE(service_->PrepareDiskForWriting(kName).Ok());
  EXPECT_FALSE(IsMountedAt(directory));
  // The unmount wrote the file system through the window into block 3 of the stick.
  const auto superblock = stick_->ReadSector(3 * kStride + 2);
  // An ext2 superblock starts 1024 bytes into the file system, which is sector 2 of the window and
  // 3 * 3072 + 2 = 9218 on the stick. Its magic is at bytes 56 and 57, low byte first: 0x53 | 0xEF
  // << 8 gives 0xEF53.
  EXPECT_EQ(superblock[56] | superblock[57] << 8, 0xEF53) << "ext2 magic at block 3's real position";
  EXPECT_EQ(view_->SelectBlock(kName, 4), 1);
}

TEST_F(LinuxFilterServiceTest, PreparingADiskWithNothingMountedChangesNothing) {
  // No view is attached yet and the disk is given by its node; further down the same call takes
  // the view's name and leaves the view switched on.
  EXPECT_TRUE(service_->PrepareDiskForWriting(stick_->Node()).Ok());
  ASSERT_EQ(view_->Attach(kName, stick_->Node()), kFilterChangeDone);
  EXPECT_TRUE(service_->PrepareDiskForWriting(kName).Ok());
  EXPECT_EQ(view_->ProbeFilter(kName), 1);
  EXPECT_FALSE(service_->PrepareDiskForWriting("/dev/quorvex-no-such-disk").Ok());
}

}  // namespace
}  // namespace quorvex
