// The Linux disk source over a fake sysfs tree (tests/fixtures/linux-host): a stick with
// two partitions and an extended-partition stub, a stick without partitions, a SATA disk,
// a USB system disk (/, /boot/efi, swap), a USB disk under /home through a mapper device,
// and a card reader without a medium. Device nodes are plain files in a scratch folder.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "discovery/drive_list.h"
#include "discovery/enumeration.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "platform/image/image_disk_source.h"
#include "platform/linux/linux_disk_source.h"
#include "tests/discovery/boot_sectors.h"
#include "tests/discovery/fake_sysfs.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;
using testing::Sector;

// Two parent steps lead from tests/discovery to tests, so the fixture is found in the source tree
// the test was compiled from. That tree must still be there when the test runs.
const fs::path kFixture = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "linux-host";

// With the default argument the node holds 512 zero bytes, which stands for an unformatted volume.
// The stream truncates, so a node written twice keeps just the second content.
void WriteNode(const fs::path& node, const Sector& sector0 = {}) {
  std::ofstream file(node, std::ios::binary);
  file.write(reinterpret_cast<const char*>(sector0.data()), static_cast<std::streamsize>(sector0.size()));
}

// GoogleTest builds a new fixture object for each test, so every test has its own node folder and
// its own number registry, and disk numbers start again at 1.
class LinuxSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing fixture shows up
    // here and not as a string of wrong disk counts.
    ASSERT_TRUE(fs::exists(kFixture / "sys" / "block")) << kFixture;
    dev_ = scratch_.File("dev");
    fs::create_directory(dev_);
    // The unlisted disks and the stub sdb2 get nodes too. That way their absence from the list has
    // to come from what sysfs says and not from a node that could not be opened.
    for (const char* node : {"sda", "sda1", "sdb", "sdb2", "sdd", "sdd1", "sdd2", "sdd3", "sde", "sdf", "sdf1", "dm-0"}) {
      WriteNode(dev_ / node);
    }
    WriteNode(dev_ / "sdb1", testing::FatBootSector(testing::kFat16Volume));
    WriteNode(dev_ / "sdb5");  // not formatted
    WriteNode(dev_ / "sdc", testing::FatBootSector(testing::kFloppy144));
  }

  // The braces fill the members by position: sysfs root, node folder, mountinfo, swaps. The node
  // folder is the scratch one whatever the root, so a test that edits a copy of the fixture still
  // uses the nodes made in SetUp.
  HostPaths Paths(const fs::path& root) const {
    return {root / "sys", dev_, root / "proc" / "mountinfo", root / "proc" / "swaps"};
  }

  ScratchDirectory scratch_;
  fs::path dev_;
  DiskNumberRegistry numbers_;
};

TEST_F(LinuxSourceTest, SysfsScanSeesAttachmentPartitionsAndSystemDisks) {
  const std::vector<SysfsDisk> disks = ScanSysfsDisks(Paths(kFixture));
  std::vector<std::string> names;
  for (const SysfsDisk& disk : disks) names.push_back(disk.name);
  // Order is part of the result: the sd disks come first and the mapper device last, which plain
  // alphabetical sorting would not give. Later tests index the drive table by this order.
  EXPECT_EQ(names, (std::vector<std::string>{"sda", "sdb", "sdc", "sdd", "sde", "sdf", "dm-0"}));

  struct Expected {
    const char* name;
    bool usb;
    bool holdsSystem;
    std::vector<unsigned> partitions;
  };
  // The two flags are independent, and a disk is a candidate for listing when usb is true and
  // holdsSystem is false, here sdb, sdc and sde. The /home mount of dm-0 is expected to mark the
  // disk underneath, sdf, while the dm-0 row itself stays false.
  const Expected expected[] = {
      {"sda", false, false, {1}},
      {"sdb", true, false, {1, 5}},  // mounted, but not as a system file system; 2 is the stub
      {"sdc", true, false, {}},
      {"sdd", true, true, {1, 2, 3}},  // / and /boot/efi and swap
      {"sde", true, false, {}},
      {"sdf", true, true, {1}},  // /home on dm-0 over sdf1
      {"dm-0", false, false, {}},
  };
  for (const Expected& e : expected) {
    const auto disk = std::find_if(disks.begin(), disks.end(), [&](const SysfsDisk& d) { return d.name == e.name; });
    // Must be fatal, because the checks after it dereference the iterator.
    ASSERT_NE(disk, disks.end()) << e.name;
    EXPECT_EQ(disk->usb, e.usb) << e.name;
    EXPECT_EQ(disk->holdsSystem, e.holdsSystem) << e.name;
    std::vector<unsigned> numbers;
    for (const SysfsPartition& partition : disk->partitions) numbers.push_back(partition.number);
    EXPECT_EQ(numbers, e.partitions) << e.name;
  }
  // Index 1 exists because the loop above found seven different names or ended the test. That it
  // is sdb follows from the name order checked at the top.
  const SysfsDisk& stick = disks[1];
  // Vendor and model keep their padding, 8 and 16 characters wide. The trailing spaces disappear
  // later, in the list text and in the hardware ID pattern.
  EXPECT_EQ(stick.vendor, "Generic ");
  EXPECT_EQ(stick.model, "Flash Disk      ");
  EXPECT_EQ(stick.diskSequence, 7u);
  // Sizes are in 512-byte sectors: 3,905,536 × 512 is 1,999,634,432 bytes, or 1.86 GiB, which the
  // list shows as 1.9GB.
  EXPECT_EQ(stick.size, 3'905'536u);
  EXPECT_EQ(stick.partitions[0].start, 2048u);
  EXPECT_EQ(stick.partitions[0].size, 2'048'000u);
}

