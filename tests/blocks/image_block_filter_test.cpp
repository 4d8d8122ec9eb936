// The image block filter: which sectors a device opened by the served name reaches for
// each selected block, the bounds it keeps, and what attaching and detaching leave behind.
#include "filter/image_block_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "disk/bytes.h"
#include "disk/volume_probe.h"
#include "tests/support/memory_backend.h"

namespace quorvex {
namespace {

using testing::MemoryBackend;
using testing::MemoryDisk;

// Drives an ImageBlockFilter over an in-memory disk and checks it from the outside, by reading and
// writing through devices opened under the served name. A fixture attaches the filter, a test sets
// a layout, then selects a block, and Reached turns a read into the number of the underlying
// sector that answered. The order matters, since a block other than 0 is refused until a layout is
// set. OpenSectorDevice takes just the name, so filter and devices meet in a registry shared
// across the process, and a name left behind would show up in later tests.
constexpr const char* kName = "physicaldrive3";

// Every sector begins with its own number.
std::shared_ptr<MemoryDisk> NumberedDisk(std::uint32_t sectors) {
  // Widening to size_t before multiplying keeps the byte count out of 32-bit arithmetic where
  // size_t is wider; the default 12288 sectors give 6291456 bytes.
  auto disk = std::make_shared<MemoryDisk>(std::size_t{sectors} * 512);
  for (std::uint32_t s = 0; s < sectors; ++s) PutLe32(disk->bytes, std::size_t{s} * 512, s);
  return disk;
}

// Each call of the opener makes a new backend over the same shared disk, so a test can inspect in
// disk->bytes what a device wrote.
SectorDeviceOpener OpenerOf(std::shared_ptr<MemoryDisk> disk) {
  return [disk] { return std::make_unique<MemoryBackend>(disk); };
}

// The underlying sector that sector `s` of the served device reaches, or nothing.
std::optional<std::uint32_t> Reached(SectorDevice& device, std::uint32_t s) {
  std::array<std::uint8_t, 512> sector{};
  // A failed read has to stay distinct from 0, because sector 0 is a valid answer.
  if (ReadSectors(device, 1, s, sector) != SectorResult::Ok) return std::nullopt;
  return GetLe32(sector, 0);
}

struct FilterFixture {
  explicit FilterFixture(std::uint32_t sectors = 4 * 3072) : disk(NumberedDisk(sectors)) {
    // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(filter.Attach(kName, OpenerOf(disk)));
  }
  std::shared_ptr<MemoryDisk> disk;
  ImageBlockFilter filter;
};

TEST(ImageBlockFilterTest, EachSelectionShowsItsSectors) {
  struct Case {
    const char* name;
    BlockLayout layout;
    std::uint32_t block;
    std::uint32_t sector;
    std::optional<std::uint32_t> reached;
  };
  // A layout row gives the stride, the base and the sector total, base included. For blocks from 1
  // up the expected sector is base + block * stride + sector: block 2 with sector 19 gives 2 *
  // 3072 + 19 = 6163, and block 1 over base 2048 starts at 5120. Block 0 ignores both stride and
  // base. Sector 3072 of block 2 exists on the disk but lies outside the window, so nothing is
  // reached.
  const Case cases[] = {
      {"block 0: absolute", {3072, 0, 4 * 3072}, 0, 0, 0},
      {"block 0: absolute, past block 0", {3072, 0, 4 * 3072}, 0, 3 * 3072 + 5, 3 * 3072 + 5},
      {"block 2 from sector 0", {3072, 0, 4 * 3072}, 2, 0, 6144},
      {"block 2, its root sector", {3072, 0, 4 * 3072}, 2, 19, 6163},
      {"block 2, its last sector", {3072, 0, 4 * 3072}, 2, 3071, 9215},
      {"block 2, past its end", {3072, 0, 4 * 3072}, 2, 3072, std::nullopt},
      {"720K stride", {2048, 0, 4 * 3072}, 5, 7, 5 * 2048 + 7},
      {"base 2048, block 0 stays absolute", {3072, 2048, 2048 + 3 * 3072}, 0, 0, 0},
      {"base 2048, block 1", {3072, 2048, 2048 + 3 * 3072}, 1, 0, 2048 + 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row starts without a layout and at block 0, so no row depends on the
    // one before.
    FilterFixture f;
    ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, c.layout), 1);
    ASSERT_EQ(f.filter.SelectBlock(kName, c.block), 1);
    EXPECT_EQ(f.filter.QueryCurrentBlock(kName), c.block);
    SectorDevice device = OpenSectorDevice(kName);
    ASSERT_TRUE(device);
    EXPECT_EQ(Reached(device, c.sector), c.reached);
  }
}

TEST(ImageBlockFilterTest, SelectionStaysInsideTheLayout) {
  FilterFixture f;
  EXPECT_EQ(f.filter.SelectBlock(kName, 1), 0);  // no layout yet: only block 0
  EXPECT_EQ(f.filter.SelectBlock(kName, 0), 1);
  // 12287 sectors hold three whole strides with 3071 sectors left over, which leaves 0 to 2 as the
  // valid blocks.
  ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 0, 3 * 3072 + 3071}), 1);
  EXPECT_EQ(f.filter.SelectBlock(kName, 2), 1);
  EXPECT_EQ(f.filter.SelectBlock(kName, 3), 0);  // a partial stride holds no block
  // A refused selection leaves the earlier one in force.
  EXPECT_EQ(f.filter.QueryCurrentBlock(kName), 2u);

  // This layout has room for blocks 0 to 149, so the refusal of 100 below comes from a separate
  // ceiling of 99. The layout is also accepted although it is larger than the fixture's 12288
  // sectors.
  ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 0, 150 * 3072}), 1);
  EXPECT_EQ(f.filter.SelectBlock(kName, 99), 1);
  EXPECT_EQ(f.filter.SelectBlock(kName, 100), 0);
  EXPECT_EQ(f.filter.QueryCurrentBlock(kName), 99u);

  // A layout that no longer holds the current block returns the disk to block 0.
  ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeHidden, {3072, 0, 10 * 3072}), 1);
  // Ten strides hold blocks 0 to 9, so the selected 99 no longer fits.
  EXPECT_EQ(f.filter.QueryCurrentBlock(kName), 0u);
  // Refused layouts: a stride of zero here, and below a total equal to the base, which leaves no
  // sectors for blocks.
  EXPECT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {0, 0, 10 * 3072}), 0);
  EXPECT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 10, 10}), 0);
}

