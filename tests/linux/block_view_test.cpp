// The block view against real loop devices: a loop device over a stamped image stands in
// for the stick, and the view is a loop device over that one.
#include "platform/linux/block_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/block_maker.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "filter/filter_service.h"
#include "platform/linux/host.h"
#include "platform/linux/linux_filter_service.h"
#include "tests/linux/loop_fixture.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::StampedSector;
using testing::TestLoopDevice;
using testing::WaitUntil;

constexpr std::uint64_t kStickSectors = 131072;  // 64 MiB: 42 blocks of 1.44M
// A 1.44M floppy has 2880 sectors, so a stride of 3072 leaves 192 unused sectors after each one.
// 131072 / 3072 is 42 with a remainder, which makes 41 the last block.
constexpr std::uint32_t kStride = 3072;
// The fields are the stride, the first sector and the end sector, which is exclusive: a block may
// finish exactly on it.
constexpr BlockLayout kLayout{kStride, 0, kStickSectors};
// The fixture's resolver knows this one name and maps it to the stick's node.
constexpr const char* kName = "physicaldrive9";

TEST(LinuxViewTagTest, RoundTripsAndRejectsNamesThatAreNotOurs) {
  // The tag is stored as the loop device's name, which is how a later run learns the layout. Its
  // numbers are the stride, first sector, end sector and mode.
  const ViewTag tag{3072, 2048, 133120, kBlockModeHidden};
  EXPECT_EQ(FormatViewTag(tag), "quorvex-view:3072:2048:133120:1");
  EXPECT_EQ(ParseViewTag(FormatViewTag(tag)), tag);
  // Four ten-digit numbers are the longest case: 13 characters of prefix, 40 digits and 3 colons
  // make 56.
  EXPECT_LT(FormatViewTag({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}).size(), kLoopNameCapacity);
  // Parsing is strict, since a loop device wrongly taken for a view could be changed or detached.
  // Wrong field counts, letters, a sign, a trailing space and a number above 32 bits are each
  // refused.
  for (const char* foreign : {"", "/tmp/disk.img", "quorvex-view:", "quorvex-view:1:2:3", "quorvex-view:1:2:3:4:5",
                              "quorvex-view:1:2:x:4", "quorvex-view:1:2:3:4 ", "quorvex-view:-1:2:3:4",
                              "quorvex-view:99999999999:0:0:0", "quorvex-test-stick"}) {
    EXPECT_FALSE(ParseViewTag(foreign)) << foreign;
  }
}

// The 1000-floppy layout's view names its most blocks in a fifth field of its own; a view
// of the 100-floppy layout keeps the four fields it always had.
TEST(LinuxViewTagTest, AThousandFloppyLayoutKeepsItsMostBlocksInTheTag) {
  // The end sector leaves room for 1024 blocks of 3200, so it is the limit of 1000 in the tag that
  // stops the count.
  const ViewTag tag{3200, 0, 3276800, kBlockModeShown, 1000};
  EXPECT_EQ(FormatViewTag(tag), "quorvex-view:3200:0:3276800:0:m1000");
  EXPECT_EQ(ParseViewTag(FormatViewTag(tag)), tag);
  // The usual limit is left out of the text, and a tag without the field is read back with that
  // limit.
  EXPECT_EQ(FormatViewTag({3072, 0, 131072, 0, kMaxFloppyBlocks}), "quorvex-view:3072:0:131072:0");
  // The fifth field adds 6 characters to the longest name, making 62.
  EXPECT_LT(FormatViewTag({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1000}).size(), kLoopNameCapacity);
  // The field needs a lower-case m, a number other than zero, nothing after it and all four
  // numbers before it.
  for (const char* foreign : {"quorvex-view:1:2:3:4:m", "quorvex-view:1:2:3:4:m0", "quorvex-view:1:2:3:4:m5:6",
                              "quorvex-view:1:2:3:4:M5", "quorvex-view:1:2:3:m5", "quorvex-view:1:2:3:4:max5"}) {
    EXPECT_FALSE(ParseViewTag(foreign)) << foreign;
  }
  // The disk is exactly 1000 blocks long, so block 999 ends on its last byte and a disk one byte
  // shorter refuses it.
  constexpr std::uint64_t kDisk = 1000ull * 3200 * kSectorSize;
  for (const std::uint32_t block : {1u, 417u, 999u}) {
    SCOPED_TRACE(block);
    const std::optional<ViewWindow> window = BlockWindow(tag, block, kDisk);
    ASSERT_TRUE(window);
    // Block 417 starts at 417 x 3200 x 512 = 683,212,800 bytes. The block is widened first so that
    // the product is formed in 64 bits.
    EXPECT_EQ(window->offsetBytes, std::uint64_t{block} * 3200 * kSectorSize);
    EXPECT_EQ(window->sizeLimitBytes, 3200u * kSectorSize);
    EXPECT_EQ(BlockOfWindow(tag, *window), block);
  }
  // The disk is doubled here so that its size cannot be the reason for the refusal.
  EXPECT_FALSE(BlockWindow(tag, 1000, kDisk * 2)) << "a layout of 1000 holds blocks 0 to 999";
  EXPECT_FALSE(BlockWindow(tag, 999, kDisk - 1)) << "past the disk";
  EXPECT_FALSE(BlockWindow({3200, 0, 3276800}, 417, kDisk)) << "a 100-floppy tag holds 100";
}

