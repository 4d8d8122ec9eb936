// Whole formats of disk images through the real widgets, the message boxes answered as a
// user would, checked byte by byte; and the start-up loop showing a fresh sheet.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/sheet.h"
#include "disk/sector_device.h"
#include "fat12/floppy_writer.h"
#include "fat16/fat16_formatter.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/sheet_dialog.h"
#include "gui/qt/sheet_host.h"
#include "tests/gui/gui_support.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// The same moment goes to the host's clock and to the reference format, so bytes derived from the
// time agree when the two results are compared.
constexpr LocalTime kStamp{2008, 10, 14, 14, 37, 45};
// Being non-zero, the old contents can be told from sectors that the format clears to zero.
constexpr std::uint8_t kOldByte = 0x5A;

// Object names are the control identifiers as text, and the search goes down through nested
// widgets. A missing control is only a non-fatal failure and null is still returned, so a test
// that goes on to use the pointer needs the control to exist.
template <typename Widget>
Widget* Find(const QWidget& root, const char* name) {
  auto* widget = root.findChild<Widget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// An image of `sectors` sectors holding kOldByte throughout.
std::string MakeImage(const testing::ScratchDirectory& scratch, std::uint32_t sectors) {
  // The sector count is widened before it is multiplied by 512, so the byte count is worked out in
  // size_t. 4000 sectors make a file of 2,048,000 bytes.
  const auto path = scratch.File("stick.img");
  testing::WriteWholeFile(path, std::vector<std::uint8_t>(std::size_t{sectors} * 512, kOldByte));
  return path.string();
}

// A page view that swallows whatever it is told. It lets FormatUsbDisk run directly for the
// reference result, with no widgets to update and no boxes to answer.
class Quiet : public UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view) override {}
  void ShowMessageBox(std::string_view, std::string_view, MessageIcon, MessageButtons) override {}
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

// Formats through the widgets, then has WriteFloppy write the same floppy type with the same clock
// to a memory disk that began with the same contents. Comparing the two whole images also shows
// that the GUI run touched nothing it should have left alone.
TEST(GuiFormatTest, StandardEditionWritesOnePointFourFourOntoAnImage) {
  testing::ScratchDirectory scratch;
  // 4000 sectors leave 1120 beyond the 2880 of a 1.44M floppy, so there is a tail in which stray
  // writes would show.
  const std::string image = MakeImage(scratch, 4000);
  gui::GuiHost host({.images = {image}});
  // Set before the format starts; with the real time, the image could differ from the reference.
  host.clock = FixedClock(kStamp);
  gui::SheetDialog sheet(host);
  sheet.show();

  auto* list = Find<QListWidget>(sheet, "1037");
  ASSERT_EQ(list->count(), 1);
  const QString entry = list->item(0)->text();
  // Disk numbers are given out once per process, so the image's depends on the tests before.
  const QString number = entry.section('.', 0, 0);
  // toInt gives 0 for text that is not a number, so this also catches an entry that does not begin
  // with its number and a dot.
  ASSERT_GT(number.toInt(), 0) << entry.toStdString();
  const QString name = "image" + number;
  EXPECT_TRUE(entry.startsWith(number + ".QUORVEX DISK IMAGE(2.0MB\\512B): " + name + "(")) << entry.toStdString();
  // The only entry starts out selected, and choosing it again would change nothing. Clearing the
  // selection first makes the next line a real selection change that the page is told about.
  list->clearSelection();
  list->setCurrentRow(0);  // as a click does
  auto* start = Find<QPushButton>(sheet, "1032");
  EXPECT_EQ(start->text(), "Ready to format " + name + "(2.0M,Unknown)  disk");

  // Made before the click, so that its timer can press the default button of a box even while the
  // click has not yet returned.
  testing::BoxAnswerer answerer;
  start->click();
  // A box is counted just before its button is pressed, so two boxes alone would not mean the page
  // has finished. The Start button being enabled again completes the condition.
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 2 && start->isEnabled(); }));

  const auto& seen = answerer.Seen();
  EXPECT_EQ(seen[0].text, "The data will be losed after formatting,continue?");
  EXPECT_EQ(seen[0].title, "Varnis hint");
  EXPECT_EQ(seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(seen[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(seen[1].text, " " + name + "(2.0M,FAT12)  disk is completed.") << "named as the list shows it now";
  EXPECT_EQ(seen[1].title, "Format usb disk");
  EXPECT_EQ(seen[1].icon, QMessageBox::Information);
  EXPECT_EQ(seen[1].buttons, QMessageBox::Ok);
  EXPECT_EQ(Find<QLabel>(sheet, "1033")->text(), "Please select a usb disk");
  EXPECT_TRUE(list->isEnabled());

  // Same size and same old byte as the image file, so sectors the floppy does not cover must match
  // as well.
  auto expected = std::make_shared<testing::MemoryDisk>(4000 * 512, kOldByte);
  SectorDevice device(std::make_unique<testing::MemoryBackend>(expected), "expected");
  ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "", FixedClock(kStamp)), 1);
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  const std::vector<std::uint8_t> written = testing::ReadWholeFile(image);
  EXPECT_EQ(written, expected->bytes);
  // The last two bytes of the first sector hold the boot signature, 55 AA.
  EXPECT_EQ(written[510], 0x55);
  EXPECT_EQ(written[511], 0xAA);
  // 2880 * 512 = 1,474,560 is the offset of the first byte after the floppy.
  EXPECT_EQ(written[2880 * 512], kOldByte) << "past the floppy the image keeps its contents";
  EXPECT_TRUE(sheet.close());
}

