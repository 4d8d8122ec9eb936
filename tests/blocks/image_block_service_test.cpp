// The block service over disk images, and images beside the host's disks: which side each
// call reaches, and what the enumeration hears about served images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/disk_numbers.h"
#include "discovery/enumeration.h"
#include "discovery/recorded_disk_source.h"
#include "disk/sector_device.h"
#include "filter/image_filter_service.h"
#include "filter/routed_filter.h"
#include "platform/image/image_backend.h"
#include "platform/image/image_disk_source.h"
#include "tests/blocks/block_fakes.h"
#include "tests/blocks/enhanced_fakes.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// Checks the layer above the block filter: a service that attaches and detaches image files,
// routers that split calls between images and host disks, and the enumeration that reports whether
// a disk is served. The first and last tests use real image files in a scratch directory, while
// the others use recording fakes and compare exact call lists. The disk name ties the parts
// together: it picks the opener, the side a call goes to and the filter that is probed. A disk
// must be attached before blocks are configured and selected on it.
TEST(ImageBlockServiceTest, SwitchesTheImageFilterAndStandsInForTheRestart) {
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();
  ASSERT_EQ(CreateSparseImage(image, 4 * 3072 * 512), 0);
  // Held for the whole test, so the name has a plain image to fall back to once the filter is
  // detached.
  const SectorDeviceRegistration registered = RegisterImageDevice("physicaldrive1", image);
  ImageBlockFilter filter;
  std::vector<std::string> restarted;
  ImageFilterService service(
      filter,
      [&image](std::string_view name) -> SectorDeviceOpener {
        // An empty opener tells the service that it has no such disk, which is how the
        // physicaldrive9 steps end in kFilterNoSuchDisk.
        if (name != "physicaldrive1") return {};
        // The path is captured by reference, so the string must outlive the filter and service; it
        // does, being declared before both.
        return [&image] { return OpenImageBackend(image); };
      },
      [&restarted](std::string_view name) { restarted.emplace_back(name); });
  EXPECT_EQ(service.InstallFilterService(), 1);
  EXPECT_TRUE(service.PrepareDiskForWriting("physicaldrive1").Ok());

  struct Step {
    FilterChange change;
    const char* name;
    FilterChangeResult result;
    std::uint32_t served;
    bool restarts;
  };
  // Repeating a change that is already in force still counts as done and still restarts the disk.
  // An unknown disk is reported as such and restarts nothing.
  const Step steps[] = {
      {FilterChange::Attach, "physicaldrive1", kFilterChangeDone, 1, true},
      {FilterChange::Attach, "physicaldrive1", kFilterChangeDone, 1, true},  // already on
      {FilterChange::Detach, "physicaldrive1", kFilterChangeDone, 0, true},
      {FilterChange::Detach, "physicaldrive1", kFilterChangeDone, 0, true},  // already off
      {FilterChange::Attach, "physicaldrive9", kFilterNoSuchDisk, 0, false},
      {FilterChange::Detach, "physicaldrive9", kFilterNoSuchDisk, 0, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.change == FilterChange::Attach ? "on " : "off ") + step.name);
    restarted.clear();
    DriveRecord record;
    SetText(record.deviceName, step.name);
    // 7 is neither of the expected values, so the check below proves that the service writes the
    // field in every step, even for an unknown disk.
    record.filterPresent = 7;
    // The device path is empty, so the service has to find the disk by the name in the record.
    EXPECT_EQ(service.ChangeBlockFilter(step.change, "", record), step.result);
    EXPECT_EQ(record.filterPresent, step.served);
    EXPECT_EQ(filter.ProbeFilter(step.name), static_cast<int>(step.served));
    // Comparing the whole list also catches a second restart or one for another name.
    EXPECT_EQ(restarted, step.restarts ? std::vector<std::string>{step.name} : std::vector<std::string>{});
  }
  // Off again, the name opens the image itself.
  EXPECT_TRUE(IsSectorDeviceRegistered("physicaldrive1"));
  restarted.clear();
  // The name goes straight to the restart callback; the opener lookup would not know image1.
  service.RestartVolume("image1");
  EXPECT_EQ(restarted, (std::vector<std::string>{"image1"}));
}

