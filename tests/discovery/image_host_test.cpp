// The image-only host as a front end sees it: one set of services over images and the
// platform's own disks, each call reaching the side that owns the disk, and nothing of
// what the host registered left behind once it goes.
#include "platform/image/image_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/sector_device.h"
#include "platform/image/image_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// The platform's side: records which disk each call named.
class PlatformBlocks final : public BlockFilter {
 public:
  std::vector<std::string> calls;
  bool SelectBlock(std::string_view deviceName, std::uint32_t) override { return Note(deviceName); }
  bool ConfigureBlocks(std::string_view deviceName, std::uint32_t, const BlockLayout&) override {
    return Note(deviceName);
  }
  bool ProbeFilter(std::string_view deviceName) override { return Note(deviceName); }
  std::uint32_t QueryCurrentBlock(std::string_view deviceName) override { return static_cast<std::uint32_t>(Note(deviceName)); }

 private:
  int Note(std::string_view name) {
    calls.emplace_back(name);
    return 1;
  }
};

class PlatformService final : public FilterService {
 public:
  std::vector<std::string> calls;
  bool InstallFilterService() override { return 1; }
  FilterChangeResult ChangeBlockFilter(FilterChange, std::string_view deviceObjectName, DriveRecord&) override {
    calls.emplace_back("change " + std::string(deviceObjectName));
    return kFilterChangeDone;
  }
  bool RestartDevice(std::string_view deviceObjectName) override {
    calls.emplace_back("restart " + std::string(deviceObjectName));
    return 1;
  }
  void RestartVolume(std::string_view driveName) override { calls.emplace_back("restart volume " + std::string(driveName)); }
  SystemStatus PrepareDiskForWriting(std::string_view deviceObjectName) override {
    calls.emplace_back("prepare " + std::string(deviceObjectName));
    return SystemStatus::Done();
  }
};

class CountingSink final : public DeviceNotificationSink {
 public:
  int arrivals = 0;
  void DeviceArrived(const DeviceNotice&) override { ++arrivals; }
  void DeviceRemoved(const DeviceNotice&) override {}
};

struct HostFixture {
  HostFixture() {
    image = scratch.File("stick.img").string();
    EXPECT_EQ(CreateSparseImage(image, 4 << 20), 0);
    host = std::make_unique<ImageHost>(std::vector<std::string>{image}, &sink,
                                       PlatformDisks{.source = nullptr, .blocks = &blocks, .service = &service});
    const std::vector<std::string> volumes = host->Disks().ListVolumes();
    EXPECT_EQ(volumes.size(), 1u);
    if (!volumes.empty()) volume = volumes[0];
    disk = "physicaldrive" + volume.substr(std::string_view("image").size());
  }

  testing::ScratchDirectory scratch;
  std::string image;
  PlatformBlocks blocks;
  PlatformService service;
  CountingSink sink;
  std::unique_ptr<ImageHost> host;
  std::string volume;  // "image<n>"
  std::string disk;    // "physicaldrive<n>"
};

TEST(ImageHostTest, EachCallReachesTheSideThatOwnsTheDisk) {
  HostFixture f;
  ASSERT_FALSE(f.volume.empty());
  struct Case {
    std::string name;
    bool image;
  };
  const std::vector<Case> cases = {
      {f.disk, true}, {f.volume, true}, {"physicaldrive99", false}, {"sdb", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.blocks.calls.clear();
    EXPECT_EQ(f.host->Blocks().ProbeFilter(c.name), c.image ? 0 : 1) << "an image is not served before it is switched on";
    EXPECT_EQ(f.blocks.calls, c.image ? std::vector<std::string>{} : std::vector<std::string>{c.name});
  }

  // Switched on through the block service, the image is served by the host's image filter
  // and the pages hear of it; the platform's service is never asked.
  DriveRecord record{};
  SetText(record.deviceName, f.disk);
  EXPECT_EQ(f.host->BlockService().ChangeBlockFilter(FilterChange::Attach, f.disk, record), kFilterChangeDone);
  EXPECT_EQ(f.host->ImageBlocks().ProbeFilter(f.disk), 1);
  EXPECT_EQ(f.host->Blocks().ProbeFilter(f.disk), 1);
  EXPECT_EQ(f.sink.arrivals, 1);

  // The whole-disk pages' service leaves images alone and passes real disks on.
  f.host->Filters().RestartVolume(f.volume);
  EXPECT_TRUE(f.host->Filters().PrepareDiskForWriting("").Ok()) << "an image's record names no device object";
  EXPECT_EQ(f.host->Filters().RestartDevice("sdb"), 1);
  EXPECT_EQ(f.service.calls, (std::vector<std::string>{"restart sdb"}));
}

TEST(ImageHostTest, NothingItRegisteredOutlivesTheHost) {
  HostFixture f;
  ASSERT_FALSE(f.volume.empty());
  DriveRecord record{};
  SetText(record.deviceName, f.disk);
  ASSERT_EQ(f.host->BlockService().ChangeBlockFilter(FilterChange::Attach, f.disk, record), kFilterChangeDone);
  EXPECT_TRUE(IsSectorDeviceRegistered(f.disk));
  EXPECT_TRUE(IsSectorDeviceRegistered(f.volume));
  f.host.reset();
  EXPECT_FALSE(IsSectorDeviceRegistered(f.disk)) << "a served disk's name goes with the host too";
  EXPECT_FALSE(IsSectorDeviceRegistered(f.volume));
}

}  // namespace
}  // namespace quorvex