// Sets the options through the controls, then passes the same options to FormatUsbDisk on a memory
// disk and compares the images. 32768 sectors make a 16 MB disk.
TEST(GuiFormatTest, UsbDiskFormatWritesAVolumeWithLabelAndFillOntoAnImage) {
  testing::ScratchDirectory scratch;
  const std::string image = MakeImage(scratch, 32768);
  gui::GuiHost host({.images = {image}});
  host.clock = FixedClock(kStamp);
  gui::SheetDialog sheet(host);
  sheet.show();
  // The page's controls are made when its tab is first shown, so the lookups below would find
  // nothing without this switch.
  sheet.Tabs()->setCurrentIndex(2);

  ASSERT_EQ(Find<QListWidget>(sheet, "1004")->count(), 1);
  // Entry 0 is 512 BYTES here and a single FAT in the next list; the reference options below use
  // the same index and count.
  Find<QComboBox>(sheet, "1017")->setCurrentIndex(0);
  Find<QComboBox>(sheet, "1021")->setCurrentIndex(0);
  Find<QLineEdit>(sheet, "1003")->setText("DATA");
  Find<QLineEdit>(sheet, "1010")->setText("512");
  Find<QLineEdit>(sheet, "1022")->setText("E5");
  testing::BoxAnswerer answerer;
  // Ticking the fill box raises a warning at once. It is waited for here so that the later count
  // of three means this warning, the data-loss question and the completion notice.
  Find<QCheckBox>(sheet, "1007")->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 1; }));
  EXPECT_EQ(answerer.Seen()[0].icon, QMessageBox::Warning);

  // The status line as the user sees it during the format, sampled also while a box is up.
  auto* status = Find<QLabel>(sheet, "1009");
  QStringList statusLines;
  QTimer sampler;
  sampler.setInterval(1);
  // A reading is kept only when it differs from the last one, so a text that stands for a long
  // time gives one entry.
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (statusLines.isEmpty() || statusLines.back() != status->text()) statusLines.push_back(status->text());
  });
  sampler.start();
  auto* start = Find<QPushButton>(sheet, "1002");
  start->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 3 && start->isEnabled(); }));
  sampler.stop();
  EXPECT_TRUE(statusLines.contains("Now formatting image1(16.0M,Unknown)  disk... filling the data area: 100%"))
      << statusLines.join(" | ").toStdString();
  // Entry 0 is the warning from the fill box, so the boxes of the format itself start at 1.
  const auto& seen = answerer.Seen();
  EXPECT_EQ(seen[1].text, "formate the USB disk and you will lose the data which is in USB disk, continue or not?");
  EXPECT_EQ(seen[1].title, "Varnis hint");
  EXPECT_EQ(seen[2].text, "Disk format is completed.");
  EXPECT_EQ(seen[2].title, "Format usb disk");
  EXPECT_EQ(seen[2].icon, QMessageBox::Information);
  EXPECT_EQ(Find<QLabel>(sheet, "1009")->text(), "Please first select a usb disk");
  EXPECT_EQ(start->text(), "Begin formatting");

  // These restate what was entered in the controls. The fill text is hexadecimal: E5 there is 0xE5
  // here.
  UsbFormatOptions options;
  options.clusterSizeIndex = 0;
  options.fatCount = 1;
  options.rootEntries = 512;
  options.label = "DATA";
  options.fillDataArea = true;
  options.fillByte = 0xE5;
  auto expected = std::make_shared<testing::MemoryDisk>(32768 * 512, kOldByte);
  Quiet page;
  FormatDiskRecord disk;
  disk.sectorCount = 32768;
  bool succeeded = false;
  // The device is a temporary that is gone after this statement; the shared pointer keeps the
  // memory disk's bytes readable for the comparison.
  FormatUsbDisk(disk, options, SectorDevice(std::make_unique<testing::MemoryBackend>(expected), "expected"), page,
                succeeded, {kEnglish, FixedClock(kStamp), {}});
  ASSERT_TRUE(succeeded);
  const std::vector<std::uint8_t> written = testing::ReadWholeFile(image);
  EXPECT_EQ(written, expected->bytes);
  EXPECT_EQ(written[0x10], 1) << "one FAT";
  // The root entry count is a little-endian word at 0x11: 512 is stored as 00 02, and 0x00 | (0x02
  // << 8) gives 512 back.
  EXPECT_EQ(written[0x11] | (written[0x12] << 8), 512) << "root entries as typed";
  EXPECT_EQ(written[32767 * 512], kOldByte) << "the volume's last sector is not filled";
  EXPECT_TRUE(sheet.close());
}

