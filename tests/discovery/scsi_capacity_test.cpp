// READ CAPACITY(10) through SG_IO: the request as sent, the 8 answer bytes as read, and,
// where this machine has a SCSI disk, the real answer against the kernel's size.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/scsi_capacity.h"
#include "platform/linux/sysfs_disks.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// Checks the prepared request without sending it, so it needs no device.
TEST(ReadCapacity10Test, RequestCarriesTheCommandBlockAndLimits) {
  ReadCapacity10Request request;
  request.data.fill(0xEE);  // left from an earlier use: cleared
  PrepareReadCapacity10(request);
  const sg_io_hdr_t& header = request.header;
  EXPECT_EQ(header.interface_id, 'S');
  EXPECT_EQ(header.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(header.cmd_len, 10);
  EXPECT_EQ(header.mx_sb_len, 0) << "no sense data asked for";
  EXPECT_EQ(header.dxfer_len, 8u);
  // The sg interface counts its timeout in milliseconds, so this is two seconds.
  EXPECT_EQ(header.timeout, 2000u);
  // The header points into the request's own arrays. A prepared request must therefore stay where
  // it is: a copy would still point at the original's buffers.
  EXPECT_EQ(header.cmdp, request.cdb.data());
  EXPECT_EQ(header.dxferp, request.data.data());
  EXPECT_EQ(request.cdb, (std::array<std::uint8_t, 10>{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(request.data, (std::array<std::uint8_t, 8>{}));
}

TEST(ReadCapacity10Test, AnswerBytesAreBigEndianLastBlockAndLength) {
  struct Case {
    std::array<std::uint8_t, 8> answer;
    std::uint32_t sectorCount;
    std::uint32_t bytesPerSector;
  };
  // The answer names the last block, so the count is one more: 0x0B3F is 2879 and gives 2880.
  // Zeros decode to one sector of 0 bytes, and the zero length is what tells such an answer apart.
  // 0xFFFFFFFF plus one wraps to 0 in 32 bits.
  const Case cases[] = {
      {{0x00, 0x00, 0x0B, 0x3F, 0x00, 0x00, 0x02, 0x00}, 2880, 512},
      {{0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}, 131072, 512},  // a 64 MiB stick
      {{0x00, 0x3F, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x00}, 4194304, 4096},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},                                  // refused: zeros
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}, 0, 512},        // 2 TiB and more
  };
  for (const Case& c : cases) {
    const CapacityFigures figures = DecodeReadCapacity10(c.answer);
    EXPECT_EQ(figures.sectorCount, c.sectorCount);
    EXPECT_EQ(figures.bytesPerSector, c.bytesPerSector);
  }
  std::array<std::uint8_t, 8> answer{};
  ASSERT_TRUE(EncodeReadCapacity10(64ull << 20, 512, answer));
  EXPECT_EQ(DecodeReadCapacity10(answer).sectorCount, 131072u);
  // 4 TiB has more 512-byte sectors than 32 bits can count, so the last-block field is filled with
  // ones instead of being cut off.
  ASSERT_TRUE(EncodeReadCapacity10(4ull << 40, 512, answer));
  EXPECT_EQ(answer, (std::array<std::uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}));
  // 256 bytes are less than one sector, so there is no last block to encode.
  EXPECT_FALSE(EncodeReadCapacity10(256, 512, answer));
}

TEST(ReadCapacity10Test, DevicesWithoutPassThroughAndFailedCalls) {
  testing::ScratchDirectory scratch;
  const std::string file = scratch.File("plain").string();
  testing::WriteWholeFile(file, std::vector<std::uint8_t>(4096));
  const int plain = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  std::array<std::uint8_t, 8> answer{};
  EXPECT_EQ(SendReadCapacity10(plain, answer), CapacityQuery::NoPassThrough);
  // The file holds just 4096 bytes, so the 8192 sectors can come from nothing but the size passed
  // in.
  ASSERT_TRUE(ReadCapacity10OrKernelSize(plain, 8192 * 512ull, 512, answer));
  EXPECT_EQ(DecodeReadCapacity10(answer).sectorCount, 8192u);
  ::close(plain);

  answer.fill(0x11);
  EXPECT_EQ(SendReadCapacity10(-1, answer), CapacityQuery::Failed);
  // The given size replaces the answer just where pass-through is not supported; a call that fails
  // outright stays a failure.
  EXPECT_FALSE(ReadCapacity10OrKernelSize(-1, 8192 * 512ull, 512, answer));
}

// SG_IO for real: a SCSI disk (sd*) must answer what the kernel says its size is.
TEST(ReadCapacity10Test, ScsiDiskAnswersItsKernelSize) {
  std::string disk;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 tests for the prefix. The first disk this user may read is taken.
    if (name.rfind("sd", 0) == 0 && ::access(("/dev/" + name).c_str(), R_OK) == 0) {
      disk = name;
      break;
    }
  }
  if (disk.empty()) GTEST_SKIP() << "no SCSI disk (/dev/sd*) on this machine: SG_IO READ CAPACITY(10) not run";
  const int fd = ::open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << disk;
  std::array<std::uint8_t, 8> answer{};
  const CapacityQuery query = SendReadCapacity10(fd, answer);
  ::close(fd);
  ASSERT_EQ(query, CapacityQuery::Answered) << disk;
  const CapacityFigures figures = DecodeReadCapacity10(answer);
  const auto size = ReadSysfsAttribute("/sys/block/" + disk + "/size");
  ASSERT_TRUE(size);
  // A count of 0 is the wrapped 0xFFFFFFFF, so there is no size to compare.
  if (figures.sectorCount == 0) GTEST_SKIP() << disk << " is 2 TiB or larger, beyond READ CAPACITY(10)";
  // Widened first, because the product in bytes can exceed 32 bits. Sysfs counts in 512-byte units
  // whatever the disk's block size.
  EXPECT_EQ(std::uint64_t{figures.sectorCount} * figures.bytesPerSector, std::stoull(*size) * 512) << disk;
}

}  // namespace
}  // namespace quorvex
