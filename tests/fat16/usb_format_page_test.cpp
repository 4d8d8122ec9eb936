// The USB-disk-format page's logic, driven through a recording view: options, refusals,
// hints, the hidden DOS group, the format worker on its own thread and its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "app/texts.h"
#include "discovery/drive_list.h"
#include "disk/bytes.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "fat16/fat16_formatter.h"
#include "fat16/usb_format_page.h"
#include "tests/app/fake_page_view.h"
#include "tests/app/page_fixtures.h"

namespace quorvex {
namespace {

using testing::FakePageView;
using testing::MemoryBackend;
using testing::MemoryDisk;
using testing::TrackedDisk;

// The page and ExpectedBytes both use this time; with a running clock the two images could differ
// in their time fields alone.
constexpr LocalTime kStamp{2008, 10, 14, 14, 37, 45};
// Old disk contents. A sector that still holds this byte after a format was not written, which is
// how the end of the fill is checked.
constexpr std::uint8_t kOldByte = 0x5A;

// Holds the page with the fakes it is built on. The page is declared last and so destroyed first,
// while the view, source and filter service it was given still exist.
struct UsbFixture {
  RecordedDiskSource source;
  testing::RecordingFilterService filter;
  FakePageView view;
  std::unique_ptr<UsbFormatPage> page;

  // The page is built here and not with the fixture, so that a test can first add the disks that
  // Initialise is to list.
  void Open() {
    page = std::make_unique<UsbFormatPage>(view, source, filter, FixedClock(kStamp));
    page->Initialise();
  }
  StoredDriveList& List() { return view.lists[kUsbDiskList]; }
  // Changes the list first and then notifies the page, the order in which a real control reports a
  // selection.
  void Select(int index) {
    List().SelectEntry(index);
    page->SelectionChanged(kUsbDiskList);
  }
  // The box is flipped before the click is delivered, so the page reads the new state in its
  // handler, as with a check box that toggles itself.
  void Toggle(int box) {
    view.SetChecked(box, !view.IsChecked(box));
    page->Clicked(box);
  }
  // The worker's messages and its end arrive as posted calls, which run on the test's thread in
  // here. JobRunning turns false through them, so a test that starts a format has to call this
  // before it looks at the result. A failed ASSERT leaves this helper but not the calling test.
  void FinishFormat() {
    ASSERT_TRUE(view.RunPostedUntil([this] { return !page->JobRunning(); })) << "the worker never reported";
  }
  std::string Summary(std::size_t index) const { return std::string(TextOf(page->Table()[index].volumeSummary)); }
  // Counts how often the disks were enumerated; tests compare the count before and after an action
  // to see one refresh.
  int Lists() const { return static_cast<int>(std::count(source.calls.begin(), source.calls.end(), "list")); }
};

// The reference format needs a view, but its messages must not mix with those recorded from the
// page under test.
class QuietPage : public UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view) override {}
  void ShowMessageBox(std::string_view, std::string_view, MessageIcon, MessageButtons) override {}
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

// The formatter's own output for the same disk and options.
std::vector<std::uint8_t> ExpectedBytes(std::uint32_t sectors, const UsbFormatOptions& options, bool& succeeded) {
  // The disk is shared with the backend, so its bytes can still be read after the device has been
  // moved into the formatter. Widening sectors before the multiplication keeps the byte count from
  // wrapping at 32 bits.
  auto disk = std::make_shared<MemoryDisk>(std::size_t{sectors} * 512, kOldByte);
  QuietPage page;
  FormatDiskRecord record;
  record.sectorCount = sectors;
  FormatUsbDisk(record, options, SectorDevice(std::make_unique<MemoryBackend>(disk), "expected"), page, succeeded,
                {kEnglish, FixedClock(kStamp), {}});
  return disk->bytes;
}

TEST(UsbFormatPageTest, StartsWithEnglishCaptionsDefaultsAndTheRecommendedClusterSize) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 32768);
  f.Open();

  const std::pair<int, const char*> captions[] = {
      {kUsbDiskLabel, "Select usb disk"},      {kUsbOptionGroup, "Format option"},
      {kUsbFatCountLabel, "FAT number"},       {kUsbClusterLabel, "Unit size"},
      {kUsbVolumeLabelLabel, "Volume lable"},  {kUsbRootLabel, "stored file number"},
      {kUsbFillBox, "Data area set as"},       {kUsbStart, "Begin formatting..."},
      {kUsbStatus, "status hint"},             {kUsbBootable, "DOS bootable disk"}};
  for (const auto& [control, text] : captions) EXPECT_EQ(f.view.GetText(control), text) << control;
  EXPECT_TRUE(f.view.Registered());
  EXPECT_EQ(f.view.limits[kUsbVolumeLabelField], 11);
  EXPECT_EQ(f.view.limits[kUsbFillField], 2);
  EXPECT_EQ(f.view.choices[kUsbFatCountList], (std::vector<std::string>{"1", "2"}));
  // Index 1 is the entry "2", so two FATs are the default.
  EXPECT_EQ(f.view.SelectedChoice(kUsbFatCountList), 1);
  EXPECT_EQ(f.view.choices[kUsbClusterList],
            (std::vector<std::string>{"512 bytes", "1024 bytes", "2048 bytes", "4096 bytes", "8192 bytes",
                                      "16384 bytes", "32768 bytes", "65536 bytes"}));
  // The expected entry is computed from the disk's 32768 sectors and the default of 256 root
  // entries, so this checks that the page passes on those two values, not the recommendation rule
  // itself.
  EXPECT_EQ(f.view.SelectedChoice(kUsbClusterList),
            static_cast<int>(*ClusterSizeIndexForBytes(RecommendClusterSize(32768, 256))));
  EXPECT_EQ(f.view.GetText(kUsbFillField), "0");
  EXPECT_EQ(f.view.GetText(kUsbRootField), "256");
  EXPECT_EQ(f.view.GetText(kUsbVolumeLabelField), "");
  EXPECT_FALSE(f.view.IsChecked(kUsbFillBox));
  EXPECT_FALSE(f.view.IsChecked(kUsbBootable));
  // The DOS group is filled and has its first entries selected even though it starts disabled,
  // because the bootable box is clear.
  const std::pair<int, std::vector<std::string>> group[] = {
      {kUsbDosVersionList, {"6.22", "7.1"}},
      {kUsbBootModeList, {"FDD boot", "HDD boot", "ZIP boot"}},
      {kUsbMbrSizeList, {"32", "63"}}};
  for (const auto& [control, entries] : group) {
    EXPECT_EQ(f.view.choices[control], entries);
    EXPECT_EQ(f.view.SelectedChoice(control), 0);
    EXPECT_FALSE(f.view.IsEnabled(control));
  }
  EXPECT_EQ(f.List().SelectedEntry(), 0);
  EXPECT_TRUE(f.view.IsEnabled(kUsbStart));
}

