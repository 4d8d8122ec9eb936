// The disk list on Windows against recorded answers: drive letters walked in order, only
// USB disks other than the system's, a disk's volumes joined, and its interface found.
#include <gtest/gtest.h>

#include "discovery/drive_record.h"
#include "discovery/enumeration.h"
#include "platform/win32/win32_block_filter.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_disk_source.h"
#include "tests/windows/recorded_win32.h"

namespace quorvex {
namespace {

using testing::DescriptorAnswer;
using testing::RecordedDevice;
using testing::RecordedDeviceEntry;
using testing::RecordedWin32;
using namespace win32;

TEST(Win32DriveNamesTest, RootsOfFourCharactersWithoutTheFloppyDrives) {
  const std::string roots("A:\\\0b:\\\0C:\\\0E:\\\0", 16);
  EXPECT_EQ(DriveNamesOf(roots, 16), (std::vector<std::string>{"C:", "E:"}));
  EXPECT_EQ(DriveNamesOf(roots, 8), (std::vector<std::string>{}));
  EXPECT_TRUE(DriveNamesOf(std::string(4, '\0'), 0).empty());
}

class Win32SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls_.driveStrings = std::string("C:\\\0E:\\\0F:\\\0G:\\\0H:\\\0I:\\\0J:\\\0", 28);
    // C: the system disk, on the USB bus (a machine started from a stick): never listed.
    calls_.devices["\\\\.\\C:"] = Volume(kBusTypeUsb, 3);
    calls_.devices["\\\\.\\E:"] = Volume(kBusTypeUsb, 1);
    calls_.devices["\\\\.\\F:"] = Volume(kBusTypeUsb, 2);
    calls_.devices["\\\\.\\G:"] = Volume(kBusTypeUsb, 1);
    calls_.devices["\\\\.\\H:"] = Volume(kBusTypeAta, 4);  // an internal disk
    calls_.devices["\\\\.\\I:"] = {.deviceNumber = std::pair{7u, 5u}};  // no descriptor
    calls_.devices["\\\\.\\J:"] = Volume(kBusTypeUsb, 0);
    calls_.volumeBytes = {{"E:\\", 1048576000}, {"G:\\", std::uint64_t{8} << 30}, {"F:\\", 0}};
    calls_.devices["\\\\.\\physicaldrive1"] = {.capacity = std::array<std::uint8_t, 8>{0, 0x0F, 0xFF, 0xFF, 0, 0, 2, 0},
                                                .partitions = std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                                    {std::uint64_t{2048} * 512, std::uint64_t{4096} * 512}}};
    calls_.devices["\\\\.\\physicaldrive2"] = {};
    calls_.classes[kGuidDevinterfaceDisk.data1] = {
        RecordedDeviceEntry{.objectName = "\\Device\\00000031",
                            .interfacePath = "\\\\?\\usbstor#disk&ven_other&prod_stick#9"},
        RecordedDeviceEntry{.objectName = "\\Device\\00000042",
                            .interfacePath = "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk#1"},
    };
  }
  static RecordedDevice Volume(std::uint32_t bus, std::uint32_t disk) {
    return {.descriptor = DescriptorAnswer(bus, "Generic ", " Flash Disk  "), .deviceNumber = std::pair{7u, disk}};
  }

  RecordedWin32 calls_;
  Win32BlockFilter filter_{calls_};
};

TEST_F(Win32SourceTest, OnlyUsbDisksOtherThanTheSystemDiskAreListed) {
  Win32DiskSource source(filter_, calls_);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  const DriveRecord& first = table[0];
  EXPECT_EQ(TextOf(first.deviceName), "physicaldrive1");
  EXPECT_EQ(TextOf(first.driveName), "E:");
  // E: and G: of disk 1, with F: of disk 2 between them in letter order. The volumes have
  // no readable boot sector here: Unknown.
  EXPECT_EQ(TextOf(first.volumeSummary), "E:(1000.0M,Unknown) G:(8192.0M,Unknown) ");
  EXPECT_EQ(TextOf(first.productName), "Generic Flash Disk");
  EXPECT_EQ(TextOf(first.hardwareIdPattern), "VEN_Generic&PROD_Flash_Disk");
  EXPECT_EQ(first.sectorCount, 0x100000u);
  EXPECT_EQ(first.bytesPerSector, 512u);
  EXPECT_EQ(first.firstPartitionStart, 2048u);
  EXPECT_EQ(first.firstPartitionLength, 4096u);
  EXPECT_EQ(TextOf(first.deviceObjectName), "\\Device\\00000042");
  EXPECT_EQ(TextOf(table[1].deviceName), "physicaldrive2");
  EXPECT_EQ(TextOf(table[1].volumeSummary), "F:(0.0M,Unknown) ");
  EXPECT_EQ(table[1].sectorCount, 0u);  // its capacity query failed: listed all the same
  // Every volume handle the walk opened is closed.
  EXPECT_TRUE(calls_.open.empty());
  EXPECT_EQ(calls_.LogOf("drive strings"), (std::vector<std::string>{"drive strings 128"}));
  EXPECT_EQ(calls_.LogOf("interface detail").front(), "interface detail 2048");
}

TEST_F(Win32SourceTest, TheListedNamesOpenTheirRawDevices) {
  Win32DiskSource source(filter_, calls_);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);
  EXPECT_EQ(source.DevicePathOf("physicaldrive1"), "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(source.DevicePathOf("E:"), "\\\\.\\E:");
  EXPECT_FALSE(source.DevicePathOf("physicaldrive3"));  // the system disk is never named
}

TEST_F(Win32SourceTest, AnInterfaceWhoseDetailCannotBeReadEndsTheSearch) {
  calls_.classes[kGuidDevinterfaceDisk.data1][0].detailFails = true;
  const std::optional<std::vector<DiskInterface>> interfaces = ListDiskInterfacesOf(calls_);
  ASSERT_TRUE(interfaces);
  ASSERT_EQ(interfaces->size(), 1u);
  EXPECT_FALSE((*interfaces)[0].detailRead);
  EXPECT_EQ(calls_.LogOf("destroy list").size(), 1u);
  calls_.classDevsFail = true;
  EXPECT_FALSE(ListDiskInterfacesOf(calls_));
}

}  // namespace
}  // namespace quorvex