TEST(LinuxBlockWindowTest, WindowsFollowTheLayoutAndStopAtTheDisksEnd) {
  constexpr std::uint64_t kDisk = kStickSectors * kSectorSize;
  // Three limits apply: the layout's end, the disk's end and the number of blocks. With stride
  // 3072 from sector 0, block 41 ends at 129024 and fits, while block 42 would end at 132096, past
  // 131072. Starting at 2048, block 41 ends exactly at 131072 and is accepted.
  struct Case {
    ViewTag tag;
    std::uint32_t block;
    std::optional<std::uint64_t> firstSector;  // nothing: refused
  } const cases[] = {
      {{}, 0, 0},                               // block 0 needs no layout
      {{}, 3, std::nullopt},                    // the others do
      {{kStride, 0, kStickSectors}, 3, 3 * kStride},
      {{kStride, 0, kStickSectors}, 41, 41 * kStride},
      {{kStride, 0, kStickSectors}, 42, std::nullopt},   // past the end sector
      {{kStride, 0, 200000}, 42, std::nullopt},          // past the disk, which the kernel would cut short
      {{kStride, 2048, kStickSectors}, 41, 2048 + 41 * kStride},
      {{2048, 0, kStickSectors}, 63, 63 * 2048},
      {{2048, 0, kStickSectors}, 64, std::nullopt},
      {{2048, 0, 8192}, 4, std::nullopt},
      {{64, 0, kStickSectors}, 99, 99 * 64},
      {{64, 0, kStickSectors}, 100, std::nullopt},       // a layout holds 100 blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatViewTag(c.tag) + " block " + std::to_string(c.block));
    const std::optional<ViewWindow> window = BlockWindow(c.tag, c.block, kDisk);
    ASSERT_EQ(window.has_value(), c.firstSector.has_value());
    if (!window) continue;
    // Block 0 gives the whole-disk window whatever the layout's first sector is, so it is not the
    // first stride of the disk.
    if (c.block == 0) {
      EXPECT_EQ(*window, kWholeDiskWindow);
    } else {
      EXPECT_EQ(window->offsetBytes, *c.firstSector * kSectorSize);
      EXPECT_EQ(window->sizeLimitBytes, std::uint64_t{c.tag.stride} * kSectorSize);
    }
    // The way back from window to block matters because the current block is not in the tag: it
    // has to be worked out from the window.
    EXPECT_EQ(BlockOfWindow(c.tag, *window), c.block);
  }
  // Windows the layout did not make are no block of it.
  const ViewTag tag{kStride, 2048, kStickSectors};
  // One sector off the grid is no block, even with the right size.
  EXPECT_FALSE(BlockOfWindow(tag, {2048 * kSectorSize + 512, kStride * kSectorSize}));
  // This is where block 1 starts, but the size is a floppy's 2880 sectors and not the stride, so
  // offset and size both have to match.
  EXPECT_FALSE(BlockOfWindow(tag, {(2048 + kStride) * kSectorSize, 2880 * kSectorSize}));
  EXPECT_FALSE(BlockOfWindow(tag, {2048 * kSectorSize, kStride * kSectorSize})) << "block 0 is the whole disk";
  // An empty tag has no stride to divide by, so a window that is not the whole disk has no number.
  EXPECT_FALSE(BlockOfWindow({}, {kStride * kSectorSize, kStride * kSectorSize}));
}

class LinuxBlockViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_LOOP_DEVICES();
    InitialiseLinuxHost({.traceToStandardError = true});
    const auto image = scratch_.File("stick.img");
    // The stamp depends on the sector number, so comparing with StampedSector(n) tells which
    // sector of the stick a read really reached.
    testing::WriteStampedImage(image, kStickSectors);
    std::string why;
    stick_ = TestLoopDevice::Attach(image, why);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use stick_
    // without checking it.
    ASSERT_TRUE(stick_) << why;
    // The lambda keeps its own copy of the node path, and an unknown name gets no answer from it.
    view_ = std::make_unique<LinuxBlockView>([node = stick_->Node()](std::string_view name) -> std::optional<std::string> {
      if (name == kName) return node;
      return std::nullopt;
    });
  }

  ViewedDisk Disk() const { return *IdentifyDisk(stick_->Node()); }

  // Switches the view on and gives it a layout, in that order, as the layout is stored on the
  // view. The status is a snapshot: its number and node go on naming this view, but its window and
  // tag are those before a block is selected.
  BlockViewStatus AttachedView(const BlockLayout& layout = kLayout) {
    EXPECT_EQ(view_->Attach(kName), kFilterChangeDone);
    EXPECT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, layout), 1);
    const auto status = view_->Status(kName);
    if (!status) ADD_FAILURE() << "no view after switching on";
    // An empty status stands in when there is no view, so the failure is reported without reading
    // an empty optional.
    return status.value_or(BlockViewStatus{});
  }

  // Sector `sector` read through the disk's name, that is through the view.
  std::optional<std::array<std::uint8_t, 512>> ReadByName(std::uint32_t sector, SectorResult expected = SectorResult::Ok) {
    // The device is opened afresh for each read and closed on return. It thus meets the window as
    // it now is, and does not remain as an opener that would block the next selection.
    SectorDevice device = OpenSectorDevice(kName);
    if (!device) {
      ADD_FAILURE() << kName << " does not open: " << SystemErrorText(LastSystemError());
      return std::nullopt;
    }
    std::array<std::uint8_t, 512> bytes{};
    EXPECT_EQ(ReadSectors(device, 1, sector, bytes), expected) << "sector " << sector;
    return bytes;
  }

  // Members are destroyed in reverse order: the view goes first, then the stick it lies over, then
  // the directory with the stick's image.
  testing::ScratchDirectory scratch_;
  std::unique_ptr<TestLoopDevice> stick_;
  std::unique_ptr<LinuxBlockView> view_;  // goes before the stick
};

