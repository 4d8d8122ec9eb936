// The standard-edition page's logic, driven through a recording view: checks, messages,
// the worker on its own thread, its end on the page's thread, selection memory, restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/texts.h"
#include "discovery/drive_list.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"
#include "standard/standard_page.h"
#include "tests/app/fake_page_view.h"
#include "tests/app/page_fixtures.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::FakePageView;
using testing::MemoryBackend;
using testing::MemoryDisk;
using testing::RecordingFilterService;
using testing::TrackedDisk;

// The page and the writer it is compared with run on this one fixed time, so their output can be
// compared byte for byte whatever the real clock says.
constexpr LocalTime kNoon{2008, 10, 14, 12, 0, 0};
// Fills a disk before the format, so bytes the format left alone can be told from those it wrote,
// zeros included.
constexpr std::uint8_t kOldByte = 0x5A;

// The page is given references to the three fakes above it. It is declared last so that it is
// destroyed first, while they still exist.
struct StandardFixture {
  RecordedDiskSource source;
  RecordingFilterService filter;
  FakePageView view;
  std::unique_ptr<StandardPage> page;

  // Disks the page should find at its start have to be added to the source before this call, and
  // language flags set before it too, since Initialise builds the list and the captions.
  void Open() {
    view.SetRadioGroup({kStandard720K, kStandard1200K, kStandard1440K});
    page = std::make_unique<StandardPage>(view, source, filter, FixedClock(kNoon));
    page->Initialise();
  }
  StoredDriveList& List() { return view.lists[kStandardDiskList]; }
  // Does both halves of a user's selection: the list changes, then the page is told. Tests that
  // want the page to be unaware of a change call SelectEntry on the list alone.
  void Select(int index) {
    List().SelectEntry(index);
    page->SelectionChanged(kStandardDiskList);
  }
  // The control takes its new state before the page hears of the click, because the page reads the
  // controls to decide what to do. Radio buttons are set, the boot box is toggled, and a push
  // button has no state to change.
  void Click(int control) {
    if (control == kStandard720K || control == kStandard1200K || control == kStandard1440K) {
      view.SetChecked(control, true);
    } else if (control == kStandardBootable) {
      view.SetChecked(control, !view.IsChecked(control));
    }
    page->Clicked(control);
  }
  // Runs the page's thread until the worker's end has been handled.
  void FinishFormat() {
    // The worker only posts its end, so the posted calls have to be run here on the test's own
    // thread. A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(view.RunPostedUntil([this] { return !page->JobRunning(); })) << "the worker never reported";
  }
  // Read from the page's current table, so the index must exist in it, also after a refresh has
  // rebuilt it.
  std::string Summary(std::size_t index) const { return std::string(TextOf(page->Table()[index].volumeSummary)); }
  // Counts how often the source was asked for the drive list. Tests compare it before and after a
  // step to see whether that step refreshed the list.
  int Lists() const { return static_cast<int>(std::count(source.calls.begin(), source.calls.end(), "list")); }
};

// Returns a copy, so it can be compared after the disk changes. The range is not checked and has
// to lie inside the disk.
std::vector<std::uint8_t> Bytes(const MemoryDisk& disk, std::uint32_t firstSector, std::uint32_t sectors) {
  const auto begin = disk.bytes.begin() + std::ptrdiff_t{firstSector} * 512;
  return std::vector<std::uint8_t>(begin, begin + std::ptrdiff_t{sectors} * 512);
}

// The writer's own output on a fresh disk of the same size and contents: what the page
// must leave on the disk.
template <typename Write>
std::shared_ptr<MemoryDisk> Expected(std::uint32_t sectors, Write write) {
  // Starts from the same old byte as the disk under test. With any other filling, the sectors that
  // the writer leaves alone would differ and the comparison would fail.
  auto disk = std::make_shared<MemoryDisk>(std::size_t{sectors} * 512, kOldByte);
  SectorDevice device(std::make_unique<MemoryBackend>(disk), "expected");
  // The writers return 1 for success. The device is then closed before the disk is handed back, so
  // everything written has been flushed.
  EXPECT_EQ(write(device), 1);
  EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  return disk;
}

