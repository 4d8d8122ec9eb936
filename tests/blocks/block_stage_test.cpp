// Staged block writes: a block laid out in memory and put down in one write must leave the
// same bytes and the same result as the floppy writers writing straight to the disk.
#include "blocks/block_stage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "fat12/bootable_floppy.h"
#include "tests/blocks/block_fakes.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::MemoryBackend;
using testing::MemoryDisk;

constexpr std::uint8_t kMarker = 0x5A;

// Counts the gathered writes the platform gets: one is one positioned system call.
class CountingBackend : public MemoryBackend {
 public:
  CountingBackend(std::shared_ptr<MemoryDisk> disk, int& gathered)
      : MemoryBackend(std::move(disk)), gathered_(gathered) {}
  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) override {
    ++gathered_;
    return MemoryBackend::WriteGathered(pieces, moved);
  }

 private:
  int& gathered_;
};

SectorDevice MemoryDevice(std::shared_ptr<MemoryDisk> disk) {
  return SectorDevice(std::make_unique<MemoryBackend>(std::move(disk)), "memory");
}

TEST(StagedFloppyBlockTest, LeavesTheBytesAndResultOfAStraightWrite) {
  testing::ScratchDirectory scratch;
  const std::filesystem::path folder = scratch.File("SysFile");
  std::filesystem::create_directory(folder);
  for (const char* name : {"OS7A", "OS7B", "OS7C"}) {
    testing::WriteWholeFile(folder / name, std::vector<std::uint8_t>(3000, 0x90));
  }
  const ScopedSystemFileFolder systemFileFolder(folder);
  struct Case {
    const char* name;
    FloppyType type;
    const char* identifier;
    BootChoice boot;
    std::uint32_t diskSectors;  // the disk ends here; the block starts at sector 40
    BlockWrite result;
  };
  const Case cases[] = {
      {"720K", FloppyType::Size720K, "FLPPY0", {}, 4000, BlockWrite::Written},
      {"1.2M without an identifier", FloppyType::Size1200K, "", {}, 4000, BlockWrite::Written},
      {"1.44M", FloppyType::Size1440K, "DATA", {}, 4000, BlockWrite::Written},
      {"1.44M bootable", FloppyType::Size1440K, "BOOT", {true, DosVersion::Dos71}, 4000, BlockWrite::Written},
      {"bootable without a version", FloppyType::Size1440K, "BOOT", {true, std::nullopt}, 4000, BlockWrite::NotWritten},
      {"the data fill cut by the disk's end", FloppyType::Size1440K, "DATA", {}, 40 + 2000, BlockWrite::Written},
      {"the root directory cut", FloppyType::Size1440K, "DATA", {}, 40 + 25, BlockWrite::Failed},
      {"a FAT cut", FloppyType::Size1440K, "DATA", {}, 40 + 5, BlockWrite::Failed},
      {"the system files cut", FloppyType::Size1440K, "BOOT", {true, DosVersion::Dos71}, 40 + 36, BlockWrite::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto straightDisk = std::make_shared<MemoryDisk>(std::size_t{c.diskSectors} * 512, kMarker);
    auto stagedDisk = std::make_shared<MemoryDisk>(std::size_t{c.diskSectors} * 512, kMarker);
    SectorDevice straight = MemoryDevice(straightDisk);
    SectorDevice staged = MemoryDevice(stagedDisk);
    const Clock clock = FixedClock(testing::kJobTime);
    EXPECT_EQ(WriteFloppyBlock(straight, 40, c.type, c.identifier, c.boot, clock), c.result) << "written straight";
    EXPECT_EQ(WriteStagedFloppyBlock(staged, 40, c.type, c.identifier, c.boot, clock), c.result) << "staged";
    // What a failed block leaves behind is not part of the promise; a made one is.
    if (c.result != BlockWrite::Failed) {
      EXPECT_TRUE(stagedDisk->bytes == straightDisk->bytes);
    }
  }
}

// Reads through the stage see what was staged over what the disk holds.
TEST(BlockStageTest, ReadsSeeStagedSectorsOverTheDisk) {
  auto disk = std::make_shared<MemoryDisk>(64 * 512, kMarker);
  SectorDevice lower = MemoryDevice(disk);
  BlockStage stage;
  stage.Begin(lower, 8, 16);
  SectorDevice device = stage.Device();
  const std::vector<std::uint8_t> written(512, 0x11);
  ASSERT_EQ(WriteSectors(device, 1, 9, written), SectorResult::Ok);
  ASSERT_EQ(FillSectors(device, 10, 2, 0x22), SectorResult::Ok);
  EXPECT_NE(WriteSectors(device, 1, 7, written), SectorResult::Ok) << "before the window";
  EXPECT_NE(WriteSectors(device, 1, 24, written), SectorResult::Ok) << "past the window";
  std::vector<std::uint8_t> read(5 * 512);
  ASSERT_EQ(ReadSectors(device, 5, 8, read), SectorResult::Ok);
  const std::uint8_t expected[] = {kMarker, 0x11, 0x22, 0x22, kMarker};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(read[i * 512 + 7], expected[i]) << "sector " << 8 + i;
  EXPECT_TRUE(disk->writes.empty()) << "nothing reaches the disk before the commit";
  EXPECT_TRUE(stage.Commit());
  EXPECT_EQ(disk->bytes[9 * 512], 0x11);
  EXPECT_EQ(disk->bytes[11 * 512 + 511], 0x22);
  EXPECT_EQ(disk->bytes[12 * 512], kMarker);
}

// A made block is one positioned write of all but its boot sector; the boot sectors follow,
// all of them behind one flush, and the close flushes once more. Before any body, boot
// sectors where the blocks go are zeroed behind a flush of their own (none on this disk).
TEST(MakeFloppyBlocksTest, EachPlainBlockIsOneWriteThenItsBootSector) {
  auto disk = std::make_shared<MemoryDisk>(3 * 3072 * 512, kMarker);
  int gathered = 0;
  RegisterSectorDevice("countingdisk", SectorDeviceOpener([disk, &gathered]() -> std::unique_ptr<SectorBackend> {
                         return std::make_unique<CountingBackend>(disk, gathered);
                       }));
  NoBlockFilter filter;
  std::uint32_t count = 3;
  const int made = MakeFloppyBlocks(filter, "countingdisk", 0, 0, count, 1, {FloppyType::Size1440K, "", {}}, {},
                                    FixedClock(testing::kJobTime));
  UnregisterSectorDevice("countingdisk");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(gathered, 3);
  EXPECT_EQ(disk->flushes, 2) << "after the bodies and at the close; a fresh disk has no boot sectors to zero";
}

}  // namespace
}  // namespace quorvex
