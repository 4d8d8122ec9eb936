// The enhanced page's whole flow on a disk image through the image block filter: make,
// scan, select, rename and format the current block, with the bytes checked at their real
// positions and every block checked by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_identifier.h"
#include "blocks/block_jobs.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "filter/image_block_filter.h"
#include "platform/image/image_backend.h"
#include "tests/blocks/block_fakes.h"
#include "tests/blocks/block_oracles.h"

namespace quorvex {
namespace {

using testing::FakeBlockView;
using testing::kDiskName;

// Runs the make, scan, select, rename and format steps on a sparse image file, once per floppy
// type, and checks both the fake page and the bytes in the file. The image filter redirects the
// device to the current block, so a job that works at sector 0 must land at block times stride in
// the file. SetUp creates the image, attaches it to the filter, fills in the page and then sends
// the layout, in that order. Jobs run on an inline runner, so their results can be checked as soon
// as a Start call returns.
struct TypeCase {
  const char* name;
  FloppyType type;
  // Clusters the checker should count. On 1.44M the root starts at sector 19 and takes 14 sectors,
  // which leaves 2880 - 33 = 2847 clusters of one sector.
  std::uint32_t clusters;
};

class EnhancedPageFlowTest : public ::testing::TestWithParam<TypeCase> {
 protected:
  void SetUp() override {
    image_ = scratch_.File("stick.img").string();
    // The size is in bytes and computed in 64 bits: 12 strides of 3072 sectors give 18,874,368 for
    // 1.44M.
    ASSERT_EQ(CreateSparseImage(image_, std::uint64_t{kStrides} * Stride() * 512), 0);
    // The path is copied into the opener, so the filter can call it later without depending on the
    // fixture's string.
    ASSERT_TRUE(filter_.Attach(kDiskName, [path = image_] { return OpenImageBackend(path); }));
    view_.disk = testing::ServedDisk(std::uint64_t{kStrides} * Stride());
    view_.floppyType = GetParam().type;
    jobs_.workers.SetRunner(&inlineJobs_);
    // The page sends the layout when it is shown.
    ASSERT_EQ(ConfigureBlocksForDisk(filter_, *view_.disk, kBlockModeShown, GetParam().type), LayoutSent::Taken);
  }

  std::uint32_t Stride() const { return BlockStride(GetParam().type); }
  // Taking the value without a check is fine for the three types tested; with no floppy type the
  // result would be empty.
  std::uint32_t RootOffset() const { return *IdentifierSector(0, GetParam().type); }

  // Reads the file directly and not through the filter, so sector numbers here are absolute
  // whatever block is current.
  std::vector<std::uint8_t> ImageSector(std::uint64_t sector) const {
    return testing::ReadFileSectors(image_, sector);
  }
  // For block 3 of the 1.44M type this reads sector 3 x 3072 + 19 = 9235.
  std::string LabelOfBlock(std::uint32_t block) const {
    return LabelEntryText(ImageSector(std::uint64_t{block} * Stride() + RootOffset()));
  }