TEST(StandardPageTest, StartsWithEnglishCaptionsOnePointFourFourAndTheFirstDisk) {
  StandardFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 4000);
  testing::AddUsbDisk(f.source, "F:", 2, 8000);
  f.Open();

  const std::pair<int, const char*> captions[] = {
      {kStandardDiskLabel, "Select usb disk"}, {kStandardTypeGroup, "Select floppy type"},
      {kStandardStart, "Begin formatting..."}, {kStandardStatus, "status hint"},
      {kStandardBootable, "DOS bootable disk"}};
  for (const auto& [control, text] : captions) EXPECT_EQ(f.view.GetText(control), text) << control;
  EXPECT_TRUE(f.view.Registered());
  EXPECT_TRUE(f.view.IsChecked(kStandard1440K));
  EXPECT_FALSE(f.view.IsChecked(kStandard720K));
  EXPECT_FALSE(f.view.IsChecked(kStandard1200K));
  EXPECT_FALSE(f.view.IsChecked(kStandardBootable));
  EXPECT_EQ(f.view.choices[kStandardDosList], (std::vector<std::string>{"DOS 6.22", "DOS 7.1"}));
  // DOS 7.1 is already chosen although its list is disabled, so ticking the boot box is enough to
  // get a valid choice.
  EXPECT_EQ(f.view.SelectedChoice(kStandardDosList), 1);
  EXPECT_FALSE(f.view.IsEnabled(kStandardDosList));
  EXPECT_TRUE(f.view.IsEnabled(kStandardStart));
  ASSERT_EQ(f.List().Entries().size(), 2u);
  // The expected entry is made by the function for drive entries from the page's own table, so
  // this checks that list and table agree and not the wording.
  EXPECT_EQ(f.List().Entries()[0], DriveEntryText(f.page->Table()[0], DrivePage::Standard));
  EXPECT_EQ(f.List().SelectedEntry(), 0);
  EXPECT_EQ(f.page->SavedSelection(), 0);
  EXPECT_TRUE(f.List().Focused());
}

TEST(StandardPageTest, AnEmptyListSavesNoSelectionAndStartAsksForADisk) {
  StandardFixture f;
  f.Open();
  EXPECT_TRUE(f.List().Entries().empty());
  EXPECT_EQ(f.page->SavedSelection(), -1);

  f.Click(kStandardStart);
  const auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Please first select a usb disk");
  EXPECT_EQ(messages[0].title, "Format usb disk");
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(messages[0].buttons, MessageButtons::Ok);
  // The click stops at the message: without a selected disk neither the confirmation nor the
  // worker is reached.
  EXPECT_TRUE(f.filter.Prepared().empty()) << "nothing is opened";
  EXPECT_FALSE(f.page->JobRunning());
}

TEST(StandardPageTest, ChineseFlagKeepsTheTemplateCaptionsAndSpeaksChinese) {
  // The flag applies to the whole process. It is set before the page opens, because captions are
  // chosen then, and put back at the end for the tests that expect English.
  SetLanguageFlag(kChinese);
  StandardFixture f;
  f.Open();
  // A count of 0 means the page never wrote this caption, which is stronger than finding the right
  // text in it.
  EXPECT_EQ(f.view.texts.count(kStandardDiskLabel), 0u) << "the template's own caption stays";
  f.Click(kStandardStart);
  EXPECT_EQ(f.view.MessageTexts(),
            (std::vector<std::string>{std::string(TextIn(TextId::PleaseFirstSelectAUsbDisk, kChinese))}));
  SetLanguageFlag(kEnglish);
}

// What the drive list reports about the disk, the floppy clicked, and the message expected. A
// sector count of 0 stands for a capacity that could not be read.
struct RefusalCase {
  const char* name;
  std::uint32_t sectors;
  std::uint32_t sectorSize;
  int floppy;
  const char* text;
};

class StandardRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal opens the disk, says why, and closes it again unwritten.
TEST_P(StandardRefusalTest, OpensSaysWhyAndClosesUnwritten) {
  const RefusalCase& c = GetParam();
  StandardFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, c.sectors, c.sectorSize);
  // The disk behind the name needs a real size even where the list reports 0 sectors, so that it
  // can be opened and the refusal comes from the reported capacity.
  TrackedDisk disk("physicaldrive1", c.sectors == 0 ? 4000 : c.sectors);
  f.Open();
  f.Click(c.floppy);
  f.Click(kStandardStart);

  const auto messages = f.view.Messages();
  // Two messages, because these refusals come after the user has confirmed. The first is the
  // confirmation and the second the reason.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, c.text);
  EXPECT_EQ(messages[1].title, "Format usb disk");
  EXPECT_EQ(messages[1].icon, MessageIcon::Error);
  EXPECT_EQ(messages[1].buttons, MessageButtons::Ok);
  // Equal counts of one show that the refusal does not leak the open disk.
  EXPECT_EQ(disk.opens, 1);
  EXPECT_EQ(disk.closes, 1);
  EXPECT_TRUE(disk.disk->writes.empty());
  EXPECT_FALSE(f.page->JobRunning());
  EXPECT_TRUE(f.view.IsEnabled(kStandardStart));
}

