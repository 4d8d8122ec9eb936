// The filter driver's controls, the block service's registry and Setup API steps, and the
// lock-and-dismount sequence before raw writes, against recorded answers.
#include <gtest/gtest.h>

#include <cerrno>

#include "disk/bytes.h"
#include "disk/trace.h"
#include "discovery/disk_source.h"
#include "discovery/drive_record.h"
#include "platform/win32/win32_block_filter.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_filter_service.h"
#include "tests/windows/recorded_win32.h"

namespace quorvex {
namespace {

using testing::RecordedDeviceEntry;
using testing::RecordedWin32;
using namespace win32;

// The explicit length in the callers' string_view keeps the embedded zeros, which a view built
// from a bare literal would stop at. "PartMgr\0\0" with 9 is seven letters, the name's terminator
// and the list's terminator.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Win32MultiStringTest, UpperFilterEdits) {
  using Value = std::optional<std::vector<std::uint8_t>>;
  // An absent value means different things by column. In current the device has no list, in
  // attached there is nothing to write because the filter is already listed, and in detached there
  // was no list to edit. An empty but present vector in detached means that no name is left, so
  // the list itself goes.
  struct Case {
    const char* name;
    Value current;
    Value attached;
    Value detached;
  };
  // Attaching puts the filter at the head, ahead of the names already there, and detaching keeps
  // the order of the rest. The upper-case row pins a difference: attaching compares names exactly
  // and so adds a second entry (8+1+8+1+1 = 19 bytes), while detaching ignores case and drops the
  // entry.
  const Case cases[] = {
      {"no list yet", std::nullopt, Bytes(std::string_view("Trelmond\0\0", 10)), std::nullopt},
      {"one other filter", Bytes(std::string_view("PartMgr\0\0", 9)),
       Bytes(std::string_view("Trelmond\0PartMgr\0\0", 18)), Bytes(std::string_view("PartMgr\0\0", 9))},
      {"already attached", Bytes(std::string_view("Trelmond\0PartMgr\0\0", 18)), std::nullopt,
       Bytes(std::string_view("PartMgr\0\0", 9))},
      {"only the filter, other case", Bytes(std::string_view("TRELMOND\0\0", 10)),
       Bytes(std::string_view("Trelmond\0TRELMOND\0\0", 19)), std::vector<std::uint8_t>{}},
      {"between two others", Bytes(std::string_view("A\0Trelmond\0B\0\0", 14)), std::nullopt,
       Bytes(std::string_view("A\0B\0\0", 5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpperFiltersWithFilter(c.current), c.attached);
    EXPECT_EQ(UpperFiltersWithoutFilter(c.current), c.detached);
  }
  // Attaching twice leaves one entry.
  const Value once = UpperFiltersWithFilter(std::nullopt);
  EXPECT_FALSE(UpperFiltersWithFilter(once));
  // An empty list still encodes to its closing zero. Decoding ends at that zero, so the terminator
  // does not come back as an empty name.
  EXPECT_EQ(MultiStringOf({}), std::vector<std::uint8_t>{0});
  EXPECT_EQ(NamesOfMultiString(Bytes(std::string_view("a\0bc\0\0", 6))), (std::vector<std::string>{"a", "bc"}));
}

class Win32BlockFilterTest : public ::testing::Test {
 protected:
  RecordedWin32 calls_;
  // Built from calls_, so calls_ has to stay declared above it: members are initialised in
  // declaration order.
  Win32BlockFilter filter_{calls_};
};

TEST_F(Win32BlockFilterTest, EachControlSendsItsCodeAndBufferOnceOpenedAndClosed) {
  calls_.devices["\\\\.\\physicaldrive2"] = {.filterAnswer = kFilterPresenceAnswer};
  EXPECT_EQ(filter_.SelectBlock("physicaldrive2", 7), 1);
  // The last two numbers are the start and the end of the range: 63 + 100 * 3072 = 307263, which
  // leaves room for exactly 100 blocks of 3072 after the start.
  EXPECT_EQ(filter_.ConfigureBlocks("physicaldrive2", kBlockModeHidden, {3072, 63, 63 + 100 * 3072}), 1);
  EXPECT_EQ(filter_.ProbeFilter("physicaldrive2"), 1);
  ASSERT_EQ(calls_.controls.size(), 3u);
  EXPECT_EQ(calls_.controls[0].code, 0x1000u);
  // The block number goes out in an eight-byte buffer, low byte first, so 7 fills the first byte
  // and leaves seven zeros.
  EXPECT_EQ(calls_.controls[0].in, (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(calls_.controls[1].code, 0x1001u);
  // Four little-endian 32-bit words, with the mode first and then the three layout numbers in the
  // order they were passed. Hidden mode travels as 1.
  std::vector<std::uint8_t> layout(16);
  PutLe32(layout, 0, 1);
  PutLe32(layout, 4, 3072);
  PutLe32(layout, 8, 63);
  PutLe32(layout, 12, 63 + 100 * 3072);
  EXPECT_EQ(calls_.controls[1].in, layout);
  EXPECT_EQ(calls_.controls[2].code, 0x1002u);
  EXPECT_EQ(calls_.controls[2].in, std::vector<std::uint8_t>(15, 0));
  // Input and output share one buffer of one size, so the output length has to equal the input
  // length for each control.
  for (const auto& sent : calls_.controls) {
    EXPECT_TRUE(sent.sameBuffer);
    EXPECT_EQ(sent.outBytes, sent.in.size());
  }
  EXPECT_TRUE(calls_.open.empty());  // every open closed again
}

TEST_F(Win32BlockFilterTest, TheCurrentBlockIsTheReturnedByteCount) {
  calls_.devices["\\\\.\\physicaldrive2"] = {.filterAnswer = 42};
  // 42 is more than the four-byte buffer could hold, which shows that the answer is read from the
  // returned count and not from the buffer's contents.
  EXPECT_EQ(filter_.QueryCurrentBlock("physicaldrive2"), 42u);
  EXPECT_EQ(calls_.controls[0].code, 0x1003u);
  EXPECT_EQ(calls_.controls[0].in.size(), 4u);
  // Any other byte count from the probe is not the driver.
  EXPECT_EQ(filter_.ProbeFilter("physicaldrive2"), 0);
}

TEST_F(Win32BlockFilterTest, WithoutTheDriverEveryCallFails) {
  calls_.devices["\\\\.\\physicaldrive2"] = {};  // the disk answers no private control
  EXPECT_EQ(filter_.SelectBlock("physicaldrive2", 0), 0);
  EXPECT_EQ(filter_.ConfigureBlocks("physicaldrive2", 0, {2048, 0, 4096}), 0);
  EXPECT_EQ(filter_.ProbeFilter("physicaldrive2"), 0);
  EXPECT_EQ(filter_.QueryCurrentBlock("physicaldrive2"), 0u);
  // No disk, no disk selected, or bounds the wrong way round: nothing is sent.
  const std::size_t sent = calls_.controls.size();
  EXPECT_EQ(filter_.SelectBlock("physicaldrive9", 0), 0);
  EXPECT_EQ(filter_.SelectBlock("", 0), 0);
  // Start and end are both 4096 here, so an empty range is refused just like a reversed one. The
  // earlier {2048, 0, 4096} is a valid range and fails only because the driver is absent.
  EXPECT_EQ(filter_.ConfigureBlocks("physicaldrive2", 0, {2048, 4096, 4096}), 0);
  EXPECT_EQ(calls_.controls.size(), sent);
  EXPECT_TRUE(calls_.open.empty());
}

class Win32FilterServiceTest : public ::testing::Test {
 protected:
  // Two disks are listed and only the second is the target, so a search that took the first entry
  // would edit the wrong list. The presence answer lets the probe after a switch succeed.
  void SetUp() override {
    calls_.devices["\\\\.\\physicaldrive2"] = {.filterAnswer = kFilterPresenceAnswer};
    // The disk's device in the disk interface class; nothing in the others.
    calls_.classes[kGuidDevinterfaceDisk.data1] = {
        RecordedDeviceEntry{.objectName = "\\Device\\00000031"},
        RecordedDeviceEntry{.objectName = "\\Device\\00000042", .upperFilters = Bytes(std::string_view("PartMgr\0\0", 9))},
    };
    static_cast<void>(SetText(record_.deviceName, "physicaldrive2"));
  }
  // Looks the entry up afresh and returns a reference, so tests read what the service wrote and
  // can also plant a new list between two calls. Index 1 is the entry ending in 00000042.
  RecordedDeviceEntry& Disk() { return calls_.classes[kGuidDevinterfaceDisk.data1][1]; }

  RecordedWin32 calls_;
  Win32BlockFilter filter_{calls_};
  Win32FilterService service_{filter_, calls_};
  DriveRecord record_{};
};

TEST_F(Win32FilterServiceTest, AttachInstallsTheServiceListsTheFilterAndRestartsTheDevice) {
  // The device is named here without its \Device prefix. The detach test attaches with the full
  // object name, and both forms must match the same entry.
  EXPECT_EQ(service_.ChangeBlockFilter(FilterChange::Attach, "\\00000042", record_), FilterChangeResult::Done);
  EXPECT_EQ(Disk().upperFilters, Bytes(std::string_view("Trelmond\0PartMgr\0\0", 18)));
  EXPECT_EQ(calls_.LogOf("copy"),
            (std::vector<std::string>{"copy Trelmond.sys C:\\windows\\system32\\drivers\\Trelmond.sys replace"}));
  EXPECT_EQ(calls_.LogOf("key"), (std::vector<std::string>{"key SYSTEM\\CurrentControlSet\\Services\\Trelmond"}));
  // The comparison is ordered, so this also fixes the sequence of the registry writes. Text values
  // count their terminating zero, as in "Disk Bus Extender" with 17 + 1 = 18 bytes. Numbers are
  // four bytes, low byte first: Start 3 is demand start and Type 1 is a kernel driver.
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> values = {
      {"DisplayName", Bytes(std::string_view("Trelmond\0", 9))},
      {"Group", Bytes(std::string_view("Disk Bus Extender\0", 18))},
      {"ImagePath", Bytes(std::string_view("system32\\drivers\\Trelmond.sys\0", 30))},
      {"Start", {3, 0, 0, 0}},
      {"Tag", {4, 0, 0, 0}},
      {"Type", {1, 0, 0, 0}},
      {"ErrorControl", {1, 0, 0, 0}},
  };
  EXPECT_EQ(calls_.values, values);
  // Runs parallel to the values above: 1 is REG_SZ, 2 is REG_EXPAND_SZ (ImagePath) and 4 is
  // REG_DWORD.
  EXPECT_EQ(calls_.valueTypes, (std::vector<std::uint32_t>{1, 1, 2, 4, 4, 4, 4}));
  // Stop, then start, each through the class installer with DIF_PROPERTYCHANGE, config-specific.
  EXPECT_EQ(calls_.LogOf("property change"), (std::vector<std::string>{"property change 5 2 0", "property change 4 2 0"}));
  EXPECT_EQ(calls_.LogOf("class installer"), (std::vector<std::string>{"class installer 18", "class installer 18"}));
  // Every class searched with present, profile and interface devices, every list destroyed.
  EXPECT_EQ(calls_.classDevsFlags, std::vector<std::uint32_t>(4, 0x2 | 0x8 | 0x10));
  EXPECT_EQ(calls_.LogOf("destroy list").size(), 4u);
  EXPECT_EQ(record_.filterPresent, 1u);
}

TEST_F(Win32FilterServiceTest, DetachRestoresTheListAndDeletesAListOfTheFilterAlone) {
  ASSERT_EQ(service_.ChangeBlockFilter(FilterChange::Attach, "\\Device\\00000042", record_), FilterChangeResult::Done);
  EXPECT_EQ(service_.ChangeBlockFilter(FilterChange::Detach, "\\00000042", record_), FilterChangeResult::Done);
  EXPECT_EQ(Disk().upperFilters, Bytes(std::string_view("PartMgr\0\0", 9)));
  // Planted in lower case and without other names, so the detach has to match regardless of case
  // and then finds the list empty.
  Disk().upperFilters = Bytes(std::string_view("trelmond\0\0", 10));
  EXPECT_EQ(service_.ChangeBlockFilter(FilterChange::Detach, "\\00000042", record_), FilterChangeResult::Done);
  EXPECT_FALSE(Disk().upperFilters);
  // The deletion is a write of zero length. Writing a lone terminator instead would leave an empty
  // value on the device.
  EXPECT_EQ(calls_.LogOf("set filters").back(), "set filters 0");
}

TEST_F(Win32FilterServiceTest, OutcomesOfTheSwitch) {
  struct Case {
    const char* name;
    FilterChange change;
    const char* device;
    // A plain function pointer is enough because none of the lambdas captures anything. Each one
    // changes the recorded answers before the service is used.
    void (*prepare)(RecordedWin32&, RecordedDeviceEntry&);
    FilterChangeResult result;
    // Tells whether a write of the list was tried, not whether it worked: the "list not written"
    // row fails in that very write and still has true.
    bool filtersTouched;
  };
  // The rows follow the order of the steps. A failed copy ends the attach before the list is
  // touched. A refused restart comes after the list was written, so the change stands and the
  // result is Later. The reboot row detaches from a device that has no list, so nothing is
  // written, yet the restart still runs and reports Later.
  const Case cases[] = {
      {"no such device", FilterChange::Attach, "\\00000099", [](RecordedWin32&, RecordedDeviceEntry&) {},
       FilterChangeResult::NoSuchDisk, false},
      {"no driver file", FilterChange::Attach, "\\00000042",
       [](RecordedWin32& calls, RecordedDeviceEntry&) { calls.copySucceeds = false; }, FilterChangeResult::AttachFailed,
       false},
      {"list not written", FilterChange::Attach, "\\00000042",
       [](RecordedWin32&, RecordedDeviceEntry& disk) { disk.setFiltersFails = true; }, FilterChangeResult::AttachFailed,
       true},
      {"device in use", FilterChange::Attach, "\\00000042",
       [](RecordedWin32&, RecordedDeviceEntry& disk) { disk.installerFails = true; }, FilterChangeResult::Later, true},
      {"reboot asked for", FilterChange::Detach, "\\00000042",
       [](RecordedWin32&, RecordedDeviceEntry& disk) { disk.installFlags = kDiNeedReboot; }, FilterChangeResult::Later,
       false},
      {"no device list", FilterChange::Detach, "\\00000042",
       [](RecordedWin32& calls, RecordedDeviceEntry&) { calls.classDevsFail = true; }, FilterChangeResult::DetachFailed,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh recorder, filter and service for each row, used in place of the fixture's, so that one
    // row's failure flags and log cannot leak into the next.
    RecordedWin32 calls;
    calls.devices["\\\\.\\physicaldrive2"] = {};
    calls.classes[kGuidDevinterfaceDisk.data1] = {RecordedDeviceEntry{.objectName = "\\Device\\00000042"}};
    // Has to come after the class list is assigned, because it receives a reference to the entry
    // inside that list.
    c.prepare(calls, calls.classes[kGuidDevinterfaceDisk.data1][0]);
    Win32BlockFilter filter(calls);
    Win32FilterService service(filter, calls);
    DriveRecord record{};
    static_cast<void>(SetText(record.deviceName, "physicaldrive2"));
    // Starts at 1 while the recorded disk answers no filter control, so a probe turns it to 0 and
    // a skipped probe leaves it visibly at 1.
    record.filterPresent = 1;
    EXPECT_EQ(service.ChangeBlockFilter(c.change, c.device, record), c.result);
    EXPECT_EQ(!calls.LogOf("set filters").empty(), c.filtersTouched);
    // The record's disk is probed after every switch but one that could not list devices.
    EXPECT_EQ(record.filterPresent, calls.classDevsFail ? 1u : 0u);
  }
}

TEST_F(Win32FilterServiceTest, RestartVolumeFindsTheVolumeDeviceByItsDosTarget) {
  calls_.dosDevices["E:"] = "\\Device\\HarddiskVolume7";
  // Key 0 stands for the search without a class: the flags expected below are 0x4 alone,
  // DIGCF_ALLCLASSES. HarddiskVolume6 comes first, so its name is read and rejected before
  // HarddiskVolume7 matches, which makes two name queries.
  calls_.classes[0] = {RecordedDeviceEntry{.objectName = "\\Device\\HarddiskVolume6"},
                       RecordedDeviceEntry{.objectName = "\\Device\\HarddiskVolume7"}};
  service_.RestartVolume("E:");
  EXPECT_EQ(calls_.LogOf("dos device"), (std::vector<std::string>{"dos device E: 50"}));
  EXPECT_EQ(calls_.classDevsFlags, (std::vector<std::uint32_t>{0x4}));
  // One installer call for the stop and one for the start. The same count after "Q:" shows that
  // nothing more was restarted.
  EXPECT_EQ(calls_.LogOf("class installer").size(), 2u);
  EXPECT_EQ(calls_.LogOf("object name"), (std::vector<std::string>{"object name 100", "object name 100"}));
  // A name that resolves to nothing restarts nothing.
  service_.RestartVolume("Q:");
  EXPECT_EQ(calls_.LogOf("class installer").size(), 2u);
}

class Win32LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four entries of four bytes each, letter, colon, backslash and zero, which makes the 16. The
    // length is spelled out because the text contains zeros.
    calls_.driveStrings = std::string("C:\\\0E:\\\0F:\\\0G:\\\0", 16);
    // The pair is device type and device number, where 7 is FILE_DEVICE_DISK. E: and G: share disk
    // 1, while C: is on disk 0 and F: on disk 2, so matching goes by number and not by letter.
    calls_.devices["\\\\.\\C:"] = {.deviceNumber = std::pair{7u, 0u}};
    calls_.devices["\\\\.\\E:"] = {.deviceNumber = std::pair{7u, 1u}};
    calls_.devices["\\\\.\\F:"] = {.deviceNumber = std::pair{7u, 2u}};
    calls_.devices["\\\\.\\G:"] = {.deviceNumber = std::pair{7u, 1u}};
  }
  std::vector<std::string> Controls() const { return calls_.LogOf("control"); }

  RecordedWin32 calls_;
  Win32BlockFilter filter_{calls_};
  Win32FilterService service_{filter_, calls_};
};

TEST_F(Win32LockTest, EveryVolumeOfTheDiskIsLockedAndDismountedAndStaysLocked) {
  // Three spellings of the same disk: the full path, the bare name in lower case, and one of its
  // volumes. Naming E: must lock G: as well, since both lie on disk 1.
  for (const char* name : {"\\\\.\\PhysicalDrive1", "physicaldrive1", "E:"}) {
    SCOPED_TRACE(name);
    // Only the log is cleared. The service still holds the handles of the previous pass, so the
    // check for exactly two open volumes also shows that repeated calls do not pile up handles.
    calls_.log.clear();
    ASSERT_TRUE(service_.PrepareDiskForWriting(name).Ok());
    // The prefix keeps the file system controls and leaves out other controls sent to the same
    // volume. 0x90018 is FSCTL_LOCK_VOLUME and 0x90020 is FSCTL_DISMOUNT_VOLUME, and the lock must
    // come first.
    const std::vector<std::string> locks = calls_.LogOf("control \\\\.\\E: 0x90");
    EXPECT_EQ(locks, (std::vector<std::string>{"control \\\\.\\E: 0x90018", "control \\\\.\\E: 0x90020"}));
    EXPECT_EQ(calls_.LogOf("control \\\\.\\G: 0x90"),
              (std::vector<std::string>{"control \\\\.\\G: 0x90018", "control \\\\.\\G: 0x90020"}));
    EXPECT_TRUE(calls_.LogOf("control \\\\.\\F: 0x90").empty());  // another disk's volume
    EXPECT_TRUE(calls_.LogOf("control \\\\.\\C: 0x90").empty());
    // E: and G: stay open, so locked, for the job.
    std::vector<std::string> open;
    for (const auto& [handle, path] : calls_.open) open.push_back(path);
    EXPECT_EQ(open, (std::vector<std::string>{"\\\\.\\E:", "\\\\.\\G:"}));
  }
  // Restarting a volume also releases the held locks. No DOS target is recorded for E: here, so
  // the release does not depend on finding a device to restart.
  service_.RestartVolume("E:");  // the job is over
  EXPECT_TRUE(calls_.open.empty());
}

// Locking is all or nothing. E: is locked before G: refuses, and a failure has to give E: back, or
// the volume would stay locked for a job that does not start.
TEST_F(Win32LockTest, AVolumeThatCannotBeLockedRefusesTheDiskAsInUse) {
  calls_.devices["\\\\.\\G:"].lockRefused = true;
  const SystemStatus prepared = service_.PrepareDiskForWriting("\\\\.\\PhysicalDrive1");
  EXPECT_EQ(prepared.Code(), EBUSY);
  EXPECT_TRUE(IsSharingViolation(prepared.Code()));
  EXPECT_TRUE(calls_.LogOf("control \\\\.\\G: 0x90020").empty());  // never dismounted
  EXPECT_TRUE(calls_.open.empty());  // E:'s lock let go again
}

TEST_F(Win32LockTest, NamesThatAreNoDiskOfThisMachineHaveNothingToLock) {
  // The last name begins like a disk but has a letter after its number, so it must not be taken
  // for disk 9. Success here means only that there was nothing to lock, which lets an image file
  // be written without volume controls.
  for (const char* name : {"Z:\\tmp\\stick.img", "/tmp/stick.img", "physicaldrive9x"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(service_.PrepareDiskForWriting(name).Ok());
  }
  EXPECT_TRUE(Controls().empty());
  EXPECT_TRUE(calls_.open.empty());
}

TEST_F(Win32LockTest, ADeviceObjectNameFindsItsDiskThroughTheDiskInterfaces) {
  // The object name cannot be compared with the volumes directly. The service finds the interface
  // path that belongs to it, asks that path for its device number, here 2, and then locks the
  // volumes with the same number, here F: alone.
  calls_.devices["\\\\?\\usbstor#disk&ven_generic&prod_flash_disk#1"] = {.deviceNumber = std::pair{7u, 2u}};
  calls_.classes[kGuidDevinterfaceDisk.data1] = {
      RecordedDeviceEntry{.objectName = "\\Device\\00000042",
                          .interfacePath = "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk#1"}};
  ASSERT_TRUE(service_.PrepareDiskForWriting("\\Device\\00000042").Ok());
  // Two controls, the lock and the dismount.
  EXPECT_EQ(calls_.LogOf("control \\\\.\\F: 0x90").size(), 2u);
  EXPECT_TRUE(calls_.LogOf("control \\\\.\\E: 0x90").empty());
}

}  // namespace
}  // namespace quorvex