TEST(UsbFormatPageTest, NoDiskAtStartRecommendsTheLargestClustersAndStartAsksForADisk) {
  UsbFixture f;
  f.Open();
  EXPECT_TRUE(f.List().Entries().empty());
  EXPECT_EQ(f.view.texts[kUsbClusterList], "65536 bytes");

  // With nothing selected the click ends at one error box. The empty Prepared list shows that the
  // filter service was not asked to release a disk.
  f.page->Clicked(kUsbStart);
  const auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Please first select usb disk");
  EXPECT_EQ(messages[0].title, "Format usb disk");
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(f.filter.Prepared().empty());
}

// The list reports 0 sectors for a disk whose backing has 100. An unknown capacity does not stop
// the click at the option checks: the confirmation comes first as message 0, the disk is opened,
// and the error follows as message 1. Equal counts of opens and closes show that the handle was
// given back.
TEST(UsbFormatPageTest, AnUnreadCapacityOpensSaysWhyAndClosesUnwritten) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 0);
  TrackedDisk disk("physicaldrive1", 100);
  f.Open();
  f.page->Clicked(kUsbStart);
  const auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "The current usb disk is used by other application,\r\ncan't format");
  EXPECT_EQ(messages[1].title, "Format usb disk");
  EXPECT_EQ(messages[1].icon, MessageIcon::Error);
  EXPECT_EQ(disk.opens, 1);
  EXPECT_EQ(disk.closes, 1);
  EXPECT_TRUE(disk.disk->writes.empty());
  EXPECT_FALSE(f.page->JobRunning());
}