// 2000 sectors are 1,024,000 bytes, short of the 1,474,560 a 1.44M floppy needs. The one image is
// selected from the start, so the click goes straight to the size check.
TEST(GuiFormatTest, AnImageTooSmallForTheFloppyIsRefusedUntouched) {
  testing::ScratchDirectory scratch;
  const std::string image = MakeImage(scratch, 2000);
  gui::GuiHost host({.images = {image}});
  gui::SheetDialog sheet(host);
  sheet.show();
  testing::BoxAnswerer answerer;
  Find<QPushButton>(sheet, "1032")->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 1; }));
  // Another turn of the event loop gives a second box the chance to appear before the count is
  // checked again.
  QApplication::processEvents();
  ASSERT_EQ(answerer.Seen().size(), 1u) << "refused before the data-loss question";
  EXPECT_EQ(answerer.Seen()[0].text, "The capacity of usb disk is less than 1.44M,can't format!");
  EXPECT_EQ(answerer.Seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(testing::ReadWholeFile(image), std::vector<std::uint8_t>(2000 * 512, kOldByte));
}

// The hotplug monitor reports from a thread of its own; the pages refresh on the GUI
// thread, once for a burst of events.
TEST(GuiFormatTest, DeviceEventsFromAnotherThreadRefreshThePagesOnTheGuiThread) {
  testing::ScratchDirectory scratch;
  // The host is given a path where no file exists yet, so the lists start empty and the image can
  // turn up later like a plugged-in disk.
  const std::string image = scratch.File("later.img").string();
  gui::GuiHost host({.images = {image}});
  gui::SheetDialog sheet(host);
  sheet.show();
  sheet.Tabs()->setCurrentIndex(2);
  auto* standardList = Find<QListWidget>(sheet, "1037");
  auto* usbList = Find<QListWidget>(sheet, "1004");
  ASSERT_EQ(standardList->count(), 0);

  testing::WriteWholeFile(image, std::vector<std::uint8_t>(2880 * 512, 0));
  int dispatched = 0;
  // Connected before the reports start, so no refresh escapes the count. The counter is a plain
  // int because the slot runs on the GUI thread, which its first line checks.
  const QMetaObject::Connection counting =
      QObject::connect(&host.Relay(), &gui::DeviceEventRelay::DeviceChanged, &sheet, [&](DeviceChange) {
    EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
    ++dispatched;
  });
  // The GUI thread waits in join and runs no events meanwhile, so the three reports are all in
  // before the first can be dispatched. That makes a single refresh the expected count.
  std::thread monitor([&host] {
    for (int i = 0; i < 3; ++i) host.Relay().DeviceArrived({DeviceEventKind::Arrival, "sdz", "/dev/sdz", "add", "disk"});
  });
  monitor.join();
  ASSERT_TRUE(testing::WaitUntil([&] { return standardList->count() == 1 && usbList->count() == 1; }));
  EXPECT_EQ(dispatched, 1) << "a burst is one refresh";
  EXPECT_EQ(usbList->currentRow(), 0);
  QObject::disconnect(counting);

  // The file goes before the removal is reported; the other way round, a refresh could still find
  // the image and list it.
  std::filesystem::remove(image);
  host.Relay().DeviceRemoved({DeviceEventKind::Removal, "sdz", "/dev/sdz", "remove", "disk"});
  ASSERT_TRUE(testing::WaitUntil([&] { return standardList->count() == 0 && usbList->count() == 0; }));
}

// A page that asks for the sheet again makes the loop show a fresh one, on its first tab,
// with none of the last one's pages.
TEST(GuiFormatTest, TheStartUpLoopShowsAFreshSheetWhileAPageAsksForIt) {
  gui::GuiHost host;
  gui::QtSheetHost sheets(host);
  int shown = 0;
  std::vector<int> firstTab;
  std::vector<bool> usbPageMade;
  sheets.onSheet = [&](gui::SheetDialog& sheet) {
    ++shown;
    // The zero timer fires once the sheet's event loop runs, and having the sheet as its context
    // cancels it if the sheet is destroyed first. The pass number is copied because shown goes on
    // counting.
    QTimer::singleShot(0, &sheet, [&, pass = shown] {
      firstTab.push_back(sheet.Tabs()->currentIndex());
      // Looked up before the tab is changed, since showing tab 2 is what makes that page. A page
      // left over from the first sheet would turn the second entry true.
      usbPageMade.push_back(sheet.Presenter().Page(2) != nullptr);
      sheet.Tabs()->setCurrentIndex(2);
      // Only the first sheet asks, so the loop must show exactly one more and then end.
      if (pass == 1) RequestSheetAgain();  // as the enhanced page does on its exit question
      sheet.reject();
    });
  };
  EXPECT_EQ(RunSheet(sheets), 0);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(firstTab, (std::vector<int>{0, 0}));
  EXPECT_EQ(usbPageMade, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace quorvex