TEST_F(LinuxBlockViewTest, SwitchingOnAndOffAnswersTheServiceCodes) {
  // Without a view the answers are 0 for both calls, so block 0 does not by itself show that a
  // view exists.
  EXPECT_EQ(view_->ProbeFilter(kName), 0);
  EXPECT_EQ(view_->QueryCurrentBlock(kName), 0u);
  ASSERT_EQ(view_->Attach(kName), kFilterChangeDone);
  EXPECT_EQ(view_->ProbeFilter(kName), 1);
  const auto status = view_->Status(kName);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->window, kWholeDiskWindow);
  // A new view has an empty tag and shows the whole disk until a layout is configured.
  EXPECT_EQ(status->tag, ViewTag{});
  EXPECT_FALSE(status->detaching);

  // The kernel holds the view: another run (another object, by path) finds it.
  EXPECT_EQ(LinuxBlockView().ProbeFilter(stick_->Node()), 1);
  // Switching on a disk that has a view succeeds and keeps that view; a second one would leave two
  // windows over one stick.
  EXPECT_EQ(view_->Attach(kName), kFilterChangeDone);
  EXPECT_EQ(view_->Views(kName).size(), 1u) << "switching on twice makes one view";

  ASSERT_EQ(view_->Detach(kName), kFilterChangeDone);
  EXPECT_FALSE(testing::LoopAttached(status->number)) << "detached at once when nothing holds it";
  EXPECT_EQ(view_->ProbeFilter(kName), 0);
  EXPECT_EQ(view_->Detach(kName), kFilterChangeDone) << "nothing left to detach";

  // One name is unknown to the resolver and the other is a path that does not exist; both end in
  // the same code.
  for (const char* absent : {"physicaldrive77", "/dev/quorvex-no-such-disk"}) {
    EXPECT_EQ(view_->Attach(absent), kFilterNoSuchDisk) << absent;
    EXPECT_EQ(view_->Detach(absent), kFilterNoSuchDisk) << absent;
    EXPECT_EQ(view_->ProbeFilter(absent), 0) << absent;
  }
}

TEST_F(LinuxBlockViewTest, SelectedBlockShowsTheStickAtTheBlocksRealPosition) {
  const BlockViewStatus status = AttachedView();
  for (const std::uint32_t block : {0u, 3u, 41u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    ASSERT_EQ(view_->SelectBlock(kName, block), 1);
    EXPECT_EQ(view_->QueryCurrentBlock(kName), block);
    // A new object without a resolver is asked by node path, so the number cannot come from
    // something view_ remembers.
    EXPECT_EQ(LinuxBlockView().QueryCurrentBlock(stick_->Node()), block) << "read back from the kernel";

    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorCount = 0;
    // The starting values are ones that are not expected back, so a probe that fills in nothing is
    // noticed.
    std::uint64_t start = 1;
    std::uint64_t length = 0;
    ProbeDiskCapacity(kName, bytesPerSector, sectorCount, start, length);
    if (block == 0) {
      // Absolute sectors: every block at B + i x stride.
      for (const std::uint32_t i : {0u, 3u, 41u}) EXPECT_EQ(ReadByName(i * kStride), StampedSector(i * kStride));
      EXPECT_EQ(ReadByName(kStickSectors - 1), StampedSector(kStickSectors - 1));
      EXPECT_EQ(sectorCount, kStickSectors);
      EXPECT_EQ(length, kStickSectors) << "the stick's own first partition: the whole disk";
    } else {
      // For block 41 the view's sector 0 is the stick's 125952 and its sector 3071 is 129023.
      // Sector 3072 is outside the window although the stick goes on.
      const std::uint64_t first = std::uint64_t{block} * kStride;
      EXPECT_EQ(ReadByName(0), StampedSector(first));
      EXPECT_EQ(ReadByName(kStride - 1), StampedSector(first + kStride - 1));
      ReadByName(kStride, SectorResult::ShortTransfer);  // nothing past the block
      EXPECT_EQ(sectorCount, kStride);
      EXPECT_EQ(start, 0u);
      EXPECT_EQ(length, kStride) << "under a block the disk is that block";
    }
  }
  EXPECT_EQ(view_->Status(kName)->number, status.number) << "a selection moves the window, it makes no new view";
}

TEST_F(LinuxBlockViewTest, BlocksOutsideTheLayoutOrTheDiskAreRefusedAndChangeNothing) {
  // The view is attached without AttachedView so that it has no layout yet: block 0 is then the
  // one selection possible.
  ASSERT_EQ(view_->Attach(kName), kFilterChangeDone);
  EXPECT_EQ(view_->SelectBlock(kName, 3), 0) << "no layout yet";
  EXPECT_EQ(view_->SelectBlock(kName, 0), 1);
  struct Case {
    BlockLayout layout;
    std::uint32_t block;
    bool accepted;
  } const cases[] = {
      {kLayout, 41, true},
      {kLayout, 42, false},
      {kLayout, 100, false},
      {{kStride, 0, 200000}, 42, false},  // the layout reaches past the stick
      {{kStride, 2048, kStickSectors}, 41, true},
      {{2048, 0, 8192}, 4, false},
      {{2048, 0, 8192}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stride " + std::to_string(c.layout.stride) + " first " + std::to_string(c.layout.firstSector) +
                 " block " + std::to_string(c.block));
    // Each case starts from block 0. The new layout then has no other block to carry over, and a
    // refusal can be seen to leave the view at 0.
    ASSERT_EQ(view_->SelectBlock(kName, 0), 1);
    // Even the layout reaching to sector 200000 is accepted here; the disk's end is tested when a
    // block is selected.
    ASSERT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, c.layout), 1);
    EXPECT_EQ(view_->SelectBlock(kName, c.block), c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(ReadByName(0), StampedSector(c.layout.firstSector + std::uint64_t{c.block} * c.layout.stride));
    } else {
      EXPECT_EQ(LastSystemError(), EINVAL);
      EXPECT_EQ(view_->QueryCurrentBlock(kName), 0u);
      EXPECT_EQ(view_->Status(kName)->window, kWholeDiskWindow);
    }
  }
  EXPECT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, {0, 0, kStickSectors}), 0) << "no stride";
  // First and end sector are equal, so there is no room for a block.
  EXPECT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, {kStride, 5000, 5000}), 0) << "empty layout";
}