TEST_F(LinuxSourceTest, OnlyUsbDisksOutsideTheSystemAreListed) {
  LinuxDiskSource source(Paths(kFixture), numbers_);
  // Value-initialised, so the table starts with no record in use.
  DriveTable table{};
  StoredDriveList list;
  RefreshDriveList(DrivePage::Standard, list, table, source, 0);

  // The number before the dot is the disk number. For sdb1, 2,048,000 sectors × 512 are 1000 MiB,
  // and sdb5 reads Unknown because its node holds a zero sector. The floppy's 2880 sectors make
  // 1.41 MiB, printed as 1.4.
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{
                                "1.Generic Flash Disk(1.9GB\\512B): sdb1(1000.0M,FAT16) sdb5(905.0M,Unknown) ",
                                "2.Generic USB Floppy(1.4MB\\512B): sdc(1.4M,FAT12) ",
                            }));
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  const DriveRecord& stick = table[0];
  EXPECT_EQ(TextOf(stick.deviceName), "physicaldrive1");
  EXPECT_EQ(TextOf(stick.driveName), "sdb1");
  // Padding is dropped at the end of the model, while the space inside it becomes an underscore.
  EXPECT_EQ(TextOf(stick.hardwareIdPattern), "VEN_Generic&PROD_Flash_Disk");
  EXPECT_EQ(TextOf(stick.deviceObjectName), (dev_ / "sdb").string());
  // Plain files take no SCSI commands: the kernel's size stands in.
  EXPECT_EQ(stick.sectorCount, 3'905'536u);
  EXPECT_EQ(stick.bytesPerSector, 512u);
  // The first partition is sdb1, whose start and length are taken over in sectors.
  EXPECT_EQ(stick.firstPartitionStart, 2048u);
  EXPECT_EQ(stick.firstPartitionLength, 2'048'000u);
  EXPECT_EQ(stick.filterPresent, 0u);

  const DriveRecord& floppy = table[1];
  EXPECT_EQ(TextOf(floppy.driveName), "sdc");
  EXPECT_EQ(floppy.firstPartitionStart, 0u) << "no partitions and a boot sector: the whole disk";
  EXPECT_EQ(floppy.firstPartitionLength, 2880u);
  EXPECT_EQ(source.DevicePathOf("physicaldrive2"), (dev_ / "sdc").string());

  // Names open through the registry only for listed disks, and only as block devices.
  for (const char* name : {"physicaldrive1", "sdb1", "sdb5", "physicaldrive2", "sdc"}) {
    EXPECT_TRUE(IsSectorDeviceRegistered(name)) << name;
  }
  // Three kinds of name must stay unknown: a disk number that was not given out, volumes on disks
  // that are not listed, and sdb2, which sits on a listed disk but is the extended-partition stub.
  for (const char* name : {"physicaldrive0", "sdd2", "sda1", "sdf1", "sdb2"}) {
    EXPECT_FALSE(IsSectorDeviceRegistered(name)) << name;
  }
  // Enumeration could read the plain file, but opening by name insists on a block device. The
  // error has to be read straight after the failed open, before another call can replace it.
  EXPECT_FALSE(OpenSectorDevice("physicaldrive1").IsValid());
  EXPECT_EQ(LastSystemError(), ENOTBLK);
}