TEST(ImageBlockFilterTest, NamesItDoesNotServeFailEveryCall) {
  FilterFixture f;
  for (const std::string_view name : {std::string_view("physicaldrive4"), std::string_view()}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(f.filter.ProbeFilter(name), 0);
    // Block 0 needs no layout on a served name, so the refusal here is down to the name alone.
    EXPECT_EQ(f.filter.SelectBlock(name, 0), 0);
    EXPECT_EQ(f.filter.ConfigureBlocks(name, kBlockModeShown, {3072, 0, 3072}), 0);
    // 0 is also the answer for a served disk at block 0; ProbeFilter is what tells the two apart.
    EXPECT_EQ(f.filter.QueryCurrentBlock(name), 0u);
  }
  EXPECT_EQ(f.filter.ProbeFilter(kName), 1);
  // A name can be attached once at a time, and an empty name not at all.
  EXPECT_FALSE(f.filter.Attach(kName, OpenerOf(f.disk)));
  EXPECT_FALSE(f.filter.Attach("", OpenerOf(f.disk)));
}

TEST(ImageBlockFilterTest, AnOpenDeviceFollowsTheSelection) {
  FilterFixture f;
  ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 0, 4 * 3072}), 1);
  // Opened before any block is selected and kept throughout: the window is applied at each
  // transfer, not fixed at opening, so sector 10 moves to 9226 under block 3 and back again.
  SectorDevice device = OpenSectorDevice(kName);
  EXPECT_EQ(Reached(device, 10), 10u);
  ASSERT_TRUE(f.filter.SelectBlock(kName, 3));
  EXPECT_EQ(Reached(device, 10), 3 * 3072 + 10u);
  ASSERT_TRUE(f.filter.SelectBlock(kName, 0));
  EXPECT_EQ(Reached(device, 10), 10u);
}