TEST_F(LinuxBlockViewTest, ANewLayoutKeepsTheCurrentBlockNumber) {
  AttachedView();
  ASSERT_EQ(view_->SelectBlock(kName, 5), 1);
  // The number is kept and the window moves: block 5 goes from sector 15360 to 10240.
  ASSERT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, {2048, 0, kStickSectors}), 1);
  EXPECT_EQ(view_->QueryCurrentBlock(kName), 5u);
  EXPECT_EQ(ReadByName(0), StampedSector(5 * 2048));
  // A layout that no longer holds the block goes back to block 0.
  ASSERT_EQ(view_->ConfigureBlocks(kName, kBlockModeHidden, {2048, 0, 4 * 2048}), 1);
  // The layout now holds blocks 0 to 3, so block 5 has no place in it.
  EXPECT_EQ(view_->QueryCurrentBlock(kName), 0u);
  // The new layout and mode are stored although the block fell back to 0.
  EXPECT_EQ(view_->Status(kName)->tag, (ViewTag{2048, 0, 4 * 2048, kBlockModeHidden}));
}

TEST_F(LinuxBlockViewTest, FormattingTheCurrentBlockWritesItAtItsRealPosition) {
  AttachedView();
  ASSERT_EQ(view_->SelectBlock(kName, 5), 1);
  BlockJobSettings settings;
  settings.floppyType = FloppyType::Size1440K;
  settings.identifier = "BLOCK5";
  // The count is passed as a variable because the job also reports through it how many blocks it
  // made.
  std::uint32_t count = 1;
  ASSERT_EQ(MakeFloppyBlocks(*view_, kName, 0, 5, count, 0, settings, {}), 1);

  const std::uint64_t first = 5 * kStride;
  // Reading through the stick and not the view gives the sector's real position, which a misplaced
  // window would otherwise hide.
  const auto boot = stick_->ReadSector(first);
  EXPECT_EQ(ClassifyBootSector(boot), Fat12);
  const auto root = stick_->ReadSector(first + 19);  // 1.44M: boot sector and two 9-sector FATs before it
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root.data()), 6), "BLOCK5");
  EXPECT_EQ(root[11], 0x08) << "the volume-label entry";
  // Around the floppy the stick keeps what it had.
  for (const std::uint64_t kept : {std::uint64_t{0}, first - 1, first + 2880, first + kStride}) {
    // These are the stick's first sector, the last before the block (15359), the first after the
    // floppy's 2880 sectors (18240) and the start of block 6 (18432).
    EXPECT_EQ(stick_->ReadSector(kept), StampedSector(kept)) << "sector " << kept;
  }
}