TEST_F(LinuxSourceTest, OpensOnlyListedDisksAndNothingForWriting) {
  // Non-blocking, so that the read loop below ends with an error once the queue is empty and does
  // not wait for further events.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after SetUp has written the nodes and before the source exists, so it sees
  // the accesses of the enumeration and not those of the setup. Watching the folder reports each
  // file in it by name.
  ASSERT_GE(::inotify_add_watch(watch, dev_.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  {
    // The inner scope destroys the source before the events are read, so whatever its destructor
    // closes is in the queue as well.
    LinuxDiskSource source(Paths(kFixture), numbers_);
    DriveTable table{};
    EnumerateRemovableDisks(table, source);
    EXPECT_EQ(CountRecordsInUse(table), 2u);
  }
  std::set<std::string> opened;
  std::set<std::string> writtenOrWriteOpened;
  // The kernel fills the buffer with event structures, so it must have their alignment for the
  // cast below.
  alignas(inotify_event) char buffer[16384];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An event about the folder itself carries no name and is recorded as an empty string. That
      // would break the comparison below, so opening the folder for listing would fail the test
      // too.
      const std::string name = event->len > 0 ? event->name : "";
      if (event->mask & IN_OPEN) opened.insert(name);
      // This event comes when a file that was open for writing is closed, even if nothing was
      // written to it.
      if (event->mask & IN_CLOSE_WRITE) writtenOrWriteOpened.insert(name);
      // Events vary in length: len counts the name with its padding, so the next header starts
      // right behind it.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The listed disks are read (sector 0, capacity); the system, SATA and mapper disks,
  // and the extended-partition stub, are decided from sysfs alone.
  EXPECT_EQ(opened, (std::set<std::string>{"sdb", "sdb1", "sdb5", "sdc"}));
  // The message is evaluated just when the check fails, and then the set has a first element to
  // dereference.
  EXPECT_TRUE(writtenOrWriteOpened.empty()) << *writtenOrWriteOpened.begin();
}

TEST_F(LinuxSourceTest, NumbersStayWithTheirDiskAndAreNeverReused) {
  // The test edits sysfs, so it works on a copy. Links are copied as links because the entries
  // under sys/block lead through them to the device directories.
  const fs::path root = scratch_.File("host");
  fs::copy(kFixture, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  LinuxDiskSource source(Paths(root), numbers_);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  EXPECT_EQ(table[0].diskNumber, 1u);
  EXPECT_EQ(table[1].diskNumber, 2u);

  EnumerateRemovableDisks(table, source);
  EXPECT_EQ(table[0].diskNumber, 1u) << "same disks, same numbers";
  EXPECT_EQ(table[1].diskNumber, 2u);

  // The stick is pulled: its names go with it, the other disk keeps its number.
  fs::remove(root / "sys" / "block" / "sdb");
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  // Records close up after a removal: the remaining disk moves to index 0 and keeps number 2.
  EXPECT_EQ(TextOf(table[0].deviceName), "physicaldrive2");
  EXPECT_FALSE(IsSectorDeviceRegistered("physicaldrive1"));
  EXPECT_FALSE(IsSectorDeviceRegistered("sdb1"));

  // Another stick arrives under the same kernel name: a new disk sequence, a new number.
  const fs::path stick = fs::read_symlink(kFixture / "sys" / "block" / "sdb");
  // Only the link had been removed, so restoring it brings back the same device directory. The
  // changed diskseq, 12 in place of 7, is what makes it another disk.
  fs::create_symlink(stick, root / "sys" / "block" / "sdb");
  testing::WriteWholeFile(root / "sys" / "block" / "sdb" / "diskseq", {'1', '2', '\n'});
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  // Table order follows the scan and not the number, so the new sdb with number 4 stands ahead of
  // sdc with number 2.
  EXPECT_EQ(TextOf(table[0].deviceName), "physicaldrive4") << "1 is retired; 3 went to the card reader";
  EXPECT_EQ(TextOf(table[1].deviceName), "physicaldrive2");
  EXPECT_FALSE(IsSectorDeviceRegistered("physicaldrive1"));

  // One stick swapped for another between two looks: the new one keeps the node's names.
  testing::WriteWholeFile(root / "sys" / "block" / "sdc" / "diskseq", {'1', '3', '\n'});
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  EXPECT_EQ(TextOf(table[1].deviceName), "physicaldrive5");
  EXPECT_FALSE(IsSectorDeviceRegistered("physicaldrive2"));
  // The node name sdc is registered again for the new disk, while the number of the old one is
  // gone.
  EXPECT_TRUE(IsSectorDeviceRegistered("sdc"));
}

TEST_F(LinuxSourceTest, RepartitionedDiskKeepsItsNumberAndGetsItsNewVolumeNames) {
  const fs::path root = scratch_.File("host");
  fs::copy(kFixture, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  LinuxDiskSource source(Paths(root), numbers_);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);
  ASSERT_TRUE(IsSectorDeviceRegistered("sdc"));

  const fs::path partition = root / "sys" / "block" / "sdc" / "sdc1";
  testing::WriteLine(partition / "partition", "1");
  // Device number 8:33 is the first partition of the third SCSI disk: 2 × 16 + 1.
  testing::WriteLine(partition / "dev", "8:33");
  // Start 63 and size 2817 add up to 2880, so the partition reaches exactly to the end of the
  // floppy-sized disk.
  testing::WriteLine(partition / "start", "63");
  testing::WriteLine(partition / "size", "2817");
  WriteNode(dev_ / "sdc1", testing::FatBootSector(testing::kFloppy144));
  // The diskseq is unchanged, so this is still the same disk and keeps number 2. Just its volume
  // names are replaced.
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  EXPECT_EQ(TextOf(table[1].deviceName), "physicaldrive2");
  EXPECT_EQ(TextOf(table[1].driveName), "sdc1");
  EXPECT_EQ(table[1].firstPartitionStart, 63u);
  EXPECT_TRUE(IsSectorDeviceRegistered("sdc1"));
  EXPECT_FALSE(IsSectorDeviceRegistered("sdc")) << "the whole disk is no longer a volume";
  EXPECT_TRUE(IsSectorDeviceRegistered("physicaldrive2"));
}

TEST_F(LinuxSourceTest, ReadOnlyOrUnwritableVolumesAreNotListed) {
  const fs::path root = scratch_.File("host");
  fs::copy(kFixture, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The ro attribute alone takes sdc off the list; its node is still there and readable.
  testing::WriteWholeFile(root / "sys" / "block" / "sdc" / "ro", {'1', '\n'});
  LinuxDiskSource source(Paths(root), numbers_);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  EXPECT_EQ(TextOf(table[0].driveName), "sdb1");

  fs::remove(dev_ / "sdb1");  // no node: the volume is not there to open
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  EXPECT_EQ(TextOf(table[0].driveName), "sdb5") << "the disk's first volume that opens names it";
  EXPECT_EQ(TextOf(table[0].volumeSummary), "sdb5(905.0M,Unknown) ");
}

TEST_F(LinuxSourceTest, ImagesAndHostDisksShareOneNumbering) {
  const fs::path image = scratch_.File("floppy.img");
  WriteNode(image, testing::FatBootSector(testing::kFloppy144));
  // Growing the file has to follow the write, which truncates it to one sector. The added bytes
  // are zero, and 2880 × 512 gives the full floppy size.
  fs::resize_file(image, 2880 * 512);
  LinuxDiskSource host(Paths(kFixture), numbers_);
  ImageDiskSource images({image.string()}, numbers_);
  // Host disks are asked first, so they take numbers 1 to 3, the card reader included, and the
  // image gets 4. It is nevertheless the third list entry, as the card reader is not shown.
  ChainedDiskSource source({&host, &images});
  DriveTable table{};
  StoredDriveList list;
  RefreshDriveList(DrivePage::Standard, list, table, source, 0);
  ASSERT_EQ(list.Entries().size(), 3u);
  EXPECT_EQ(list.Entries()[2], "4.QUORVEX DISK IMAGE(1.4MB\\512B): image4(1.4M,FAT12) ");
  EXPECT_EQ(source.DevicePathOf("physicaldrive4"), image.string());
  EXPECT_EQ(source.DevicePathOf("physicaldrive1"), (dev_ / "sdb").string());
}

TEST(SysfsTextTest, UsbBusAndSystemMountPoints) {
  struct Case {
    const char* path;
    bool usb;
  };
  // What counts is a path component made of usb and a bus number, also at the very start of the
  // path. The usb in usb-storage does not qualify.
  const Case cases[] = {
      {"devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host0/target0:0:0/0:0:0:0/block/sda", true},
      {"devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", false},
      {"devices/virtual/block/loop0", false},
      {"devices/platform/usb-storage/block/sdx", false},  // a name, not a bus
      {"usb1/block/sdb", true},
  };
  for (const Case& c : cases) EXPECT_EQ(RunsThroughUsb(c.path), c.usb) << c.path;
  for (const char* point : {"/", "/boot", "/usr", "/var", "/home", "/boot/efi"}) {
    EXPECT_TRUE(IsSystemMountPoint(point)) << point;
  }
  // /home/user lies under a system mount point and is still not one, so the check cannot be a
  // plain prefix match.
  for (const char* point : {"/media/user/STICK", "/mnt", "/home/user", "/run/media"}) {
    EXPECT_FALSE(IsSystemMountPoint(point)) << point;
  }
}

}  // namespace
}  // namespace quorvex
