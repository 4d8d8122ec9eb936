// The storage questions of the Win32 layer against recorded answers: the bytes of each
// request, what is read back, and the layout buffer's growth as the volume probe drives it.
#include <gtest/gtest.h>

#include "disk/bytes.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_disk_backend.h"
#include "platform/win32/win32_storage.h"
#include "tests/windows/recorded_win32.h"

namespace quorvex {
namespace {

using testing::DescriptorAnswer;
using testing::RecordedDevice;
using testing::RecordedWin32;
using namespace win32;

// Compares the whole block instead of picked fields, so a stray byte anywhere in it fails the
// test. The offsets tie together: the 44-byte structure is padded to 48, where the sense area
// starts, and the data area follows 512 bytes later at 560.
TEST(Win32StorageTest, ReadCapacityRequestIsTheFortyFourBytePassThroughOnThirtyTwoBits) {
  const auto block = ReadCapacityRequest(kPassThrough32);
  std::array<std::uint8_t, kPassThroughBlockBytes> expected{};
  expected[0] = 44;   // Length
  expected[4] = 1;    // TargetId
  expected[6] = 10;   // CdbLength
  expected[8] = 1;    // DataIn
  expected[12] = 8;   // DataTransferLength
  expected[16] = 2;   // TimeOutValue
  PutLe32(expected, 20, 560);  // DataBufferOffset
  PutLe32(expected, 24, 48);   // SenseInfoOffset
  expected[28] = 0x25;         // READ CAPACITY(10), nine zero bytes after it
  EXPECT_EQ(block, expected);
}

// The data offset is pointer-sized here and must be aligned to 8, so it moves from byte 20 to 24
// and fills 24 to 31. That pushes the sense offset to 32 and the command to 36, and the structure
// grows from 44 to 56 bytes. The data area stays at 560 in both layouts.
TEST(Win32StorageTest, ReadCapacityRequestOfASixtyFourBitProgramWidensTheOffset) {
  const auto block = ReadCapacityRequest(kPassThrough64);
  EXPECT_EQ(block[0], 56);
  EXPECT_EQ(GetLe32(block, 24), 560u);
  EXPECT_EQ(GetLe32(block, 28), 0u);  // the offset's upper half
  EXPECT_EQ(GetLe32(block, 32), 64u);
  EXPECT_EQ(block[36], 0x25);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[6], 10);
  EXPECT_EQ(block[8], 1);
  EXPECT_EQ(GetLe32(block, 12), 8u);
  EXPECT_EQ(GetLe32(block, 16), 2u);
  // Nothing else is set: the sense area and the data area stay zero.
  EXPECT_TRUE(std::all_of(block.begin() + 37, block.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Win32StorageTest, PassThroughSendsTheStructureAndReadsTheDataAreaBack) {
  RecordedWin32 calls;
  // The answer is big-endian: last sector 0x0B3F, which is 2879, and 0x200, which is 512 bytes a
  // sector.
  calls.devices["\\\\.\\physicaldrive1"] = {.capacity = std::array<std::uint8_t, 8>{0, 0, 0x0B, 0x3F, 0, 0, 2, 0}};
  const Handle disk = calls.CreateFile("\\\\.\\physicaldrive1", kGenericRead, 0, kOpenExisting, 0);
  std::array<std::uint8_t, 8> answer{};
  ASSERT_TRUE(ReadCapacity10Of(calls, disk, answer));
  EXPECT_EQ(answer, (std::array<std::uint8_t, 8>{0, 0, 0x0B, 0x3F, 0, 0, 2, 0}));
  ASSERT_EQ(calls.controls.size(), 1u);
  EXPECT_EQ(calls.controls[0].code, 0x4D004u);
  // Only the structure goes in, sized for the bitness of the build, while the whole block comes
  // out: 560 bytes up to the data area plus the 8-byte answer make 568.
  EXPECT_EQ(calls.controls[0].in.size(), kNativePassThrough.structBytes);
  EXPECT_EQ(calls.controls[0].outBytes, 568u);
  // The data and sense offsets count from the start of the structure, so request and answer have
  // to share one buffer.
  EXPECT_TRUE(calls.controls[0].sameBuffer);
}

TEST(Win32StorageTest, StorageDescriptorAsksWithTheFiveHundredFiftyOneByteBuffer) {
  struct Case {
    const char* name;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
  };
  // An absent string must come back as nullopt, not as empty text, and present ones keep their
  // padding spaces. The query does no trimming.
  for (const Case& c : {Case{"both", "Generic ", " Flash Disk  "}, Case{"no vendor", std::nullopt, "Stick"},
                        Case{"neither", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    RecordedWin32 calls;
    calls.devices["\\\\.\\E:"] = {.descriptor = DescriptorAnswer(kBusTypeUsb, c.vendor, c.product)};
    const Handle volume = calls.CreateFile("\\\\.\\E:", kGenericRead, 0, kOpenExisting, 0);
    const std::optional<DiskDescriptor> descriptor = QueryStorageDescriptorOf(calls, volume);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->busType, kBusTypeUsb);
    EXPECT_EQ(descriptor->vendorId, c.vendor);
    EXPECT_EQ(descriptor->productId, c.product);
    ASSERT_EQ(calls.controls.size(), 1u);
    EXPECT_EQ(calls.controls[0].code, 0x2D1400u);
    // Twelve zero bytes are a complete question: property 0 is the device descriptor and query
    // type 0 the standard query.
    EXPECT_EQ(calls.controls[0].in, std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(calls.controls[0].outBytes, 551u);
  }
}

TEST(Win32StorageTest, FailedQueriesAnswerNothingWithTheLastErrorSet) {
  RecordedWin32 calls;
  calls.devices["\\\\.\\E:"] = {.failure = kErrorAccessDenied};
  const Handle volume = calls.CreateFile("\\\\.\\E:", kGenericRead, 0, kOpenExisting, 0);
  // Cleared first, so that the EACCES below can only come from the query and not from an earlier
  // call.
  SetLastSystemError(0);
  EXPECT_FALSE(QueryStorageDescriptorOf(calls, volume));
  EXPECT_EQ(LastSystemError(), EACCES);
  EXPECT_FALSE(QueryDeviceNumberOf(calls, volume));
  std::array<std::uint8_t, 8> answer{};
  EXPECT_FALSE(ReadCapacity10Of(calls, volume, answer));
}

TEST(Win32StorageTest, DeviceNumberReadsTypeAndNumber) {
  RecordedWin32 calls;
  calls.devices["\\\\.\\E:"] = {.deviceNumber = std::pair{7u, 3u}};
  const Handle volume = calls.CreateFile("\\\\.\\E:", kGenericRead, 0, kOpenExisting, 0);
  const std::optional<DeviceNumber> number = QueryDeviceNumberOf(calls, volume);
  ASSERT_TRUE(number);
  EXPECT_EQ(number->deviceType, 7u);
  EXPECT_EQ(number->diskNumber, 3u);
  EXPECT_EQ(calls.controls[0].code, 0x2D1080u);
  // Question and answer are both 12 bytes, three 32-bit fields; only the first two, type and disk
  // number, are checked here.
  EXPECT_EQ(calls.controls[0].in.size(), 12u);
  EXPECT_EQ(calls.controls[0].outBytes, 12u);
}

// The volume probe grows the layout buffer through the raw disk backend: 136 bytes first,
// then 296, 424 and on by 128 up to 2,472.
TEST(Win32StorageTest, DriveLayoutGrowsFromOneHundredThirtySixBytesToTwoThousandFourHundredSeventyTwo) {
  struct Case {
    const char* name;
    std::size_t entries;
    std::vector<std::size_t> buffers;
    bool found;
  };
  // The full ladder of sizes: 136, then 18 steps from 296 to 2472, since (2472 - 296) / 128 is 17,
  // giving 19 attempts before the probe gives up.
  std::vector<std::size_t> all{136};
  for (std::size_t bytes = 296; bytes <= 2472; bytes += 128) all.push_back(bytes);
  ASSERT_EQ(all.size(), 19u);
  // With an 8-byte header and 32 bytes an entry, as in DRIVE_LAYOUT_INFORMATION, four entries need
  // exactly 136 bytes. Ten need 328, so 296 is too small and 424 fits. Eighty need 2568, more than
  // the largest buffer.
  for (const Case& c : {Case{"four entries", 4, {136}, true}, Case{"ten entries", 10, {136, 296, 424}, true},
                        Case{"more than fit", 80, all, false}}) {
    SCOPED_TRACE(c.name);
    RecordedWin32 calls;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> partitions(c.entries, {0, 0});
    // The layout gives bytes and the probe reports sectors, so both values are written as
    // multiples of 512. The length still needs more than 32 bits after the division.
    partitions[0] = {std::uint64_t{63} * 512, std::uint64_t{0x1'2345'6700} * 512};
    calls.devices["\\\\.\\physicaldrive7"] = {.capacity = std::array<std::uint8_t, 8>{0, 0, 0, 9, 0, 0, 2, 0},
                                               .partitions = partitions};
    // The probe is given only a device name, so this registration is what leads it to the recorded
    // calls; it is held in a local until the probe is done.
    SectorDeviceRegistration name = RegisterRawDevice(calls, "physicaldrive7");
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorCount = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    // The recorded last sector is 9, so the count is 10. It is expected in the third case too: a
    // layout that never fits leaves start and length at 0 but does not spoil the capacity.
    EXPECT_EQ(ProbeDiskCapacity("physicaldrive7", bytesPerSector, sectorCount, start, length), 10u);
    EXPECT_EQ(bytesPerSector, 512u);
    EXPECT_EQ(calls.layoutBuffers, c.buffers);
    EXPECT_EQ(start, c.found ? 63u : 0u);
    EXPECT_EQ(length, c.found ? 0x1'2345'6700u : 0u);  // past 32 bits, not cut
  }
}

TEST(Win32StorageTest, RawDisksOpenSharedForEveryAccessAndOnlyWhenTheyExist) {
  RecordedWin32 calls;
  calls.devices["\\\\.\\physicaldrive3"] = {};
  {
    // Both backends are alive at once, so a writer does not shut out a reader of the same raw
    // disk.
    std::unique_ptr<SectorBackend> writer = OpenRawDiskBackend(calls, "\\\\.\\physicaldrive3", OpenMode::ReadWrite);
    std::unique_ptr<SectorBackend> reader = OpenRawDiskBackend(calls, "\\\\.\\physicaldrive3", OpenMode::ReadOnly);
    EXPECT_TRUE(writer && reader);
    // GENERIC_READ | GENERIC_WRITE (or read alone), shared for reading, writing and
    // deletion, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL: no caching or overlapped flags.
    EXPECT_EQ(calls.opens, (std::vector<std::string>{"\\\\.\\physicaldrive3 C0000000 7 3 80",
                                                     "\\\\.\\physicaldrive3 80000000 7 3 80"}));
  }
  EXPECT_TRUE(calls.open.empty());  // closed through the calls that opened them
  SetLastSystemError(0);
  EXPECT_FALSE(OpenRawDiskBackend(calls, "\\\\.\\physicaldrive4", OpenMode::ReadWrite));
  EXPECT_EQ(LastSystemError(), ENOENT);
}

// A \\.\ name whose handle is no disk (a device the system answers as a character device
// or a pipe) is closed again and refused; pipes and the console are not even opened.
TEST(Win32StorageTest, RawNamesThatAreNoDiskAreRefused) {
  RecordedWin32 calls;
  calls.devices["\\\\.\\physicaldrive3"] = {};
  calls.devices["\\\\.\\tape0"] = {.fileType = 2};     // FILE_TYPE_CHAR
  calls.devices["\\\\.\\mailslot"] = {.fileType = 3};  // FILE_TYPE_PIPE
  // The pipe and the console are recorded as well, although they must never be opened: were the
  // name check to let them through, the open would show up in the log.
  calls.devices["\\\\.\\pipe\\served"] = {.fileType = 3};
  calls.devices["\\\\.\\CON"] = {.fileType = 2};
  for (const char* path : {"\\\\.\\tape0", "\\\\.\\mailslot", "\\\\.\\pipe\\served", "\\\\.\\CON"}) {
    SCOPED_TRACE(path);
    for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
      // Reset for each mode, so that an error left by the previous refusal cannot satisfy the
      // check below.
      SetLastSystemError(0);
      EXPECT_FALSE(OpenRawDiskBackend(calls, path, mode));
      EXPECT_EQ(LastSystemError(), kErrorNotADisk);
    }
  }
  EXPECT_TRUE(calls.open.empty()) << "every handle closed again";
  EXPECT_EQ(calls.LogOf("open \\\\.\\pipe").size(), 0u) << "a pipe is not opened: that would take an instance";
  EXPECT_EQ(calls.LogOf("open \\\\.\\CON").size(), 0u);
  // One question for each of the two modes: this name passes the check on the path and is refused
  // only by the type of its opened handle.
  EXPECT_EQ(calls.LogOf("type \\\\.\\tape0").size(), 2u) << "asked of the handle";
  EXPECT_TRUE(OpenRawDiskBackend(calls, "\\\\.\\physicaldrive3", OpenMode::ReadOnly)) << "a disk still opens";
}

TEST(Win32StorageTest, RawPathsAreTheDeviceNamespace) {
  EXPECT_EQ(RawPathOf("physicaldrive1"), "\\\\.\\physicaldrive1");
  EXPECT_EQ(RawPathOf("E:"), "\\\\.\\E:");
  EXPECT_TRUE(IsRawDevicePath("\\\\.\\PhysicalDrive2"));
  EXPECT_FALSE(IsRawDevicePath("\\\\?\\C:\\disk.img"));
  EXPECT_FALSE(IsRawDevicePath("C:\\disk.img"));
  EXPECT_FALSE(IsRawDevicePath("\\\\.\\"));
}

}  // namespace
}  // namespace quorvex