TEST_F(LinuxBlockViewTest, MakingAllBlocksReachesThemWhileTheJobHoldsTheView) {
  AttachedView();
  // Block 3 lies just outside the job's blocks 0 to 2, so the selection it restores differs from
  // those it writes.
  ASSERT_EQ(view_->SelectBlock(kName, 3), 1);
  // The job opens the disk first, then selects block 0: its own open window must follow.
  BlockJobSettings settings;
  settings.floppyType = FloppyType::Size1440K;
  std::uint32_t count = 3;
  ASSERT_EQ(MakeFloppyBlocks(*view_, kName, 0, 0, count, 1, settings, {}), 1);
  EXPECT_EQ(count, 3u);
  for (std::uint32_t block = 0; block < 3; ++block) {
    const auto root = stick_->ReadSector(block * kStride + 19);
    EXPECT_EQ(ClassifyBootSector(stick_->ReadSector(block * kStride)), Fat12) << "block " << block;
    // No identifier was set, so the labels are made from the block number, FLPPY0 to FLPPY2, and
    // also show that the blocks were not written in each other's place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root.data()), 6), "FLPPY" + std::to_string(block));
  }
  EXPECT_EQ(stick_->ReadSector(3 * kStride), StampedSector(3 * kStride)) << "block 3 was not written";
  EXPECT_EQ(view_->QueryCurrentBlock(kName), 3u) << "the job selects the block it found again";
}

