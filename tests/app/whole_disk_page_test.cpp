// What the two whole-disk pages (the standard page and the USB-disk-format page) share,
// once for both: the question before the disk is opened, why an open failed, a running
// format that holds the page, and its end on the page's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "fat16/usb_format_page.h"
#include "standard/standard_page.h"
#include "tests/app/fake_page_view.h"
#include "tests/app/page_fixtures.h"

namespace quorvex {
namespace {

using testing::FakePageView;
using testing::RecordingFilterService;
using testing::TrackedDisk;

// Runs each test on both page classes; a side struct supplies the page type, control numbers, disk
// size, texts and a factory. The page works on a fake view, a recorded disk source, a recording
// filter and a fixed clock. A click on Start asks for confirmation, opens the disk by its
// registered name and formats it on a worker thread. The worker's end comes back as a call posted
// to the view, so a test must run the posted calls before the job counts as finished.
constexpr LocalTime kNoon{2008, 10, 14, 12, 0, 0};

// The test bodies reach these members through TypeParam, so a name added here is needed in the
// other side struct too.
struct StandardSide {
  using Page = StandardPage;
  static constexpr int kList = kStandardDiskList;
  static constexpr int kStart = kStandardStart;
  static constexpr int kStatus = kStandardStatus;
  static constexpr std::uint32_t kSectors = 4000;  // room for a 1.44M floppy
  // The texts are compared character for character with what the page shows, so the spelling here
  // has to follow the page's.
  static constexpr const char* kConfirm = "The data will be losed after formatting,continue?";
  static constexpr const char* kInsert = "Please insert usb disk and then retyr";
  static constexpr const char* kInUse = "The usb disk is used by other application,\r\nplease close other windows!";
  static std::unique_ptr<Page> Make(FakePageView& view, RecordedDiskSource& source, RecordingFilterService& filter) {
    // Only this page has size buttons. The fake view learns that the three form one group before
    // the page is built on it.
    view.SetRadioGroup({kStandard720K, kStandard1200K, kStandard1440K});
    return std::make_unique<Page>(view, source, filter, FixedClock(kNoon));
  }
};

struct UsbFormatSide {
  using Page = UsbFormatPage;
  static constexpr int kList = kUsbDiskList;
  static constexpr int kStart = kUsbStart;
  static constexpr int kStatus = kUsbStatus;
  static constexpr std::uint32_t kSectors = 32768;  // 16 MiB: a FAT16 volume
  static constexpr const char* kConfirm =
      "formate the USB disk and you will lose the data which is in USB disk, continue or not?";
  static constexpr const char* kInsert = "Please insert usb disk and then retry.";
  static constexpr const char* kInUse =
      "The current usb disk is used by other application,\r\nplease close other window!";
  static std::unique_ptr<Page> Make(FakePageView& view, RecordedDiskSource& source, RecordingFilterService& filter) {
    return std::make_unique<Page>(view, source, filter, FixedClock(kNoon));
  }
};

// The base depends on the type parameter, so the test bodies must write this-> to reach its
// members.
template <typename Side>
class WholeDiskPageTest : public ::testing::Test {
 protected:
  // The tests add their disks to the source before this call, so that the page has them from the
  // start.
  void Open() {
    page = Side::Make(view, source, filter);
    page->Initialise();
  }
  // Does both halves of a user's choice: it moves the fake list's selection, then notifies the
  // page, which would not hear of the change otherwise.
  void Select(int index) {
    view.lists[Side::kList].SelectEntry(index);
    page->SelectionChanged(Side::kList);
  }
  // Runs the page's thread until the worker's end has been handled.
  void FinishFormat() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(view.RunPostedUntil([this] { return !page->JobRunning(); })) << "the worker never reported";
  }
  // Tests compare two counts rather than expect a fixed one, because opening the page may list
  // disks as well.
  int Lists() const { return static_cast<int>(std::count(source.calls.begin(), source.calls.end(), "list")); }