// Options that cannot make a volume: refused with one box, before the confirmation and
// before the disk is opened.
struct UsbRefusal {
  const char* name;
  // Used for both the listed capacity and the disk behind it, so the two agree and the refusal
  // comes from the options.
  std::uint32_t sectors;
  const char* root;
  // Index into the cluster list, where entry n stands for 512 << n bytes: 0 is one sector and 7 is
  // 128 sectors.
  int clusterEntry;
  const char* fill;  // with the data-area box ticked; nullptr leaves it clear
  const char* text;
};

class UsbRefusalTest : public ::testing::TestWithParam<UsbRefusal> {};

TEST_P(UsbRefusalTest, SaysWhyBeforeTheDiskIsOpened) {
  const UsbRefusal& c = GetParam();
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, c.sectors);
  TrackedDisk disk("physicaldrive1", c.sectors);
  f.Open();
  f.view.SetText(kUsbRootField, c.root);
  f.view.SelectChoice(kUsbClusterList, c.clusterEntry);
  if (c.fill != nullptr) {
    f.view.SetChecked(kUsbFillBox, true);
    f.view.SetText(kUsbFillField, c.fill);
  }
  // Exactly one message is expected, since a confirmation would have added a second. The counters
  // after it show that the refusal came before the filter service and the disk were touched.
  f.page->Clicked(kUsbStart);
  const auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 1u) << "no confirmation for options that cannot work";
  EXPECT_EQ(messages[0].text, c.text);
  EXPECT_EQ(messages[0].title, "Format usb disk");
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(disk.opens, 0);
  EXPECT_TRUE(f.filter.Prepared().empty());
  EXPECT_TRUE(disk.disk->writes.empty());
  EXPECT_FALSE(f.page->JobRunning());
}

// The numbers sit at the edges of the parsing. 4294967312 is 2^32 + 16 and would pass as 16 if it
// wrapped to 32 bits; the 23-digit value does not fit 64 bits either. "1E5" is valid hexadecimal
// but longer than a byte, and "-1" is a form that lenient number parsers accept. An empty root
// field counts as 0. In the last row one cluster of 128 sectors is larger than the whole disk of
// 100. The row names become part of the test names, so they hold letters and digits alone.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UsbRefusalTest,
    ::testing::Values(
        UsbRefusal{"RootEntries513", 32768, "513", 0, nullptr,
                   "the direction number is not greater than 32 fans (512),\r\n please re-setting again!"},
        UsbRefusal{"RootEntriesZero", 32768, "0", 0, nullptr,
                   "The root directory needs at least one entry, please re-setting again!"},
        UsbRefusal{"RootEntriesEmpty", 32768, "", 0, nullptr,
                   "The root directory needs at least one entry, please re-setting again!"},
        UsbRefusal{"RootEntriesPast32Bits", 32768, "4294967312", 0, nullptr,
                   "'4294967312' is too large a number, please re-setting again!"},
        UsbRefusal{"RootEntriesFarPast32Bits", 32768, "99999999999999999999999", 0, nullptr,
                   "'99999999999999999999999' is too large a number, please re-setting again!"},
        UsbRefusal{"FillOfThreeDigits", 32768, "256", 0, "1E5",
                   "'1E5' is not a hexadecimal byte (00 to FF), please re-setting again!"},
        UsbRefusal{"FillNotHex", 32768, "256", 0, "G1",
                   "'G1' is not a hexadecimal byte (00 to FF), please re-setting again!"},
        UsbRefusal{"FillWithSign", 32768, "256", 0, "-1",
                   "'-1' is not a hexadecimal byte (00 to FF), please re-setting again!"},
        UsbRefusal{"ClustersOf128SectorsOn100", 100, "256", 7, nullptr,
                   "The current setted clusters is too large, please re-setting again!"}),
    [](const ::testing::TestParamInfo<UsbRefusal>& info) { return std::string(info.param.name); });