TEST_F(LinuxBlockViewTest, AWindowHeldByAnotherOpenerIsNeverMoved) {
  const BlockViewStatus status = AttachedView();
  ASSERT_EQ(view_->SelectBlock(kName, 3), 1);
  // O_EXCL claims the view's node as a mounted file system or another program would.
  UniqueFd hold(::open(status.node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
  ASSERT_TRUE(hold) << std::strerror(errno);

  EXPECT_EQ(view_->SelectBlock(kName, 4), 0);
  EXPECT_EQ(LastSystemError(), EBUSY);
  EXPECT_EQ(view_->SelectBlock(kName, 0), 0);
  // Block 3 would go from sector 9216 to 6144 under the holder, whose reads and writes would then
  // reach other data.
  EXPECT_EQ(view_->ConfigureBlocks(kName, kBlockModeShown, {2048, 0, kStickSectors}), 0)
      << "a new stride would move block 3's window";
  EXPECT_EQ(view_->QueryCurrentBlock(kName), 3u);
  // A refused change leaves the tag alone too; a new stride beside the old window would make the
  // block number wrong.
  EXPECT_EQ(view_->Status(kName)->tag.stride, kStride);

  EXPECT_EQ(view_->SelectBlock(kName, 3), 1) << "the block already shown needs no move";
  EXPECT_EQ(view_->ConfigureBlocks(kName, kBlockModeHidden, kLayout), 1) << "the same window, a new mode";
  EXPECT_EQ(view_->Status(kName)->tag.mode, kBlockModeHidden);
  EXPECT_FALSE(OpenSectorDevice(kName)) << "the name does not open a held window";
  EXPECT_EQ(LastSystemError(), EBUSY);

  // Closing the descriptor ends the claim, and the move that was just refused goes through.
  hold.Reset();
  EXPECT_EQ(view_->SelectBlock(kName, 4), 1);
}

TEST_F(LinuxBlockViewTest, DetachWhileHeldTakesEffectOnceReleased) {
  const BlockViewStatus status = AttachedView();
  ASSERT_EQ(view_->SelectBlock(kName, 3), 1);
  UniqueFd hold(::open(status.node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
  ASSERT_TRUE(hold);

  // The detach is accepted but waits for the holder, which the caller learns from the separate
  // code.
  EXPECT_EQ(view_->Detach(kName), kFilterChangeLater);
  // A view that is on its way out no longer counts as switched on, although its loop device exists
  // and Views still lists it.
  EXPECT_EQ(view_->ProbeFilter(kName), 0);
  ASSERT_TRUE(testing::LoopAttached(status.number)) << "still there while held";
  EXPECT_TRUE(view_->Views(kName).at(0).detaching);
  EXPECT_FALSE(OpenSectorDevice(kName)) << "no raw writes under a window that is still there";
  EXPECT_EQ(LastSystemError(), EBUSY);

  hold.Reset();
  // The last close and the removal of the loop device need not be seen at the same instant, so the
  // test polls.
  EXPECT_TRUE(WaitUntil([&] { return !testing::LoopAttached(status.number); })) << "gone once released";
  // With the view gone, sector numbers are the stick's own again, so block 3 is found at 9216 and
  // not at 0.
  EXPECT_EQ(ReadByName(3 * kStride), StampedSector(3 * kStride)) << "the name opens the stick itself again";
}

TEST_F(LinuxBlockViewTest, SwitchingOnAgainCancelsADetachThatWaits) {
  const BlockViewStatus status = AttachedView();
  ASSERT_EQ(view_->SelectBlock(kName, 3), 1);
  UniqueFd hold(::open(status.node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
  ASSERT_TRUE(hold);
  ASSERT_EQ(view_->Detach(kName), kFilterChangeLater);
  // The waiting detach is called off on the same loop device, which keeps its number and its
  // selected block.
  EXPECT_EQ(view_->Attach(kName), kFilterChangeDone);
  EXPECT_EQ(view_->Status(kName)->number, status.number);
  EXPECT_EQ(view_->QueryCurrentBlock(kName), 3u);
  hold.Reset();
  // The wait is expected to run out, so a passing test spends the full 300 milliseconds here.
  EXPECT_FALSE(WaitUntil([&] { return !testing::LoopAttached(status.number); }, std::chrono::milliseconds(300)))
      << "the view stays once released";
  EXPECT_EQ(view_->ProbeFilter(kName), 1);
}

TEST_F(LinuxBlockViewTest, RestartMakesBufferedDiskWritesVisibleThroughTheView) {
  const BlockViewStatus status = AttachedView();
  ASSERT_EQ(view_->SelectBlock(kName, 3), 1);
  // This descriptor stays open across the restart and claims nothing, so it shows what a program
  // already reading the view gets.
  const UniqueFd window(::open(status.node.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(window);
  std::array<std::uint8_t, 512> seen{};
  // The first read brings the sector into the page cache of the view's device.
  ASSERT_EQ(::pread(window.Get(), seen.data(), seen.size(), 0), 512);
  ASSERT_EQ(seen, StampedSector(3 * kStride));

  std::array<std::uint8_t, 512> fresh{};
  fresh.fill(0xA5);
  {
    const UniqueFd disk(::open(stick_->Node().c_str(), O_RDWR | O_CLOEXEC));
    // The stick's device has a page cache of its own, so this write at byte 4,718,592 does not
    // update what the view has cached.
    ASSERT_EQ(::pwrite(disk.Get(), fresh.data(), fresh.size(), 3 * kStride * 512), 512);  // buffered, not flushed
  }
  ASSERT_EQ(::pread(window.Get(), seen.data(), seen.size(), 0), 512);
  // Whether the old data is still cached is up to the kernel, so it is printed and not asserted.
  if (seen != fresh) std::cout << "before the restart the window still shows what it cached\n";

  LinuxFilterService service(*view_);
  EXPECT_EQ(service.RestartDevice(kName), 1);
  // The descriptor and offset are the same as before, and after the restart the new data has to be
  // there.
  ASSERT_EQ(::pread(window.Get(), seen.data(), seen.size(), 0), 512);
  EXPECT_EQ(seen, fresh);
}

}  // namespace
}  // namespace quorvex