  static constexpr std::uint32_t kStrides = 12;
  testing::ScratchDirectory scratch_;
  std::string image_;
  ImageBlockFilter filter_;
  FakeBlockView view_;
  // Keeps references to the view and the filter, so it is declared after both. No restart action
  // is given; the test does the rescan itself.
  BlockContext context_{view_, filter_, {}, FixedClock(testing::kJobTime)};
  // Declared before the jobs object that points to it, so it is destroyed after that object.
  InlineJobRunner inlineJobs_;
  BlockJobs jobs_;
};

TEST_P(EnhancedPageFlowTest, MakeSelectRenameFormatLandInBlock3) {
  const std::uint32_t stride = Stride();

  view_.blockCount = 10;
  // One answer is enough: it confirms the job, and the closing report has no choice to make.
  view_.answers = {MessageAnswer::Ok};
  StartMakeJob(context_, jobs_);
  ASSERT_EQ(view_.messages.back().text, "Format usb disk success");
  std::vector<std::string> made;
  for (int i = 0; i < 10; ++i) made.push_back("FLPPY" + std::to_string(i));
  // The list ends with one entry for the first unformatted block. The image has room for blocks 10
  // and 11, but 11 is not listed.
  made.push_back("No.10:Unformatted");
  EXPECT_EQ(view_.entries, made);
  EXPECT_EQ(filter_.QueryCurrentBlock(kDiskName), 0u);

  // Moves only the fake list's selection; the filter changes block in SelectFloppyBlock.
  view_.SelectBlockEntry(3);
  ASSERT_TRUE(SelectFloppyBlock(context_));
  EXPECT_EQ(filter_.QueryCurrentBlock(kDiskName), 3u);
  EXPECT_EQ(view_.identifier, "FLPPY3");

  // Renamed through the first root sector of the filtered device.
  view_.identifier = "DATA";
  ASSERT_EQ(ChangeBlockIdentifier(context_, kDiskName, 0), 1);
  // Four letters, a zero at byte 4 and blanks up to byte 7 form the new name; bytes 8 to 10 are as
  // the floppy writer left them.
  const std::vector<std::uint8_t> root3 = ImageSector(3ull * stride + RootOffset());
  EXPECT_EQ(std::vector<std::uint8_t>(root3.begin(), root3.begin() + 11),
            (std::vector<std::uint8_t>{0x44, 0x41, 0x54, 0x41, 0x00, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00}));
  // The rename was addressed at sector 0, so an unfiltered write would have changed this label
  // instead.
  EXPECT_EQ(LabelOfBlock(0), "FLPPY0");

  // The device arrival after the restart rescans; the filter is still at block 3.
  std::uint32_t valid = 0;
  ScanFloppyBlocks(context_, kDiskName, 0, kStrides * stride, valid);
  // Counts the formatted blocks only, not the unformatted entry at the end of the list.
  EXPECT_EQ(valid, 10u);
  EXPECT_EQ(view_.entries[3], "DATA");
  EXPECT_EQ(view_.selectedEntry, 3);
  EXPECT_EQ(view_.identifier, "DATA");

  // Formatting the current block writes at sector 0 of the filtered device: block 3.
  view_.identifier = "FRESH";
  view_.answers = {MessageAnswer::Ok};
  StartFormatJob(context_, jobs_);
  ASSERT_EQ(view_.messages.back().text, "Format usb disk success");
  // Checked at the absolute position, sector 9216 for 1.44M, to prove that the format went through
  // the filter.
  EXPECT_TRUE(IsValidBlockBootSector(ImageSector(3ull * stride), GetParam().type));
  EXPECT_EQ(LabelOfBlock(3), "FRESH");
  EXPECT_EQ(LabelOfBlock(0), "FLPPY0");
  // The blocks on either side keep their labels, so the format did not spill out of its own
  // stride.
  EXPECT_EQ(LabelOfBlock(2), "FLPPY2");
  EXPECT_EQ(LabelOfBlock(4), "FLPPY4");
  // After the job the disk shows block 0.
  EXPECT_EQ(view_.entries[3], "FRESH");
  EXPECT_EQ(view_.selectedEntry, 0);
  EXPECT_EQ(view_.currentBlock, 0u);
  EXPECT_EQ(filter_.QueryCurrentBlock(kDiskName), 0u);
}

TEST_P(EnhancedPageFlowTest, EveryBlockMadeOrFormattedPassesTheCheckers) {
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  QUORVEX_REQUIRE_TOOL("mdir");
  const std::uint32_t stride = Stride();
  view_.blockCount = 4;
  view_.answers = {MessageAnswer::Ok};
  StartMakeJob(context_, jobs_);
  // Block 2 has made blocks on both sides, so damage to a neighbour would show up in the checks
  // below.
  view_.SelectBlockEntry(2);
  ASSERT_TRUE(SelectFloppyBlock(context_));
  view_.identifier = "REDONE";
  view_.answers = {MessageAnswer::Ok};
  StartFormatJob(context_, jobs_);

  const std::uint32_t floppySectors = FloppySectorsOfType(GetParam().type);
  for (std::uint32_t block = 0; block < 4; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const std::string label = block == 2 ? "REDONE" : "FLPPY" + std::to_string(block);
    const std::string cut = scratch_.File("block" + std::to_string(block) + ".img").string();
    // The cut has the floppy's length, not the stride's: 2880 sectors out of 3072 for 1.44M. The
    // checker then sees an image of exactly the size the boot sector describes.
    testing::CutBlock(image_, std::uint64_t{block} * stride, floppySectors, cut);
    EXPECT_EQ(testing::FsckFindings(cut, GetParam().clusters), "");
    // mdir reads the block in place at its offset in the whole image, so this also checks the
    // position and not just the content.
    const testing::CommandOutput mdir = testing::MdirAt(image_, std::uint64_t{block} * stride);
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    // The line end belongs to the search text, so a longer label that merely starts with the
    // expected one does not pass.
    EXPECT_NE(mdir.output.find(" Volume in drive : is " + label + "\n"), std::string::npos) << mdir.output;
    EXPECT_NE(mdir.output.find("No files"), std::string::npos) << mdir.output;
  }
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Types, EnhancedPageFlowTest,
                         ::testing::Values(TypeCase{"Type720K", FloppyType::Size720K, 713},
                                           TypeCase{"Type1200K", FloppyType::Size1200K, 1185},
                                           TypeCase{"Type1440K", FloppyType::Size1440K, 2847}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
