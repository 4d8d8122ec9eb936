// Kernel uevents as arrival and removal notifications.
#include "platform/linux/hotplug_monitor.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/linux/loop_fixture.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using namespace std::string_literals;

// Checks how raw kernel messages become device notices, first step by step and then with the
// kernel itself. The parser and the classifier are fed made-up messages and events, so they need
// no device. The remaining tests run a monitor that reports to a recording sink, change a loop
// device and wait for the matching notice by kind and kernel name. The monitor has to be running
// before the device changes, since a uevent sent earlier would not be received.
std::vector<char> Message(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

TEST(LinuxUeventTest, ParsesKernelMessagesAndIgnoresRelayedOnes) {
  // The s suffix makes a std::string of the literal's full length; as a plain C string it would
  // end at the first \0 and only the header would reach the parser.
  const auto add = ParseUevent(Message(
      "add@/devices/virtual/block/loop9\0ACTION=add\0DEVPATH=/devices/virtual/block/loop9\0SUBSYSTEM=block\0"
      "MAJOR=7\0MINOR=9\0DEVNAME=loop9\0DEVTYPE=disk\0DISKSEQ=12\0SEQNUM=4711"s));
  ASSERT_TRUE(add);
  EXPECT_EQ(add->action, "add");
  EXPECT_EQ(add->devPath, "/devices/virtual/block/loop9");
  EXPECT_EQ(add->subsystem, "block");
  EXPECT_EQ(add->devName, "loop9");
  EXPECT_EQ(add->devType, "disk");
  EXPECT_FALSE(add->resize);

  const auto resize = ParseUevent(Message(
      "change@/devices/virtual/block/loop9\0ACTION=change\0DEVPATH=/devices/virtual/block/loop9\0"
      "SUBSYSTEM=block\0RESIZE=1\0DEVNAME=loop9"s));
  ASSERT_TRUE(resize);
  EXPECT_TRUE(resize->resize);

  const auto bare = ParseUevent(Message("remove@/devices/pci0000:00/usb1/1-1"s));
  ASSERT_TRUE(bare) << "a header alone still names the action and the device";
  EXPECT_EQ(bare->action, "remove");
  EXPECT_TRUE(bare->subsystem.empty());

  // The blank before ACTION also ends the \xfe escape, which would otherwise take in the A as a
  // hex digit.
  EXPECT_FALSE(ParseUevent(Message("libudev\0\xfe\xed\xca\xfe ACTION=add"s))) << "relayed by a udev daemon";
  EXPECT_FALSE(ParseUevent(Message("no header here"s)));
  EXPECT_FALSE(ParseUevent(Message(""s)));
}

TEST(LinuxUeventTest, BlockEventsBecomeArrivalsAndRemovals) {
  using Kind = DeviceEventKind;
  const auto event = [](std::string action, std::string subsystem, bool resize = false) {
    Uevent e;
    e.action = std::move(action);
    e.subsystem = std::move(subsystem);
    e.resize = resize;
    return e;
  };
  // For a change, a medium present gives an arrival whether or not one was there before, unless
  // the event is a resize; no medium gives a removal unless the device was already known to be
  // empty.
  struct Case {
    Uevent event;
    bool hasMedium;
    // nullopt stands for a device not seen before.
    std::optional<bool> hadMedium;
    std::optional<Kind> expected;
    const char* why;
  } const cases[] = {
      {event("add", "block"), false, std::nullopt, Kind::Arrival, "a new device"},
      {event("remove", "block"), false, true, Kind::Removal, "a device gone"},
      {event("change", "block"), true, false, Kind::Arrival, "a medium in, a loop device attached"},
      {event("change", "block"), true, true, Kind::Arrival, "a restart: the contents are new"},
      {event("change", "block"), false, true, Kind::Removal, "a medium out, a loop device detached"},
      {event("change", "block"), false, std::nullopt, Kind::Removal, "first seen empty"},
      {event("change", "block"), false, false, std::nullopt, "still empty"},
      {event("change", "block", true), true, true, std::nullopt, "a window moved"},
      {event("add", "usb"), true, std::nullopt, std::nullopt, "not a block device"},
      {event("bind", "block"), true, true, std::nullopt, "not an arrival"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyBlockEvent(c.event, c.hasMedium, c.hadMedium), c.expected) << c.why;
  }
}

// Notices are kept and never taken out, so one that arrives before a test starts to wait is still
// found.
class RecordingSink final : public DeviceNotificationSink {
 public:
  void DeviceArrived(const DeviceNotice& notice) override { Record(notice); }
  void DeviceRemoved(const DeviceNotice& notice) override { Record(notice); }

  // Waits for a notice of `kind` for `kernelName`; the notice found, or nothing.
  std::optional<DeviceNotice> WaitFor(DeviceEventKind kind, const std::string& kernelName) {
    std::unique_lock lock(mutex_);
    std::optional<DeviceNotice> found;
    // The predicate is checked before the first sleep and again at each wake, with the mutex held;
    // after five seconds without a match the result is empty.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const DeviceNotice& notice : notices_) {
        // The scan goes on after a match, so of several matching notices the latest is returned.
        if (notice.kind == kind && notice.kernelName == kernelName) found = notice;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  void Record(const DeviceNotice& notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceNotice> notices_;
};

TEST(LinuxHotplugMonitorTest, ReportsALoopDeviceTheTestAttachesAndDetaches) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  RecordingSink sink;
  // Declared after the sink so that it is destroyed first and the sink outlives it.
  HotplugMonitor monitor(sink);
  ASSERT_TRUE(monitor.IsRunning()) << std::strerror(monitor.StartError());

  testing::ScratchDirectory scratch;
  testing::WriteStampedImage(scratch.File("stick.img"), 2880);
  std::string why;
  auto stick = testing::TestLoopDevice::Attach(scratch.File("stick.img"), why);
  ASSERT_TRUE(stick) << why;
  // Copied now because the removal is awaited after the device object is gone.
  const std::string name = stick->KernelName();
  const auto arrival = sink.WaitFor(DeviceEventKind::Arrival, name);
  ASSERT_TRUE(arrival) << "no arrival for " << name;
  EXPECT_EQ(arrival->node, "/dev/" + name);
  EXPECT_EQ(arrival->action, "change") << "attaching gives an existing loop device a medium";

  stick.reset();
  const auto removal = sink.WaitFor(DeviceEventKind::Removal, name);
  ASSERT_TRUE(removal) << "no removal for " << name;
}

// A loop device the test adds under a number no device has, and removes again.
class AddedLoopDevice {
 public:
  AddedLoopDevice() {
    // Tries 200 to 999 and stops at the first number added; if none can be added, number_ stays -1
    // and the test's ASSERT_GE fails.
    for (int number = 200; number < 1000 && number_ < 0; ++number) {
      if (std::filesystem::exists("/sys/block/loop" + std::to_string(number))) continue;
      // Gives the number added, or -1 on failure, as when another process took it in between; the
      // loop then tries the next.
      const int added = ::ioctl(control_.Get(), LOOP_CTL_ADD, number);
      if (added >= 0) number_ = added;
    }
  }
  ~AddedLoopDevice() { Remove(); }
  AddedLoopDevice(const AddedLoopDevice&) = delete;
  AddedLoopDevice& operator=(const AddedLoopDevice&) = delete;

  int Number() const { return number_; }
  void Remove() {
    if (number_ >= 0) ::ioctl(control_.Get(), LOOP_CTL_REMOVE, number_);
    // A second call, such as the destructor's after an explicit Remove, then does nothing.
    number_ = -1;
  }

 private:
  UniqueFd control_{::open("/dev/loop-control", O_RDWR | O_CLOEXEC)};
  int number_ = -1;
};

TEST(LinuxHotplugMonitorTest, ReportsALoopDeviceTheTestAddsAndRemoves) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  RecordingSink sink;
  HotplugMonitor monitor(sink);
  ASSERT_TRUE(monitor.IsRunning()) << std::strerror(monitor.StartError());

  AddedLoopDevice device;
  ASSERT_GE(device.Number(), 0) << "no free loop device number to add";
  const std::string name = "loop" + std::to_string(device.Number());
  // An added loop device has nothing attached yet; the add event alone makes the arrival.
  const auto arrival = sink.WaitFor(DeviceEventKind::Arrival, name);
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->action, "add");
  EXPECT_TRUE(std::filesystem::exists(arrival->node)) << "reported once its node exists";

  device.Remove();
  const auto removal = sink.WaitFor(DeviceEventKind::Removal, name);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->action, "remove");
}

}  // namespace
}  // namespace quorvex