TEST(UsbFormatPageTest, FormatsWithLabelAndFillThenReportsAndRestarts) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 32768);
  TrackedDisk disk("physicaldrive1", 32768, kOldByte);
  f.Open();
  f.Select(0);
  const std::string summary = f.Summary(0);
  EXPECT_EQ(f.view.GetText(kUsbStart), "Begin formatting " + summary + " disk");
  EXPECT_EQ(f.view.GetText(kUsbStatus), "!! The data in the " + summary + " disk will be losed!");
  f.view.SelectChoice(kUsbClusterList, 0);
  f.view.SetText(kUsbVolumeLabelField, "DATA");
  f.Toggle(kUsbFillBox);
  f.view.SetText(kUsbFillField, "E5");
  // 99 stands for "the report was never shown", which keeps that case apart from the expected 0
  // restarts. The callback takes the count while the report is on screen, because the list at the
  // end of the test could not tell the order.
  std::size_t restartsAtReport = 99;
  f.view.onMessage = [&](const testing::ShownMessage& message) {
    if (message.text == "Disk format is completed.") restartsAtReport = f.filter.Restarts().size();
  };
  const int listsBefore = f.Lists();
  f.page->Clicked(kUsbStart);
  // The worker reports through posted calls, and none has been run yet, so these checks see the
  // state set by the click itself: the running text and the locked controls.
  EXPECT_EQ(f.view.GetText(kUsbStatus), "Now formatting " + summary + " disk...");
  EXPECT_FALSE(f.view.IsEnabled(kUsbStart));
  EXPECT_FALSE(f.view.IsEnabled(kUsbDiskList));
  f.FinishFormat();

  // The same choices as made on the page; fields not set here must match the page's defaults, two
  // FATs and 256 root entries. Comparing whole images catches an option that the page drops or
  // alters. The check on expectedSuccess rules out two equal but failed formats.
  UsbFormatOptions options;
  options.clusterSizeIndex = 0;
  options.label = "DATA";
  options.fillDataArea = true;
  options.fillByte = 0xE5;
  bool expectedSuccess = false;
  EXPECT_EQ(disk.disk->bytes, ExpectedBytes(32768, options, expectedSuccess));
  ASSERT_TRUE(expectedSuccess);
  // Independent of the formatter: two FATs of 127 sectors and 256 root entries put the data
  // area at 271; the volume's last sector is not filled.
  EXPECT_EQ(disk.disk->Sector(271)[0], 0xE5);
  EXPECT_EQ(disk.disk->Sector(32766)[511], 0xE5);
  EXPECT_EQ(disk.disk->Sector(32767)[0], kOldByte);
  // The root directory starts at 1 + 2 * 127 = 255, and its first entry is the volume label,
  // padded with spaces to 11 characters. The 256 entries of 32 bytes take 16 sectors, which leads
  // to the data area at 271.
  EXPECT_EQ(std::string(disk.disk->Sector(255).begin(), disk.disk->Sector(255).begin() + 11), "DATA       ");

  const auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "Warning: after resetting the text in data area, the text of \n file will not recover!");
  EXPECT_EQ(messages[2].text, "Disk format is completed.");
  EXPECT_EQ(messages[2].title, "Format usb disk");
  EXPECT_EQ(messages[2].icon, MessageIcon::Information);
  // The report must come on the page's thread, which is the test's own here because FinishFormat
  // runs the posted calls.
  EXPECT_EQ(messages[2].thread, std::this_thread::get_id());
  EXPECT_EQ(restartsAtReport, 0u) << "the disk is restarted once the report is closed";
  EXPECT_EQ(f.filter.Restarts(), std::vector<std::string>{"E:"});
  EXPECT_EQ(f.Lists(), listsBefore + 1);
  EXPECT_EQ(disk.closes, disk.opens);
  EXPECT_EQ(f.view.GetText(kUsbStatus), "Please first select a usb disk");
  EXPECT_EQ(f.view.GetText(kUsbStart), "Begin formatting");
  EXPECT_TRUE(f.view.IsEnabled(kUsbStart));
  EXPECT_TRUE(f.view.IsEnabled(kUsbDiskList));
}

