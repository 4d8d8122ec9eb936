// Block import and export, exported file names and typed identifiers.
#include "blocks/block_transfer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "tests/support/memory_backend.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryBackend;
using testing::MemoryDisk;

// Fills the disks before a transfer, so a changed byte outside the transferred range shows up.
constexpr std::uint8_t kMarker = 0x5A;

TEST(FloppyTypeOfImageSizeTest, OnlyAWholeFloppyHasAType) {
  // The sizes are 1440, 2400 and 2880 sectors of 512 bytes. Only an exact match counts: one sector
  // less or one byte more has no type.
  const std::pair<std::uint64_t, FloppyType> cases[] = {
      {737280, FloppyType::Size720K}, {1228800, FloppyType::Size1200K}, {1474560, FloppyType::Size1440K},
      {1474560 - 512, kNoFloppyType}, {1474560 + 1, kNoFloppyType}, {0, kNoFloppyType},
      {2949120, kNoFloppyType},  // a 2.88M image is no block type
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(FloppyTypeOfImageSize(bytes), type) << bytes << " bytes";
}

TEST(ExportFileNameTest, NumbersAndIdentifiersMadeSafeForAFileName) {
  struct Case {
    std::uint32_t block;
    BlockState state;
    std::string label;
    const char* name;
  };
  // The number is padded to three digits. Letters, digits, '-' and '_' are kept, and other bytes
  // become '_' one for one: "../ETC" gives "___ETC", and the five bytes A, 0x01, /, B, 0xE5 give
  // "A__B_". Without a label the name is the number alone.
  const Case cases[] = {
      {7, BlockState::Labelled, "DATA", "007-DATA.img"},
      {99, BlockState::Labelled, "A-B_C9", "099-A-B_C9.img"},
      {3, BlockState::Labelled, "../ETC", "003-___ETC.img"},
      {3, BlockState::Labelled, std::string("A\x01/B\xE5", 5), "003-A__B_.img"},
      {12, BlockState::Labelled, "", "012.img"},
      {12, BlockState::NoLabel, "DATA", "012.img"},  // only a label names the file
      {123, BlockState::RootNotRead, "", "123.img"},
  };
  for (const Case& c : cases) {
    BlockEntry entry;
    entry.block = c.block;
    entry.state = c.state;
    entry.label = c.label;
    EXPECT_EQ(ExportFileName(entry), c.name);
  }
}

TEST(NormalizedIdentifierTest, CheckedThenInCapitals) {
  struct Case {
    std::string typed;
    IdentifierFault fault;
    const char* stored;  // nullptr when refused
  };
  // Eight characters are the most allowed, and a ninth is refused, not cut off. Blanks are
  // accepted inside the text but not at its start. Capitals change letters only, so '-', '1' and
  // '~' stay as typed.
  const Case cases[] = {
      {"data", IdentifierFault::None, "DATA"},
      {"Ab-1 z~", IdentifierFault::None, "AB-1 Z~"},
      {"12345678", IdentifierFault::None, "12345678"},
      {"", IdentifierFault::Empty, nullptr},
      {" data", IdentifierFault::LeadingBlank, nullptr},
      {"da\tta", IdentifierFault::NotPrintable, nullptr},
      {"\xC3\xA9t\xC3\xA9", IdentifierFault::NotPrintable, nullptr},  // not ASCII
      {"123456789", IdentifierFault::TooLong, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.typed + "'");
    // Starts as a fault, so an accepted identifier passes only if the call sets it to None.
    IdentifierFault fault = IdentifierFault::Empty;
    const std::optional<std::string> stored = NormalizedIdentifier(c.typed, fault);
    EXPECT_EQ(fault, c.fault);
    ASSERT_EQ(stored.has_value(), c.stored != nullptr);
    if (stored) {
      EXPECT_EQ(*stored, c.stored);
    }
  }
}

std::vector<std::uint8_t> Pattern(std::size_t sectors) {
  std::vector<std::uint8_t> bytes(sectors * 512);
  // 512 * 7 is a multiple of 256, so i * 7 alone would make all sectors alike. Adding the sector
  // number makes sector n begin with n modulo 256, and a sector put in the wrong place is noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  return bytes;
}

TEST(BlockTransferTest, AnImportedBlockExportsAsTheSameBytesAndNothingElseIsTouched) {
  for (const FloppyType type : {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K}) {
    SCOPED_TRACE(static_cast<int>(type));
    const std::uint32_t sectors = FloppySectorsOfType(type);
    const std::uint32_t stride = BlockStride(type);
    // Three strides with the image in the middle one, so there are bytes to watch on both sides.
    auto disk = std::make_shared<MemoryDisk>(std::size_t{3} * stride * 512, kMarker);
    SectorDevice device(std::make_unique<MemoryBackend>(disk), "memory");
    const std::vector<std::uint8_t> image = Pattern(sectors);
    EXPECT_TRUE(ImportBlockImage(device, stride, image).Succeeded());
    std::vector<std::uint8_t> back;
    EXPECT_TRUE(ExportBlockImage(device, stride, sectors, back).Succeeded());
    EXPECT_TRUE(back == image);
    const auto untouched = [](std::uint8_t b) { return b == kMarker; };
    EXPECT_TRUE(std::all_of(disk->bytes.begin(), disk->bytes.begin() + std::ptrdiff_t{stride} * 512, untouched));
    // Starts right after the floppy, not after its stride, so the unused end of the stride is
    // checked along with block 2.
    EXPECT_TRUE(std::all_of(disk->bytes.begin() + (std::ptrdiff_t{stride} + sectors) * 512, disk->bytes.end(),
                            untouched));
  }
}

// The first failed transfer ends a transfer and names its first sector and the reason.
TEST(BlockTransferTest, AFailedTransferNamesWhereAndWhy) {
  struct Case {
    const char* name;
    bool import;
    Faults faults;
    std::size_t diskSectors;
    SectorResult result;
    std::uint32_t failedSector;
    int systemError;
  };
  // Images move 50 sectors at a time, so from sector 1000 the third write starts at 1100 and the
  // second read at 1050. The sector named is the first of the failed piece, not the one where the
  // disk ended: with 1120 sectors, the write of 1100 to 1149 is short and 1100 is named. A short
  // write gives ENOSPC, a short read EIO.
  const Case cases[] = {
      {"third write fails", true, {.failWrite = 3, .errorCode = EIO}, 8192, SectorResult::TransferFailed, 1000 + 100, EIO},
      {"import past the disk's end", true, {}, 1000 + 120, SectorResult::ShortTransfer, 1000 + 100, ENOSPC},
      {"second read fails", false, {.failRead = 2, .errorCode = EROFS}, 8192, SectorResult::TransferFailed, 1000 + 50, EROFS},
      {"export past the disk's end", false, {}, 1000 + 60, SectorResult::ShortTransfer, 1000 + 50, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(c.diskSectors * 512, kMarker);
    SectorDevice device(std::make_unique<MemoryBackend>(disk, c.faults), "memory");
    // The source of an import and the destination of an export.
    std::vector<std::uint8_t> bytes = Pattern(2880);
    const BlockTransfer transfer =
        c.import ? ImportBlockImage(device, 1000, bytes) : ExportBlockImage(device, 1000, 2880, bytes);
    EXPECT_FALSE(transfer.Succeeded());
    EXPECT_EQ(transfer.result, c.result);
    EXPECT_EQ(transfer.failedSector, c.failedSector);
    EXPECT_EQ(transfer.systemError, c.systemError);
    // Looks at the first sector of the next piece, 1150 here. The check is skipped where that
    // sector would lie past the disk's end, as on the disk of 1120 sectors.
    if (c.import && c.failedSector + 50 < c.diskSectors) {
      EXPECT_EQ(disk->bytes[(std::size_t{c.failedSector} + 50) * 512], kMarker) << "nothing after it was written";
    }
  }
}

}  // namespace
}  // namespace quorvex