// A capacity of 0 is reported as a disk in use, not as one too small, whichever floppy is chosen.
// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, StandardRefusalTest,
    ::testing::Values(
        RefusalCase{"SectorsOf4096Bytes", 4000, 4096, kStandard1440K,
                    "The disk sector is greater than 512 bytes((4096B))\r\nthe soft is not support!"},
        RefusalCase{"NoCapacityRead", 0, 512, kStandard1440K,
                    "The usb disk is used by other application,\r\nplease close other windows!"},
        RefusalCase{"NoCapacityReadWithASmallFloppyChosen", 0, 512, kStandard720K,
                    "The usb disk is used by other application,\r\nplease close other windows!"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A disk too small for the chosen floppy is refused, naming that floppy, before the user
// is asked to give up the disk's data: the disk is never opened and keeps every byte.
// A disk just large enough goes on to the confirmation.
TEST(StandardPageTest, TheCapacityRefusalNamesTheChosenFloppyBeforeTheConfirmation) {
  struct Case {
    const char* name;
    std::uint32_t sectors;
    std::uint32_t sectorSize;
    int floppy;
    const char* text;  // nullptr: not refused, the confirmation comes
  };
  // Capacity is compared in bytes and not in sectors: 4800 sectors of 256 bytes make 1,228,800
  // bytes, just as 2400 of 512 do, so that disk passes for 1.2M. A sector size of 0 gives 0 bytes
  // and is refused as too small.
  const Case cases[] = {
      {"one sector short of 1.44M", 2879, 512, kStandard1440K,
       "The capacity of usb disk is less than 1.44M,can't format!"},
      {"one sector short of 1.2M", 2399, 512, kStandard1200K,
       "The capacity of usb disk is less than 1.2M,can't format!"},
      {"one sector short of 720K", 1439, 512, kStandard720K,
       "The capacity of usb disk is less than 720K,can't format!"},
      {"a 1.2M-sized disk for 1.44M", 2400, 512, kStandard1440K,
       "The capacity of usb disk is less than 1.44M,can't format!"},
      {"no sector size read", 4000, 0, kStandard1200K, "The capacity of usb disk is less than 1.2M,can't format!"},
      {"exactly 1.44M", 2880, 512, kStandard1440K, nullptr},
      {"exactly 720K", 1440, 512, kStandard720K, nullptr},
      {"256-byte sectors holding 1.2M", 4800, 256, kStandard1200K, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardFixture f;
    testing::AddUsbDisk(f.source, "E:", 1, c.sectors, c.sectorSize);
    TrackedDisk disk("physicaldrive1", c.sectors);
    // A copy taken before the page exists, to prove at the end that no byte changed.
    const std::vector<std::uint8_t> before = disk.disk->bytes;
    f.Open();
    f.Click(c.floppy);
    // Cancels the confirmation, so the disks that are large enough stop there as well. A refused
    // disk never gets as far as using this answer.
    f.view.Answer({MessageAnswer::Cancel});
    f.Click(kStandardStart);

    const auto messages = f.view.Messages();
    // Exactly one message either way: a refusal takes the place of the confirmation and does not
    // follow it.
    ASSERT_EQ(messages.size(), 1u);
    if (c.text != nullptr) {
      EXPECT_EQ(messages[0].text, c.text);
      EXPECT_EQ(messages[0].title, "Format usb disk");
      EXPECT_EQ(messages[0].icon, MessageIcon::Error);
      EXPECT_EQ(messages[0].buttons, MessageButtons::Ok);
    } else {
      EXPECT_EQ(messages[0].text, "The data will be losed after formatting,continue?");
    }
    EXPECT_EQ(disk.opens, 0);
    EXPECT_TRUE(f.filter.Prepared().empty()) << "nothing is made ready for writing";
    EXPECT_TRUE(disk.disk->writes.empty());
    EXPECT_EQ(disk.disk->bytes, before);
    EXPECT_FALSE(f.page->JobRunning());
    EXPECT_TRUE(f.view.IsEnabled(kStandardStart));
  }
}

TEST(StandardPageTest, TheCapacityRefusalInChineseNamesTheFloppyToo) {
  SetLanguageFlag(kChinese);
  StandardFixture f;
  // 2000 sectors are fewer than the 2400 that 1.2M needs.
  testing::AddUsbDisk(f.source, "E:", 1, 2000);
  f.Open();
  f.Click(kStandard1200K);
  f.Click(kStandardStart);
  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{FormatText(TextId::CapacityRefused, "1.2M")}));
  // The line above builds its expectation with the same text function as the page. This one checks
  // on its own that the name of the floppy really appears in the text.
  EXPECT_NE(f.view.MessageTexts().at(0).find("1.2M"), std::string::npos);
  SetLanguageFlag(kEnglish);
}

TEST(StandardPageTest, FormatsOnePointFourFourAtSectorZeroAndKeepsTheRest) {
  StandardFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 4000);
  TrackedDisk disk("physicaldrive1", 4000, kOldByte);
  // Lets the filter service look at the disk when a restart is asked for, which is where the
  // OpenAtRestart answers below come from.
  f.filter.diskOpen = [&disk] { return disk.Open(); };
  f.Open();
  f.Select(0);
  // Kept in a variable because the format refreshes the list, and the messages are compared with
  // the disk as it was named before.
  const std::string summary = f.Summary(0);
  EXPECT_EQ(f.view.GetText(kStandardStart), "Ready to format " + summary + " disk");
  EXPECT_EQ(f.view.GetText(kStandardStatus), "!! " + summary + " disk will be losed after formated!");
  const int listsBefore = f.Lists();

  // Holds the worker at the disk, so the state during a format can be looked at without a race. It
  // has to be in place before the start button is clicked.
  testing::ThreadGate gate;
  disk.gate = &gate;
  f.Click(kStandardStart);
  ASSERT_TRUE(gate.WaitUntilReached()) << "the worker writes on a thread of its own";
  EXPECT_TRUE(f.page->JobRunning());
  EXPECT_EQ(f.view.GetText(kStandardStatus), "Now formatting " + summary + " disk...");
  EXPECT_FALSE(f.view.IsEnabled(kStandardStart));
  EXPECT_FALSE(f.view.IsEnabled(kStandardDiskList));
  // Nothing can finish until the gate opens, so this has to come before waiting for the end.
  gate.Open();
  f.FinishFormat();

  // The same writer called directly with the same type, start sector and clock. The page must add
  // nothing of its own to the disk.
  const auto expected = Expected(4000, [](SectorDevice& device) {
    return WriteFloppy(device, 0, FloppyType::Size1440K, "", FixedClock(kNoon));
  });
  EXPECT_EQ(Bytes(*disk.disk, 0, 4000), Bytes(*expected, 0, 4000));
  // A 1.44M floppy takes 2880 sectors, which leaves 4000 - 2880 = 1120 untouched.
  EXPECT_EQ(Bytes(*disk.disk, 2880, 1120), std::vector<std::uint8_t>(1120 * 512, kOldByte))
      << "everything past the floppy keeps its contents";
  EXPECT_EQ(disk.closes, disk.opens);
  EXPECT_EQ(f.filter.Prepared(), std::vector<std::string>{""});
  EXPECT_EQ(f.filter.Restarts(), std::vector<std::string>{"E:"});
  // Restarting a disk that is still open could lose what has not been flushed, so the order of
  // closing and restarting is checked and not just that both happened.
  EXPECT_EQ(f.filter.OpenAtRestart(), std::vector<bool>{false}) << "flushed and closed before the restart";
  EXPECT_EQ(f.Lists(), listsBefore + 1) << "the list is refreshed after the format";

  const auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, " " + summary + " disk is completed.");
  EXPECT_EQ(messages[1].title, "Format usb disk");
  EXPECT_EQ(messages[1].icon, MessageIcon::Information);
  // Comparing thread ids shows that the worker did not put up the message itself.
  EXPECT_EQ(messages[1].thread, std::this_thread::get_id()) << "the end is handled on the page's thread";
  EXPECT_EQ(f.view.GetText(kStandardStatus), "Please select a usb disk");
  EXPECT_TRUE(f.view.IsEnabled(kStandardStart));
  EXPECT_TRUE(f.view.IsEnabled(kStandardDiskList));
  EXPECT_EQ(f.view.GetText(kStandardStart), "Begin format " + summary + " disk");
}