// Counts up to 512 pass; one between multiples of 16 is rounded up to fill its last root
// sector, and the field shows the count the volume got.
TEST(UsbFormatPageTest, RootEntriesUpTo512PassAndAreRoundedToWholeSectors) {
  // A root sector holds 512 / 32 = 16 entries, so 100 takes 7 sectors and becomes 112, 1 becomes
  // 16 and 17 becomes 32. The spaces around 17 must be ignored.
  const std::pair<const char*, const char*> cases[] = {{"512", "512"}, {"100", "112"}, {"1", "16"}, {" 17 ", "32"}};
  for (const auto& [root, shown] : cases) {
    SCOPED_TRACE(root);
    UsbFixture f;
    testing::AddUsbDisk(f.source, "E:", 1, 32768);
    TrackedDisk disk("physicaldrive1", 32768, kOldByte);
    f.Open();
    f.view.SetText(kUsbRootField, root);
    f.page->Clicked(kUsbStart);
    f.FinishFormat();
    EXPECT_EQ(f.view.MessageTexts().back(), "Disk format is completed.");
    EXPECT_EQ(f.view.GetText(kUsbRootField), shown);
    // Offset 0x11 of the boot sector holds the root entry count as a 16-bit little-endian number,
    // so the field is checked against what was really written.
    EXPECT_EQ(std::to_string(GetLe16(std::span<const std::uint8_t>(disk.disk->bytes), 0x11)), shown);
    EXPECT_EQ(f.filter.Restarts(), std::vector<std::string>{"E:"});
  }
}

// A layout with too many clusters is refused by the worker, which never waits for the
// page: its box is posted, shown on the page's thread in turn with its status line, and
// the page's failure report follows.
TEST(UsbFormatPageTest, TheWorkersOwnMessageIsPostedToThePageThread) {
  UsbFixture f;
  // With 512-byte clusters, 131072 sectors give about 130,000 clusters, while FAT16 ends at 65524.
  // The page's own checks let this through, so the refusal comes from the worker.
  testing::AddUsbDisk(f.source, "E:", 1, 131072);
  TrackedDisk disk("physicaldrive1", 131072, kOldByte);
  f.Open();
  f.view.SelectChoice(kUsbClusterList, 0);

  const auto testThread = std::this_thread::get_id();
  std::thread::id askingThread;
  f.view.onMessage = [&](const testing::ShownMessage& message) {
    // rfind with position 0 is a prefix test: it skips the confirmation and the failure report and
    // records the thread of the worker's box alone.
    if (message.text.rfind("The allocation unit", 0) != 0) return;
    askingThread = message.thread;
  };
  f.page->Clicked(kUsbStart);
  f.FinishFormat();

  EXPECT_FALSE(disk.Open());
  EXPECT_EQ(askingThread, testThread);
  const auto messages = f.view.MessageTexts();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].rfind("The allocation unit is not less", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2], " !! " + f.Summary(0) + ",format failure,please retry!");
  EXPECT_TRUE(disk.disk->writes.empty()) << "a refused layout writes nothing without a master boot record";
  EXPECT_EQ(f.view.GetText(kUsbStatus), "Please first select a usb disk");
  // By now the idle hint has replaced the worker's status text, so the text is looked up in the
  // view's log of changes.
  EXPECT_NE(std::find(f.view.log.begin(), f.view.log.end(),
                      "text 1009 The total number of allocation units is more than FAT16 supports!"),
            f.view.log.end());
}