TEST(ImageBlockFilterTest, WritesLandInTheBlockAndStopAtItsEnd) {
  FilterFixture f;
  ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 0, 4 * 3072}), 1);
  ASSERT_EQ(f.filter.SelectBlock(kName, 1), 1);
  SectorDevice device = OpenSectorDevice(kName);
  std::array<std::uint8_t, 512> data{};
  data.fill(0xAB);
  ASSERT_EQ(WriteSectors(device, 1, 0, data), SectorResult::Ok);
  EXPECT_EQ(f.disk->bytes[3072 * 512 + 4], 0xAB);
  // A fill across the block's end writes up to it and no further.
  EXPECT_EQ(FillSectors(device, 3070, 5, 0xCD), SectorResult::ShortTransfer);
  // The fill starts at 3070, so two of its five sectors fit; this is the second, sector 3071 of
  // block 1 and 6143 of the disk.
  EXPECT_EQ(f.disk->bytes[(2 * 3072 - 1) * 512 + 100], 0xCD);
  // Sector 6144, the first of block 2, still carries its own number, so the fill did not spill
  // over.
  EXPECT_EQ(GetLe32(f.disk->bytes, 2 * 3072 * 512), 2u * 3072);
  EXPECT_EQ(WriteSectors(device, 1, 3072, data), SectorResult::ShortTransfer);
  EXPECT_EQ(GetLe32(f.disk->bytes, 2 * 3072 * 512), 2u * 3072);
  EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  // The count covers the whole test: closing after the writes leaves exactly one flush on the
  // disk.
  EXPECT_EQ(f.disk->flushes, 1);
}

TEST(ImageBlockFilterTest, UnderABlockTheDiskIsThatBlock) {
  FilterFixture f;
  f.disk->capacityAnswer = std::array<std::uint8_t, 8>{0x00, 0x00, 0x2F, 0xFF, 0x00, 0x00, 0x02, 0x00};
  f.disk->layoutBytesNeeded = 0;
  // Given in bytes, while the probe reports the length in sectors: 12288.
  f.disk->firstPartition = {0, 4 * 3072 * 512};
  ASSERT_EQ(f.filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 0, 4 * 3072}), 1);
  std::uint32_t bytesPerSector = 0, sectors = 0;
  // Starting from 99 shows that the probing really sets the start to 0.
  std::uint64_t start = 99, length = 0;
  ProbeDiskCapacity(kName, bytesPerSector, sectors, start, length);
  EXPECT_EQ(sectors, 4u * 3072);
  EXPECT_EQ(length, 4u * 3072);
  ASSERT_EQ(f.filter.SelectBlock(kName, 2), 1);
  ProbeDiskCapacity(kName, bytesPerSector, sectors, start, length);
  // The disk's own answers are unchanged since the first probe; the selected block alone shrinks
  // the size from 12288 to 3072.
  EXPECT_EQ(sectors, 3072u);
  EXPECT_EQ(bytesPerSector, 512u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 3072u);
}

TEST(ImageBlockFilterTest, DetachingGivesTheNameBackToTheDisk) {
  auto disk = NumberedDisk(4 * 3072);
  {
    // The name opens the plain disk before the filter takes it over. Declared ahead of the filter,
    // this registration also outlives it.
    testing::RegisteredMemoryDevice registration(kName, disk);
    ImageBlockFilter filter;
    ASSERT_TRUE(filter.Attach(kName, OpenerOf(disk)));
    ASSERT_TRUE(filter.ConfigureBlocks(kName, kBlockModeShown, {3072, 0, 4 * 3072}));
    ASSERT_TRUE(filter.SelectBlock(kName, 2));
    SectorDevice stillOpen = OpenSectorDevice(kName);
    EXPECT_EQ(Reached(stillOpen, 0), 6144u);
    ASSERT_TRUE(filter.Detach(kName));
    EXPECT_FALSE(filter.Detach(kName));
    // A device opened under the filter survives the detach and reads absolute sectors from then
    // on, no longer block 2.
    EXPECT_EQ(Reached(stillOpen, 0), 0u);
    EXPECT_EQ(filter.ProbeFilter(kName), 0);
    SectorDevice reopened = OpenSectorDevice(kName);
    EXPECT_EQ(Reached(reopened, 0), 0u);
  }
  {
    ImageBlockFilter filter;
    ASSERT_TRUE(filter.Attach(kName, OpenerOf(disk)));
    // Nothing else registers the name in this scope, so Attach did. The filter then goes out of
    // scope without a Detach, leaving its destructor to remove the name.
    EXPECT_TRUE(IsSectorDeviceRegistered(kName));
  }
  // A name that opened nothing before is gone again once the filter is.
  EXPECT_FALSE(IsSectorDeviceRegistered(kName));
}

}  // namespace
}  // namespace quorvex