  RecordedDiskSource source;
  RecordingFilterService filter;
  FakePageView view;
  // Declared last and so destroyed first, while the view, source and filter it was built on are
  // still alive.
  std::unique_ptr<typename Side::Page> page;
};

using Sides = ::testing::Types<StandardSide, UsbFormatSide>;
// Gives the two instantiations readable suffixes in place of the index numbers that would
// otherwise appear.
class SideNames {
 public:
  template <typename Side>
  static std::string GetName(int) {
    return std::is_same_v<Side, StandardSide> ? "Standard" : "UsbFormat";
  }
};
TYPED_TEST_SUITE(WholeDiskPageTest, Sides, SideNames);

TYPED_TEST(WholeDiskPageTest, CancelAtTheConfirmationOpensNothing) {
  // Disk number 1 ties drive E: to the device registered as physicaldrive1.
  testing::AddUsbDisk(this->source, "E:", 1, TypeParam::kSectors);
  TrackedDisk disk("physicaldrive1", TypeParam::kSectors);
  this->Open();
  // The answer is queued before the click because the question is asked while Clicked runs.
  this->view.Answer({MessageAnswer::Cancel});
  this->page->Clicked(TypeParam::kStart);

  const auto messages = this->view.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, TypeParam::kConfirm);
  EXPECT_EQ(messages[0].title, "Varnis hint");
  EXPECT_EQ(messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(messages[0].buttons, MessageButtons::OkCancel);
  // Stronger than finding no writes: the disk was not even opened and closed again.
  EXPECT_EQ(disk.opens, 0);
  EXPECT_TRUE(disk.disk->writes.empty());
  EXPECT_FALSE(this->page->JobRunning());
}

TYPED_TEST(WholeDiskPageTest, AFailedOpenTellsInUseFromMissing) {
  struct Case {
    const char* name;
    int prepareAnswer;
    int openError;  // 0: the name opens nothing at all
    bool inUse;
  };
  const Case cases[] = {
      {"not there", 1, 0, false},
      {"held by another program", 1, EBUSY, true},
      {"mounted and could not be unmounted", 0, EBUSY, true},
  };
  // Source, filter and view are new for each case, so boxes and calls from one case cannot count
  // in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedDiskSource source;
    RecordingFilterService filter;
    FakePageView view;
    testing::AddUsbDisk(source, "E:", 7, TypeParam::kSectors);
    // With openError 0 nothing is registered under physicaldrive7, which stands for a disk that is
    // not there.
    if (c.openError != 0) {
      RegisterSectorDevice("physicaldrive7", [error = c.openError]() -> std::unique_ptr<SectorBackend> {
        // The opener returns no backend but leaves the error code behind. EBUSY is what separates
        // a held disk from a missing one.
        SetLastSystemError(error);
        return nullptr;
      });
    }
    filter.prepareAnswer = c.prepareAnswer;
    filter.prepareError = c.openError;
    auto page = TypeParam::Make(view, source, filter);
    page->Initialise();
    // Ok passes the confirmation. Cancel declines the retry offered for a missing disk, so that
    // case also ends after two boxes.
    view.Answer({MessageAnswer::Ok, MessageAnswer::Cancel});
    page->Clicked(TypeParam::kStart);
    const auto messages = view.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, c.inUse ? TypeParam::kInUse : TypeParam::kInsert);
    EXPECT_EQ(messages[1].icon, MessageIcon::Error);
    // A missing disk can be plugged in and tried again, so its box offers Retry; the in-use box
    // offers only Ok.
    EXPECT_EQ(messages[1].buttons, c.inUse ? MessageButtons::Ok : MessageButtons::RetryCancel);
    EXPECT_FALSE(page->JobRunning());
    // The registration is by name and outlasts the loop body, so it is removed before the next
    // case registers the same name.
    UnregisterSectorDevice("physicaldrive7");
  }
}

// The worker holds the disk: the page keeps its selection, cannot close, and a device
// change refreshes the list without moving the format.
TYPED_TEST(WholeDiskPageTest, WhileFormattingSelectionAndCancelAreIgnoredAndDiskChangesRefresh) {
  testing::AddUsbDisk(this->source, "E:", 1, TypeParam::kSectors);
  // Drive F: is there only to give the list a second entry to select; no device is registered for
  // it.
  testing::AddUsbDisk(this->source, "F:", 2, TypeParam::kSectors);
  TrackedDisk disk("physicaldrive1", TypeParam::kSectors);
  testing::ThreadGate gate;
  // Set before the click, so the worker finds the gate on its way and stops there.
  disk.gate = &gate;
  this->Open();
  this->page->Clicked(TypeParam::kStart);
  // If the format ran inside Clicked, the click would hang at the closed gate and this line would
  // not be reached.
  ASSERT_TRUE(gate.WaitUntilReached()) << "the worker writes on a thread of its own";
  EXPECT_TRUE(this->page->JobRunning());

  // The worker stands at the gate, so a different text below could only come from the attempted
  // selection.
  const std::string status = this->view.GetText(TypeParam::kStatus);
  this->Select(1);
  EXPECT_EQ(this->page->SavedSelection(), 0);
  EXPECT_EQ(this->view.GetText(TypeParam::kStatus), status);
  EXPECT_FALSE(this->page->Cancel());
  // A refused Cancel must leave the view registered; the accepted one at the end takes the
  // registration away.
  EXPECT_TRUE(this->view.Registered());
  const int listsBefore = this->Lists();
  this->page->DeviceChanged(DeviceChange::Arrival);
  EXPECT_EQ(this->Lists(), listsBefore + 1);

  // The gate has to open before the wait, or the worker could not end.
  gate.Open();
  this->FinishFormat();
  EXPECT_TRUE(this->page->Cancel());
  EXPECT_FALSE(this->view.Registered());
}

// The worker's end reaches the page as a posted call: the report is shown on the page's
// thread, and only then do the Start button and the list take input again.
TYPED_TEST(WholeDiskPageTest, TheEndIsReportedOnThePageThreadThenThePageTakesInputAgain) {
  testing::AddUsbDisk(this->source, "E:", 1, TypeParam::kSectors);
  TrackedDisk disk("physicaldrive1", TypeParam::kSectors);
  this->Open();
  // Starts as true, so the check below also fails if no report ever appears.
  bool startEnabledAtReport = true;
  this->view.onMessage = [&](const testing::ShownMessage& message) {
    // The confirmation has OK and Cancel, so a box with Ok alone is the report.
    if (message.buttons == MessageButtons::Ok) startEnabledAtReport = this->view.IsEnabled(TypeParam::kStart);
  };
  this->page->Clicked(TypeParam::kStart);
  // Holds even if the worker is already done: its end is a posted call, and none has run yet.
  EXPECT_FALSE(this->view.IsEnabled(TypeParam::kStart));
  EXPECT_FALSE(this->view.IsEnabled(TypeParam::kList));
  this->FinishFormat();

  const auto messages = this->view.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The posted calls run on the test's thread, so a box shown straight from the worker would carry
  // another id.
  EXPECT_EQ(messages[1].thread, std::this_thread::get_id());
  EXPECT_FALSE(startEnabledAtReport);
  EXPECT_TRUE(this->view.IsEnabled(TypeParam::kStart));
  EXPECT_TRUE(this->view.IsEnabled(TypeParam::kList));
  EXPECT_FALSE(disk.Open()) << "closed, and so flushed, before the report";
  EXPECT_FALSE(disk.disk->writes.empty());
}

}  // namespace
}  // namespace quorvex