// Reading the controls does not refuse anything: text that is not a usable number becomes 0, and
// the page's checks at the start of a format show the message.
TEST(UsbFormatPageTest, ReadOptionsFromTheControls) {
  struct Case {
    const char* root;
    const char* fill;
    std::uint32_t rootEntries;
    std::uint8_t fillByte;
  };
  // 4294967295 is the largest count that fits and is kept, while 4294967296 reads as 0. Spaces
  // around a number are dropped, but "12a" gives 0, not 12. Hexadecimal digits work in either
  // case.
  const Case cases[] = {{"256", "0", 256, 0},        {"512", "", 512, 0},       {"", "E5", 0, 0xE5},
                        {" 42 ", "e5", 42, 0xE5},     {"12a", "ZZ", 0, 0},       {"4294967296", "7", 0, 7},
                        {"4294967295", "FF", 4294967295u, 0xFF}};
  for (const Case& c : cases) {
    FakePageView view;
    view.SetText(kUsbRootField, c.root);
    view.SetText(kUsbFillField, c.fill);
    const UsbFormatOptions options = ReadUsbFormatOptions(view);
    EXPECT_EQ(options.rootEntries, c.rootEntries) << c.root;
    EXPECT_EQ(options.fillByte, c.fillByte) << c.fill;
  }

  FakePageView view;
  // Every list gets the entries "0" to "7", so the options can be seen to come from the selected
  // index and not from the entry's text: index 0 gives one FAT, and index 1 of the size list gives
  // 63 sectors.
  for (int control : {kUsbFatCountList, kUsbClusterList, kUsbDosVersionList, kUsbBootModeList, kUsbMbrSizeList}) {
    for (int i = 0; i < 8; ++i) view.AddChoice(control, std::to_string(i));
  }
  view.SelectChoice(kUsbFatCountList, 0);
  view.SelectChoice(kUsbClusterList, 5);
  view.SelectChoice(kUsbDosVersionList, 1);
  view.SelectChoice(kUsbBootModeList, 2);
  view.SelectChoice(kUsbMbrSizeList, 1);
  // 14 characters go in and the first 11 come out, the length of a FAT volume label. The field's
  // own limit does not help here because the text is set directly.
  view.SetText(kUsbVolumeLabelField, "ABCDEFGHIJKLMN");
  view.SetChecked(kUsbBootable, true);
  view.SetChecked(kUsbFillBox, true);
  const UsbFormatOptions options = ReadUsbFormatOptions(view);
  EXPECT_EQ(options.fatCount, 1u);
  EXPECT_EQ(options.clusterSizeIndex, 5u);
  EXPECT_EQ(options.label, "ABCDEFGHIJK");
  EXPECT_TRUE(options.dosBootable);
  EXPECT_TRUE(options.fillDataArea);
  EXPECT_EQ(options.dosVersion, DosVersion::Dos71);
  EXPECT_EQ(options.bootMode, BootMode::Zip);
  EXPECT_EQ(options.mbrSize, 63u);
}

TEST(UsbFormatPageTest, TheDataAreaWarningOnlyWhenTickedAndIdle) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 32768);
  TrackedDisk disk("physicaldrive1", 32768);
  f.Open();
  f.Toggle(kUsbFillBox);
  auto messages = f.view.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Format usb disk");
  EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
  EXPECT_EQ(messages[0].buttons, MessageButtons::Ok);
  EXPECT_TRUE(f.view.IsChecked(kUsbFillBox)) << "the box stays ticked";
  f.Toggle(kUsbFillBox);
  EXPECT_EQ(f.view.Messages().size(), 1u) << "clearing it shows nothing";

  // The gate holds the worker at the disk, so the format is certain to be running during the next
  // checks. It must be opened before FinishFormat, or the worker would never end, and the format
  // must finish before the gate goes out of scope.
  testing::ThreadGate gate;
  disk.gate = &gate;
  f.page->Clicked(kUsbStart);
  ASSERT_TRUE(gate.WaitUntilReached());
  // Taken after the click, so the confirmation is already counted and the comparison sees just
  // what the toggle adds.
  const std::size_t before = f.view.Messages().size();
  f.Toggle(kUsbFillBox);
  EXPECT_EQ(f.view.Messages().size(), before) << "no warning while a format runs";
  gate.Open();
  f.FinishFormat();
}

