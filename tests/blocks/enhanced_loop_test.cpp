// The enhanced page over a loop device standing in for a USB stick, through the Linux
// block view and filter service: the service switched on, blocks made, stepped to, renamed
// and formatted through the view's window, then switched off; the bytes read back from the
// stick itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "blocks/enhanced_page.h"
#include "disk/sector_device.h"
#include "filter/routed_filter.h"
#include "platform/image/image_backend.h"
#include "platform/linux/block_backend.h"
#include "platform/linux/block_view.h"
#include "platform/linux/host.h"
#include "platform/linux/linux_filter_service.h"
#include "tests/blocks/enhanced_fakes.h"
#include "tests/linux/loop_fixture.h"

namespace quorvex {
namespace {

constexpr std::uint32_t kStride = kStrideLarge;
constexpr std::uint32_t kStrides = 12;
constexpr const char* kName = "physicaldrive9";

// Reads the first 11 bytes of a block's root directory, the name field of its label entry, from
// the stick and not through the view's window. A 1.44M floppy has one boot sector and two FATs of
// 9 sectors, so its root starts at 1 + 2 x 9 = 19; block 3 gives sector 3 x 3072 + 19 = 9235.
std::vector<std::uint8_t> NameBytes(const testing::TestLoopDevice& stick, std::uint32_t block) {
  const auto root = stick.ReadSector(std::uint64_t{block} * kStride + 19);
  return {root.begin(), root.begin() + 11};
}

TEST(EnhancedPageLoopTest, AStickServedByTheBlockViewIsMadeSteppedRenamedAndFormatted) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  InitialiseLinuxHost({.traceToStandardError = true});
  testing::ScratchDirectory scratch;
  const auto image = scratch.File("stick.img");
  ASSERT_EQ(CreateSparseImage(image.string(), std::uint64_t{kStrides} * kStride * 512), 0);
  std::string why;
  const std::unique_ptr<testing::TestLoopDevice> stick = testing::TestLoopDevice::Attach(image, why);
  ASSERT_TRUE(stick) << why;
  const std::string node = stick->Node();
  // Ties the device name to the loop node while this object lives, so it has to outlast the page's
  // use of the name. The lambda keeps its own copy of the node path.
  const SectorDeviceRegistration registered(kName, [node] { return OpenBlockDeviceBackend(node); });

  RecordedDiskSource recorded;
  recorded.volumes.push_back(RecordedDiskSource::UsbVolume("E:", 9, Fat12, 1'474'560));
  RecordedDisk disk;
  disk.capacity = {512, kStrides * kStride, 0, kStrides * kStride};
  disk.interfaces = std::vector<DiskInterface>{{true, "usbstor#disk&ven_generic&prod_flash_disk#1", node}};
  recorded.disks[kName] = disk;
  LinuxBlockView view([node](std::string_view name) -> std::optional<std::string> {
    if (name == kName) return node;
    return std::nullopt;
  });
  LinuxFilterService service(view);
  // The recorded disk is never marked as served in this test, so the plus sign expected after the
  // arrival has to come from what the view reports.
  FilterProbingDiskSource source(recorded, view);
  testing::FakeEnhancedControls controls;
  InlineJobRunner inlineJobs;
  auto page = std::make_unique<EnhancedPage>(
      controls, EnhancedPageServices{source, view, service, {}, FixedClock(testing::kJobTime), &inlineJobs});
  page->Initialise();
  page->Shown();
  EXPECT_EQ(page->Table()[0].deviceObjectName.data(), node);
  EXPECT_FALSE(controls.checked[kEnhancedServiceBox]);

  controls.checked[kEnhancedServiceBox] = true;
  page->Clicked(kEnhancedServiceBox);
  ASSERT_EQ(controls.MessageTexts(),
            (std::vector<std::string>{"**the function of USB disk multiply floppy block is started.\r\n"}));
  ASSERT_TRUE(view.Status(kName));
  page->DeviceChanged(DeviceChange::Arrival);  // what the restart brings
  EXPECT_TRUE(controls.lists[kEnhancedDiskList].Entries().at(0).starts_with("+ "));
  EXPECT_EQ(controls.choices[kEnhancedBlockList], (std::vector<std::string>{"No.0:Unformatted"}));

  controls.ClearMessages();
  controls.texts[kEnhancedCountField] = "5";
  controls.Answer({MessageAnswer::Ok});
  page->Clicked(kEnhancedMake);
  ASSERT_EQ(controls.MessageTexts().back(), "Format usb disk success");
  // Five floppies plus one entry for block 5, the first unformatted one.
  EXPECT_EQ(controls.choices[kEnhancedBlockList].size(), 6u);

  for (int step = 0; step < 3; ++step) page->Clicked(kEnhancedNext);
  EXPECT_EQ(controls.texts[kEnhancedCurrentBlock], "3");
  // The number in the field and the view's window must agree: the rename and the format below act
  // on the block the window stands at.
  EXPECT_EQ(view.QueryCurrentBlock(kName), 3u);
  controls.texts[kEnhancedIdentifierField] = "DATA";
  page->Clicked(kEnhancedIdentifierButton);
  // A rename leaves DATA, a zero byte, spaces up to the eighth byte and then three zeros, whereas
  // the format below fills the rest of the name with zeros.
  EXPECT_EQ(NameBytes(*stick, 3), (std::vector<std::uint8_t>{0x44, 0x41, 0x54, 0x41, 0x00, 0x20, 0x20, 0x20, 0, 0, 0}));

  controls.texts[kEnhancedIdentifierField] = "FRESH";
  controls.Answer({MessageAnswer::Ok});
  page->Clicked(kEnhancedFormat);
  ASSERT_EQ(controls.MessageTexts().back(), "Format usb disk success");
  const std::vector<std::uint8_t> fresh{'F', 'R', 'E', 'S', 'H', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(NameBytes(*stick, 3), fresh);
  EXPECT_TRUE(IsValidBlockBootSector(stick->ReadSector(3ull * kStride), FloppyType::Size1440K));
  const std::vector<std::uint8_t> first{'F', 'L', 'P', 'P', 'Y', '0', 0, 0, 0, 0, 0};
  EXPECT_EQ(NameBytes(*stick, 0), first) << "block 0 untouched by the format of block 3";
  // The format puts the window back on block 0, so the view does not stay at the block just
  // written.
  EXPECT_EQ(view.QueryCurrentBlock(kName), 0u);

  controls.ClearMessages();
  controls.checked[kEnhancedServiceBox] = false;
  page->Clicked(kEnhancedServiceBox);
  EXPECT_EQ(controls.MessageTexts(), (std::vector<std::string>{"The multi-floppy service is successfully closed"}));
  EXPECT_EQ(page->Table()[0].filterPresent, 0u);
  EXPECT_FALSE(view.Status(kName));
  // The page was built on the controls, source, view and service above, so it is ended explicitly
  // while they still exist.
  page.reset();
}

}  // namespace
}  // namespace quorvex