TEST(StandardPageTest, BootableSevenTwentyWithDosSixTwentyTwo) {
  // Files of both versions, told apart by their contents, so the floppy shows which it got.
  testing::ScratchDirectory systemFiles;
  // Each file holds its own name as text, so a search of the finished disk can tell which set was
  // copied.
  for (const char* name : {"OS6A", "OS6B", "OS6C", "OS7A", "OS7B", "OS7C"}) {
    const std::string text = std::string("contents of ") + name;
    testing::WriteWholeFile(systemFiles.File(name), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // Stays in force for the whole test, because both the page's format and the direct writer calls
  // below read their system files from this folder.
  const ScopedSystemFileFolder systemFileFolder(systemFiles.Path());
  StandardFixture f;
  // 1440 sectors are exactly 720K, so the floppy covers the whole disk and all of its bytes can be
  // compared.
  testing::AddUsbDisk(f.source, "E:", 1, 1440);
  TrackedDisk disk("physicaldrive1", 1440, kOldByte);
  f.Open();
  f.Click(kStandard720K);
  EXPECT_EQ(f.view.GetText(kStandardStatus), "Set usb disk fat as 720K floppy.");
  f.Click(kStandardBootable);
  EXPECT_TRUE(f.view.IsEnabled(kStandardDosList));
  // Entry 0 is DOS 6.22. Entry 1 is chosen at the start, so this shows that the page follows the
  // list and not its default.
  f.view.SelectChoice(kStandardDosList, 0);
  f.Click(kStandardStart);
  f.FinishFormat();

  const auto writeWith = [](DosVersion dosVersion) {
    return Expected(1440, [dosVersion](SectorDevice& device) {
      return WriteBootableFloppy(device, 0, {.format = FloppyType::Size720K, .dosVersion = dosVersion}, FixedClock(kNoon));
    });
  };
  const auto dos622 = writeWith(DosVersion::Dos622);
  // If both versions gave the same disk, the comparison below would pass with the wrong one too.
  ASSERT_NE(dos622->bytes, writeWith(DosVersion::Dos71)->bytes) << "the versions copy different files";
  EXPECT_EQ(disk.disk->bytes, dos622->bytes);
  const std::string contents = "contents of OS6A";
  EXPECT_NE(std::search(disk.disk->bytes.begin(), disk.disk->bytes.end(), contents.begin(), contents.end()),
            disk.disk->bytes.end());
  EXPECT_EQ(f.view.MessageTexts().back(), " " + f.Summary(0) + " disk is completed.");
}

// Formats that fail: what was asked cannot be written, or the disk refuses the boot sector.
// Either way the disk is restarted and the list refreshed.
TEST(StandardPageTest, AFailedFormatStillRestartsAndRefreshes) {
  struct Case {
    const char* name;
    testing::Faults faults;
    bool typedDosVersion;  // the DOS list holds typed text that chooses no entry
  };
  // The first case fails at the disk on its first write. The second fails earlier, as no list
  // entry is chosen and there is no DOS version to write.
  const Case cases[] = {{"boot sector write refused", {.failWrite = 1}, false},
                        {"bootable without a DOS version", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandardFixture f;
    testing::AddUsbDisk(f.source, "E:", 1, 4000);
    TrackedDisk disk("physicaldrive1", 4000, kOldByte, c.faults);
    f.Open();
    if (c.typedDosVersion) {
      f.Click(kStandardBootable);
      f.view.TypeIntoChoice(kStandardDosList, "DOS 5");
    }
    // Taken after the page has opened, so the listing done at the start is not counted as the
    // refresh.
    const int listsBefore = f.Lists();
    f.Click(kStandardStart);
    f.FinishFormat();

    EXPECT_EQ(f.view.MessageTexts().back(), " !! " + f.Summary(0) + ",format failure,please retry!");
    // The failure is shown with the information icon, unlike the refusals, which use the error
    // icon.
    EXPECT_EQ(f.view.Messages().back().icon, MessageIcon::Information);
    EXPECT_EQ(f.filter.Restarts(), std::vector<std::string>{"E:"});
    EXPECT_EQ(f.Lists(), listsBefore + 1);
    EXPECT_EQ(disk.closes, 1);
    if (c.typedDosVersion) {
      // The disk is opened and closed in this case too, but an incomplete choice must not change a
      // byte of it.
      EXPECT_TRUE(disk.disk->writes.empty());
    }
  }
}

TEST(StandardPageTest, DiskChangesRebuildTheListAndPullTheSelectionBack) {
  StandardFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 4000);
  testing::AddUsbDisk(f.source, "F:", 2, 4000);
  f.Open();
  f.Select(1);
  EXPECT_EQ(f.page->SavedSelection(), 1);

  const int listsBefore = f.Lists();
  // Only arrivals and completed removals may rebuild the list. Anything else would cost a listing
  // for each unrelated notification.
  f.page->DeviceChanged(DeviceChange::Other);
  EXPECT_EQ(f.Lists(), listsBefore) << "other notifications are ignored";

  // Removes F:, the selected disk. Its index 1 no longer exists in a list of one, so the selection
  // is pulled back to 0.
  f.source.volumes.pop_back();
  f.page->DeviceChanged(DeviceChange::RemovalComplete);
  EXPECT_EQ(f.List().Entries().size(), 1u);
  EXPECT_EQ(f.page->SavedSelection(), 0);
  EXPECT_EQ(f.List().SelectedEntry(), 0);

  f.source.volumes.clear();
  f.page->DeviceChanged(DeviceChange::RemovalComplete);
  EXPECT_TRUE(f.List().Entries().empty());
  EXPECT_EQ(f.page->SavedSelection(), -1);
  EXPECT_EQ(f.List().SelectedEntry(), -1);
  // With a saved selection of -1 there is no disk to restart, and showing the page must not look
  // up a table entry for it.
  f.page->Shown();
  EXPECT_TRUE(f.filter.Restarts().empty());

  testing::AddUsbDisk(f.source, "G:", 3, 4000);
  f.page->DeviceChanged(DeviceChange::Arrival);
  EXPECT_EQ(f.List().Entries().size(), 1u);
}

TEST(StandardPageTest, ShowingThePageRestartsTheRememberedDiskWhenTheBlockServiceServesIt) {
  StandardFixture f;
  // The last argument says whether the block service serves the disk. Only a disk it serves is
  // restarted when the page is shown.
  testing::AddUsbDisk(f.source, "E:", 1, 4000, 512, false);
  testing::AddUsbDisk(f.source, "F:", 2, 4000, 512, true);
  f.Open();
  f.page->Shown();
  EXPECT_TRUE(f.filter.Restarts().empty()) << "E: is not served";

  // The list changes without a word to the page, so the saved selection below can only have been
  // read when the page was hidden.
  f.List().SelectEntry(1);
  f.page->Hidden();
  EXPECT_EQ(f.page->SavedSelection(), 1);
  // Moves the list away from the saved entry. Otherwise finding entry 1 after the page is shown
  // would not prove that it was restored.
  f.List().SelectEntry(0);
  f.page->Shown();
  EXPECT_EQ(f.List().SelectedEntry(), 1);
  f.page->Hidden();
  f.page->Shown();
  EXPECT_EQ(f.filter.Restarts(), (std::vector<std::string>{"F:", "F:"})) << "once per showing";
}

TEST(StandardPageTest, ActivationRemembersAndRestoresTheSelection) {
  StandardFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 4000);
  testing::AddUsbDisk(f.source, "F:", 2, 4000);
  f.Open();
  f.List().SelectEntry(1);
  f.page->Deactivated();
  EXPECT_EQ(f.page->SavedSelection(), 1);
  // Clears the list's selection so that Activated has something to restore.
  f.List().SelectEntry(-1);
  f.page->Activated();
  EXPECT_EQ(f.List().SelectedEntry(), 1);
  f.List().SelectEntry(-1);
  f.page->Deactivated();
  // Here the saved value is 0 although two disks are listed and none is selected. Only an empty
  // list saves -1.
  EXPECT_EQ(f.page->SavedSelection(), 0) << "no selection is remembered as entry 0";
}

TEST(StandardPageTest, OptionClicksWriteTheStatusLineAndTheBootBoxSwitchesTheDosList) {
  // No disk is added: the option controls write their status lines without one.
  StandardFixture f;
  f.Open();
  const std::pair<int, const char*> radios[] = {{kStandard720K, "Set usb disk fat as 720K floppy."},
                                                {kStandard1200K, "Set usb disk fat as 1.2M floppy."},
                                                {kStandard1440K, "Set usb disk fat as 1.44M floppy."}};
  for (const auto& [control, text] : radios) {
    f.Click(control);
    EXPECT_EQ(f.view.GetText(kStandardStatus), text);
  }
  f.Click(kStandardBootable);
  EXPECT_TRUE(f.view.IsEnabled(kStandardDosList));
  // The second click unticks the box, so the list has to be disabled again and not just enabled
  // once.
  f.Click(kStandardBootable);
  EXPECT_FALSE(f.view.IsEnabled(kStandardDosList));
}

// An empty format in a case means that no choice at all is expected, as when no radio button is
// set or a bootable floppy lacks a DOS entry.
TEST(StandardPageTest, ReadFloppyChoiceFollowsTheControls) {
  struct Case {
    int radio;  // 0: none checked
    bool bootable;
    int dosEntry;
    std::optional<FloppyType> format;
    std::optional<DosVersion> dosVersion;
  };
  const Case cases[] = {
      {kStandard1440K, false, 1, FloppyType::Size1440K, std::nullopt},
      {kStandard1200K, false, 1, FloppyType::Size1200K, std::nullopt},
      {kStandard720K, true, 0, FloppyType::Size720K, DosVersion::Dos622},
      {kStandard720K, true, 1, FloppyType::Size720K, DosVersion::Dos71},
      {kStandard720K, true, -1, std::nullopt, std::nullopt},
      {0, false, 1, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // ReadFloppyChoice needs only the view, so no page is made and the controls are set by hand.
    FakePageView view;
    if (c.radio != 0) view.SetChecked(c.radio, true);
    view.SetChecked(kStandardBootable, c.bootable);
    view.AddChoice(kStandardDosList, "DOS 6.22");
    view.AddChoice(kStandardDosList, "DOS 7.1");
    view.SelectChoice(kStandardDosList, c.dosEntry);
    const std::optional<FloppyChoice> choice = ReadFloppyChoice(view);
    // Stops the test on a mismatch, so neither optional is read below while it is empty.
    ASSERT_EQ(choice.has_value(), c.format.has_value()) << c.radio << " " << c.dosEntry;
    if (!choice) continue;
    EXPECT_EQ(choice->format, *c.format);
    EXPECT_EQ(choice->bootable, c.bootable);
    // Without the boot box the version stays empty, even though entry 1 is selected in the list.
    EXPECT_EQ(choice->dosVersion, c.dosVersion);
  }
}

}  // namespace
}  // namespace quorvex