TEST(UsbFormatPageTest, FocusHintsWhileIdle) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 32768);
  TrackedDisk disk("physicaldrive1", 32768);
  f.Open();
  const std::pair<int, const char*> hints[] = {
      {kUsbVolumeLabelField, "the disk volume lable is smaller than 11 character"},
      {kUsbRootField, "set the max file number in disk root directory"},
      {kUsbClusterList, "the least bytes per unit of file stored in disk "},
      {kUsbFatCountList, "one mainly FAT+one backup FAT(choice)"},
      {kUsbFillField, "Data area is stored file content."}};
  for (const auto& [control, hint] : hints) {
    f.page->FocusReceived(control);
    EXPECT_EQ(f.view.GetText(kUsbStatus), hint);
  }
  // The disk list has no hint of its own, so the text of the last control in the table above must
  // remain.
  f.page->FocusReceived(kUsbDiskList);
  EXPECT_EQ(f.view.GetText(kUsbStatus), "Data area is stored file content.") << "other controls give no hint";

  testing::ThreadGate gate;
  disk.gate = &gate;
  f.page->Clicked(kUsbStart);
  ASSERT_TRUE(gate.WaitUntilReached());
  // This field does give a hint while idle, so an unchanged status line shows that the running
  // format keeps it.
  f.page->FocusReceived(kUsbRootField);
  EXPECT_EQ(f.view.GetText(kUsbStatus), "Now formatting " + f.Summary(0) + " disk...");
  gate.Open();
  f.FinishFormat();
}

TEST(UsbFormatPageTest, TheHiddenDosGroupStillFollowsItsBoxAndBootMode) {
  UsbFixture f;
  f.Open();
  // ZIP is chosen before the box is ticked; starting from FDD, the reset to entry 0 could not be
  // noticed.
  f.view.SelectChoice(kUsbBootModeList, 2);
  f.Toggle(kUsbBootable);
  EXPECT_TRUE(f.view.IsEnabled(kUsbDosVersionList));
  EXPECT_TRUE(f.view.IsEnabled(kUsbBootModeList));
  EXPECT_EQ(f.view.SelectedChoice(kUsbBootModeList), 0) << "back to FDD boot";
  EXPECT_FALSE(f.view.IsEnabled(kUsbMbrSizeList));
  // HDD and ZIP boot put a master boot record in front of the volume and so need its size; FDD
  // boot has none. FDD comes last so that the size list has to go from enabled back to disabled.
  for (const auto& [mode, mbrEnabled] : {std::pair{1, true}, std::pair{2, true}, std::pair{0, false}}) {
    f.view.SelectChoice(kUsbBootModeList, mode);
    f.page->SelectionChanged(kUsbBootModeList);
    EXPECT_EQ(f.view.IsEnabled(kUsbMbrSizeList), mbrEnabled) << mode;
  }
  // Back to HDD boot, so that the size list is enabled again and clearing the box has to disable
  // all three controls.
  f.view.SelectChoice(kUsbBootModeList, 1);
  f.page->SelectionChanged(kUsbBootModeList);
  f.Toggle(kUsbBootable);
  for (int control : {kUsbDosVersionList, kUsbBootModeList, kUsbMbrSizeList}) {
    EXPECT_FALSE(f.view.IsEnabled(control)) << control;
  }
}

TEST(UsbFormatPageTest, RemovingTheSelectedLastDiskMovesTheSelectionAndShowingRestartsOnlyServedDisks) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 32768, 512, true);
  testing::AddUsbDisk(f.source, "F:", 2, 32768, 512, true);
  f.Open();
  f.Select(1);
  f.page->Shown();
  // Hiding the page in between makes the second Shown a new showing, so the selected disk is
  // restarted again.
  f.page->Hidden();
  f.page->Shown();
  EXPECT_EQ(f.filter.Restarts(), (std::vector<std::string>{"F:", "F:"})) << "once per showing";

  // The removed disk was the selected last entry, index 1. The selection falls back to 0, and the
  // next showing must restart E: and not the disk that has gone.
  f.source.volumes.pop_back();
  f.page->DeviceChanged(DeviceChange::RemovalComplete);
  EXPECT_EQ(f.page->SavedSelection(), 0);
  EXPECT_EQ(f.List().SelectedEntry(), 0);

  f.page->Hidden();
  f.page->Shown();
  EXPECT_EQ(f.filter.Restarts().back(), "E:");

  f.source.volumes.clear();
  f.page->DeviceChanged(DeviceChange::RemovalComplete);
  EXPECT_EQ(f.List().SelectedEntry(), -1);
  f.page->Hidden();
  f.page->Shown();
  // The count stays at the three earlier restarts, F: twice and E: once, because there is no
  // selection left to act on.
  EXPECT_EQ(f.filter.Restarts().size(), 3u) << "with no disks, showing restarts nothing";
}