TEST(ImageBlockServiceTest, CallsReachTheSideOfTheirDisk) {
  // Covers the disk name and the volume name, since RestartVolume is given a volume while the
  // other calls name a disk. Whatever this rejects goes to the host side.
  const auto isImage = [](std::string_view name) { return name == "physicaldrive7" || name == "image7"; };
  testing::RecordingFilter images;
  testing::RecordingFilter host;
  RoutedBlockFilter filter(isImage, images, host);
  EXPECT_TRUE(filter.SelectBlock("physicaldrive7", 2));
  EXPECT_TRUE(filter.ConfigureBlocks("physicaldrive1", 0, {3072, 0, 30720}));
  // The 2 comes back from the side that took the selection, so select and query were routed alike.
  EXPECT_EQ(filter.QueryCurrentBlock("physicaldrive7"), 2u);
  EXPECT_TRUE(filter.ProbeFilter("physicaldrive1"));
  // Each side's list is compared in full, so a call sent to both sides would fail one of the two
  // checks.
  EXPECT_EQ(images.calls, (std::vector<std::string>{"select physicaldrive7 2 -> 1", "query physicaldrive7 -> 2"}));
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"configure physicaldrive1 0 3072 0 30720", "probe physicaldrive1 -> 1"}));

  testing::ScriptedBlockService imageService;
  testing::ScriptedBlockService hostService;
  RoutedFilterService service(isImage, imageService, hostService);
  DriveRecord image;
  SetText(image.deviceName, "physicaldrive7");
  DriveRecord stick;
  SetText(stick.deviceName, "physicaldrive1");
  static_cast<void>(service.ChangeBlockFilter(FilterChange::Attach, "", image));
  // The record's device name decides the side; the path is merely passed along.
  static_cast<void>(service.ChangeBlockFilter(FilterChange::Detach, "/dev/sdb", stick));
  service.RestartVolume("image7");
  service.RestartVolume("sdb1");
  static_cast<void>(service.PrepareDiskForWriting("physicaldrive7"));
  static_cast<void>(service.PrepareDiskForWriting("/dev/sdb"));
  // The space after physicaldrive7 precedes the device path, which was empty in that call.
  EXPECT_EQ(imageService.Calls(),
            (std::vector<std::string>{"attach physicaldrive7 ", "restart image7", "prepare physicaldrive7"}));
  EXPECT_EQ(hostService.Calls(),
            (std::vector<std::string>{"detach physicaldrive1 /dev/sdb", "restart sdb1", "prepare /dev/sdb"}));

  // The question of the facility names no disk: either side that can is enough.
  for (const auto& [hostCan, imagesCan, answer] : {std::tuple{0, 1, 1}, std::tuple{1, 0, 1}, std::tuple{0, 0, 0}}) {
    // The answers are set on the fakes before each question, and the routed result is 1 as soon as
    // one side says 1.
    hostService.installAnswer = hostCan;
    imageService.installAnswer = imagesCan;
    EXPECT_EQ(service.InstallFilterService(), answer);
  }
}

TEST(ImageBlockServiceTest, TheEnumerationSeesAServedImageAsServed) {
  RecordedDiskSource images;
  images.volumes.push_back(RecordedDiskSource::UsbVolume("image1", 1, Fat12, 1'474'560));
  RecordedDisk disk;
  disk.capacity = {512, 36864, 0, 36864};
  images.disks["physicaldrive1"] = disk;
  testing::RecordingFilter filter;
  // Wraps the recorded images and asks the filter about them. It is built once, before the loop,
  // so the changing result shows that presence is asked for during each enumeration.
  FilterProbingDiskSource source(images, filter);
  for (const bool served : {false, true}) {
    filter.present = served;
    DriveTable table{};
    EnumerateRemovableDisks(table, source);
    ASSERT_EQ(CountRecordsInUse(table), 1u);
    EXPECT_EQ(table[0].filterPresent, served ? 1u : 0u);
  }
}

TEST(ImageBlockServiceTest, AServedImageIsSizedByItsFileNotByTheBlockItShows) {
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();
  ASSERT_EQ(CreateSparseImage(image, 4 * 3072 * 512), 0);
  ImageDiskSource images({image});
  ASSERT_EQ(images.ListVolumes().size(), 1u);
  std::string device;
  // The test does not assume which drive number the source gave the image, so it tries 1 to 63
  // until a name leads back to the file.
  for (std::uint32_t n = 1; n < 64 && device.empty(); ++n) {
    if (images.DevicePathOf(PhysicalDriveName(n)) == image) device = PhysicalDriveName(n);
  }
  ASSERT_FALSE(device.empty());
  ImageBlockFilter filter;
  ASSERT_TRUE(filter.Attach(device, [&image] { return OpenImageBackend(image); }));
  ASSERT_EQ(filter.ConfigureBlocks(device, kBlockModeShown, {3072, 0, 4 * 3072}), 1);
  // Block 1 makes the two sizes differ: the window shows 3072 sectors, the file holds 12288.
  ASSERT_EQ(filter.SelectBlock(device, 1), 1);
  SetPathOpener([](const std::string& path) { return OpenImageBackend(path); });

  for (const bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "sized from the file" : "sized through the window");
    // The third argument decides which names count as images. The predicate accepts every name, so
    // the size comes from the file; the empty test accepts none, and the size is read through the
    // filter's window.
    FilterProbingDiskSource source(images, filter, windowed ? ImageNameTest([](std::string_view) { return true; })
                                                            : ImageNameTest());
    DriveTable table{};
    EnumerateRemovableDisks(table, source);
    ASSERT_EQ(CountRecordsInUse(table), 1u);
    EXPECT_EQ(table[0].filterPresent, 1u);
    // Partition length and sector count have to agree in both modes: 12288 from the file, 3072
    // through the window, with the filter reported present either way.
    EXPECT_EQ(table[0].firstPartitionLength, windowed ? 4u * 3072 : 3072u);
    EXPECT_EQ(table[0].sectorCount, windowed ? 4u * 3072 : 3072u);
  }
  filter.Detach(device);
}

}  // namespace
}  // namespace quorvex
