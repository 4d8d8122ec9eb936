#include "platform/image/image_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/linux/host.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::ReadWholeFile;
using testing::RunCommand;
using testing::ScratchDirectory;

class ImageBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { InitialiseLinuxHost({.traceToStandardError = true}); }

  std::string MakeImage(const std::string& name, std::uint64_t bytes) {
    const std::string path = scratch_.File(name).string();
    EXPECT_EQ(CreateSparseImage(path, bytes), 0);
    return path;
  }

  ScratchDirectory scratch_;
};

TEST_F(ImageBackendTest, SectorBeyondFourGibibytesLandsAtItsTruePosition) {
  const std::uint64_t size = 4ull * 1024 * 1024 * 1024 + 16 * 512;
  const std::string path = MakeImage("large.img", size);
  SectorDevice device = OpenSectorDevice(path);
  ASSERT_TRUE(device.IsValid());
  std::array<std::uint8_t, 512> sector{};
  sector.fill(0xC3);
  ASSERT_EQ(WriteSectors(device, 1, 8'388'608, sector), Ok);
  ASSERT_EQ(CloseSectorDevice(device), Ok);

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::array<std::uint8_t, 512> atFourGiB{};
  std::array<std::uint8_t, 512> atZero{};
  ASSERT_EQ(::pread(fd, atFourGiB.data(), 512, 4ll * 1024 * 1024 * 1024), 512);
  ASSERT_EQ(::pread(fd, atZero.data(), 512, 0), 512);
  ::close(fd);
  EXPECT_EQ(atFourGiB, sector);
  EXPECT_EQ(atZero, (std::array<std::uint8_t, 512>{})) << "not wrapped round to sector 0";
}

TEST_F(ImageBackendTest, ImageNeverGrowsPastItsEnd) {
  const std::string path = MakeImage("small.img", 8 * 512);
  SectorDevice device = OpenSectorDevice(path);
  ASSERT_TRUE(device.IsValid());
  EXPECT_EQ(FillSectors(device, 6, 4, 0xAB), ShortTransfer);
  EXPECT_EQ(FillSectors(device, 100, 1, 0xAB), ShortTransfer);
  std::vector<std::uint8_t> buffer(4 * 512);
  EXPECT_EQ(ReadSectors(device, 4, 6, buffer), ShortTransfer);
  ASSERT_EQ(CloseSectorDevice(device), Ok);
  const auto bytes = ReadWholeFile(path);
  ASSERT_EQ(bytes.size(), 8u * 512);
  EXPECT_EQ(bytes[6 * 512], 0xAB);
  EXPECT_EQ(bytes.back(), 0xAB);
}

TEST_F(ImageBackendTest, RefusesWhatIsNotAnImage) {
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {scratch_.Path().string(), EISDIR},
      {scratch_.File("missing.img").string(), ENOENT},
      {"/dev/null", EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(OpenSectorDevice(c.path).IsValid()) << c.path;
    EXPECT_EQ(LastSystemError(), c.error) << c.path;
  }
}

TEST_F(ImageBackendTest, CreateSparseImageRefusesToReplaceAFile) {
  const std::string path = MakeImage("once.img", 4096);
  EXPECT_EQ(CreateSparseImage(path, 8192), EEXIST);
  EXPECT_EQ(ReadWholeFile(path).size(), 4096u);
}

TEST_F(ImageBackendTest, RegisteredNameOpensTheImage) {
  const std::string path = MakeImage("named.img", 2880 * 512);
  RegisterImageDevice("physicaldrive7", path);
  SectorDevice device = OpenSectorDevice("physicaldrive7");
  ASSERT_TRUE(device.IsValid());
  StorageDescriptor descriptor;
  ASSERT_TRUE(QueryStorageDescriptor(device, descriptor));
  EXPECT_EQ(descriptor.busType, 7u);
  CloseSectorDevice(device);

  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorCount = 0;
  std::uint64_t start = 99;
  std::uint64_t length = 99;
  EXPECT_EQ(ProbeDiskCapacity("physicaldrive7", bytesPerSector, sectorCount, start, length), 2880u);
  EXPECT_EQ(bytesPerSector, 512u);
  EXPECT_EQ(start, 0u) << "no partition table: the whole image";
  EXPECT_EQ(length, 2880u);
  UnregisterSectorDevice("physicaldrive7");
}

// A loop device stands in for a USB disk: the block backend opens it exclusively.
TEST_F(ImageBackendTest, BlockDeviceIsOpenedExclusively) {
  if (::geteuid() != 0 || ::access("/dev/loop-control", W_OK) != 0) {
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  }
  QUORVEX_REQUIRE_TOOL("losetup");
  const std::string path = MakeImage("loop.img", 4 * 1024 * 1024);
  const auto attach = RunCommand({"losetup", "--find", "--show", path});
  if (attach.exitCode != 0) GTEST_SKIP() << "losetup could not attach: " << attach.output;
  const std::string loop = attach.output.substr(0, attach.output.find('\n'));
  struct Detach {
    std::string device;
    ~Detach() { RunCommand({"losetup", "--detach", device}); }
  } detach{loop};

  {
    SectorDevice device = OpenSectorDevice(loop);
    ASSERT_TRUE(device.IsValid()) << loop << ": " << SystemErrorText(LastSystemError());
    EXPECT_EQ(FillSectors(device, 0, 8, 0x5C), Ok);
    std::uint32_t bytesPerSector = 0;
    std::array<std::uint8_t, 8> capacity{};
    ASSERT_TRUE(device.Backend().ReadCapacity10(capacity));
    bytesPerSector = (capacity[4] << 24) | (capacity[5] << 16) | (capacity[6] << 8) | capacity[7];
    EXPECT_EQ(bytesPerSector, 512u);
    EXPECT_FALSE(OpenSectorDevice(loop).IsValid()) << "a second exclusive open must fail";
    EXPECT_EQ(LastSystemError(), EBUSY);
    EXPECT_EQ(CloseSectorDevice(device), Ok);
  }
  const int holder = ::open(loop.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(OpenSectorDevice(loop).IsValid()) << "held by another program";
  EXPECT_EQ(LastSystemError(), EBUSY);
  ::close(holder);
  const auto backing = ReadWholeFile(path);
  EXPECT_EQ(backing[8 * 512 - 1], 0x5C) << "written through to the backing image";
}

}  // namespace
}  // namespace quorvex