// The fill's progress reaches the status line as a percentage, posted to the page's
// thread only when it moves; the end of the format replaces it.
TEST(UsbFormatPageTest, TheFillShowsItsProgressInTheStatusLine) {
  UsbFixture f;
  testing::AddUsbDisk(f.source, "E:", 1, 32768);
  TrackedDisk disk("physicaldrive1", 32768, kOldByte);
  f.Open();
  f.view.SelectChoice(kUsbClusterList, 0);
  f.Toggle(kUsbFillBox);
  f.view.SetText(kUsbFillField, "E5");
  f.page->Clicked(kUsbStart);
  f.FinishFormat();
  // The log holds text changes as "text", the control's number and the new text. This prefix picks
  // out the progress lines, and stoi reads the number behind it, stopping at the first character
  // that is not a digit.
  const std::string prefix = "text " + std::to_string(kUsbStatus) + " Now formatting " + f.Summary(0) +
                             " disk... filling the data area: ";
  std::vector<int> percents;
  for (const std::string& line : f.view.log) {
    if (line.starts_with(prefix)) percents.push_back(std::stoi(line.substr(prefix.size())));
  }
  // With fewer than two values the order and repeat checks below would pass without testing
  // anything. Sorted values with no equal neighbours mean that each percentage is larger than the
  // one before.
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << "each percentage once";
  EXPECT_EQ(f.view.MessageTexts().back(), "Disk format is completed.");
  EXPECT_EQ(f.view.GetText(kUsbStatus), "Please first select a usb disk");
}

// A disk larger than FAT16 holds at any cluster size: the page asks before the data-loss
// confirmation whether to make the largest volume it holds at the chosen size.
TEST(UsbFormatPageTest, ADiskTooLargeForFat16IsOfferedTheLargestVolume) {
  for (const bool agree : {true, false}) {
    SCOPED_TRACE(agree ? "yes" : "no");
    UsbFixture f;
    testing::AddUsbDisk(f.source, "E:", 1, 16777216);  // 8 GiB
    // Without the fill only the volume's first sectors are written.
    TrackedDisk disk("physicaldrive1", 4096, kOldByte);
    f.Open();
    EXPECT_EQ(f.view.texts[kUsbClusterList], "65536 bytes");
    // The single queued answer goes to the offer, which is the first box. After Yes the data-loss
    // confirmation still follows as message 1; after No the click ends without opening the disk.
    f.view.Answer({agree ? MessageAnswer::Yes : MessageAnswer::No});
    f.page->Clicked(kUsbStart);
    if (agree) f.FinishFormat();
    const auto messages = f.view.Messages();
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "The disk holds 8.00 GiB, more than FAT16 can use with 65536-byte allocation units.\r\n"
              "Format a volume of 4.00 GiB at the start of the disk and leave the rest unused?");
    EXPECT_EQ(messages[0].buttons, MessageButtons::YesNo);
    if (!agree) {
      EXPECT_EQ(messages.size(), 1u);
      EXPECT_EQ(disk.opens, 0);
      continue;
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].title, "Varnis hint");
    EXPECT_EQ(messages[2].text, "Disk format is completed.");
    const auto boot = std::span<const std::uint8_t>(disk.disk->bytes).first(512);
    // Offset 0x20 holds the volume's 32-bit sector count. One reserved sector, two FATs of 256 and
    // 16 root sectors make 529; 65524 clusters of 128 add 8387072, and 127 more sectors fit
    // without completing another cluster: 8387728. One sector more would give 65525 clusters, past
    // the FAT16 limit.
    EXPECT_EQ(GetLe32(boot, 0x20), 8387728u) << "65524 clusters of 65536 bytes";
    // Offset 0x0D is the number of sectors per cluster: 128 * 512 = 65536 bytes, the size chosen
    // in the list.
    EXPECT_EQ(boot[0x0D], 128);
  }
}

}  // namespace
}  // namespace quorvex
