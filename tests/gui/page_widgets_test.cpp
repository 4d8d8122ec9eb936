// The two pages as Qt widgets: every control found by its identifier, with its caption,
// kind and initial state; the hidden DOS group; pages made on first showing.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/texts.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/qt_page_view.h"
#include "gui/qt/sheet_dialog.h"
#include "tests/gui/gui_support.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// Looks a control up by its identifier anywhere below root. Null is reported as a failure but
// still returned, so callers that go on without an ASSERT rely on the control being there.
template <typename Widget>
Widget* Find(const QWidget& root, const char* name) {
  auto* widget = root.findChild<Widget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Lists the entries in the order the user sees them, so comparing the result checks the sorting as
// well as the texts.
QStringList Entries(const QComboBox* combo) {
  QStringList entries;
  for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
  return entries;
}

// The sheet is made without a host and is not shown: captions and initial states must already be
// right once the first page exists. The clicks at the end then check how the controls act on each
// other.
TEST(PageWidgetsTest, StandardPageControlsCaptionsAndInitialStates) {
  gui::SheetDialog sheet;
  struct Caption {
    const char* name;
    const char* text;
  };
  for (const Caption& c : {Caption{"1011", "Select usb disk"}, Caption{"1033", "status hint"}}) {
    EXPECT_EQ(Find<QLabel>(sheet, c.name)->text(), c.text);
  }
  EXPECT_EQ(Find<QGroupBox>(sheet, "1014")->title(), "");
  EXPECT_EQ(Find<QGroupBox>(sheet, "1036")->title(), "Select floppy type");
  ASSERT_NE(Find<QListWidget>(sheet, "1037"), nullptr);
  for (const Caption& c : {Caption{"1034", "720K"}, Caption{"1038", "1.2M"}, Caption{"1035", "1.44M"}}) {
    auto* radio = Find<QRadioButton>(sheet, c.name);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->text(), c.text);
    // Exactly one type starts chosen, 1.44M. The name is wrapped in a string because comparing two
    // char pointers would compare addresses.
    EXPECT_EQ(radio->isChecked(), std::string(c.name) == "1035");
  }
  auto* bootable = Find<QCheckBox>(sheet, "1063");
  EXPECT_EQ(bootable->text(), "DOS bootable disk");
  EXPECT_FALSE(bootable->isChecked());
  auto* dos = Find<QComboBox>(sheet, "1070");
  EXPECT_TRUE(dos->isEditable());
  EXPECT_EQ(Entries(dos), (QStringList{"DOS 6.22", "DOS 7.1"}));
  EXPECT_EQ(dos->currentText(), "DOS 7.1");
  EXPECT_FALSE(dos->isEnabled());
  auto* start = Find<QPushButton>(sheet, "1032");
  EXPECT_EQ(start->text(), "Begin formatting...");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_TRUE(start->isDefault());

  // The DOS version list follows the check box: disabled while the box is clear, enabled by this
  // click.
  bootable->click();
  EXPECT_TRUE(dos->isEnabled());
  // Choosing 1.2M must do two things, put its hint on the status line and release the 1.44M button
  // that was on.
  Find<QRadioButton>(sheet, "1038")->click();
  EXPECT_EQ(Find<QLabel>(sheet, "1033")->text(), "Set usb disk fat as 1.2M floppy.");
  EXPECT_FALSE(Find<QRadioButton>(sheet, "1035")->isChecked()) << "the radio buttons switch each other off";
}

TEST(PageWidgetsTest, UsbFormatPageIsMadeOnItsFirstShowingWithItsControls) {
  gui::SheetDialog sheet;
  // findChild is called directly because null is the right answer here, and Find would report it
  // as a failure.
  EXPECT_EQ(sheet.findChild<QWidget*>("1004"), nullptr) << "not made before it is shown";
  // Changing the tab is enough to make the page; the sheet itself has not been shown yet.
  sheet.Tabs()->setCurrentIndex(2);

  struct Caption {
    const char* name;
    const char* text;
  };
  for (const Caption& c : {Caption{"1006", "Select usb disk"}, Caption{"1019", "FAT number"},
                           Caption{"1013", "Unit size"}, Caption{"1001", "Volume lable"},
                           Caption{"1012", "stored file number"}, Caption{"1009", "status hint"}}) {
    EXPECT_EQ(Find<QLabel>(sheet, c.name)->text(), c.text) << c.name;
  }
  EXPECT_EQ(Find<QGroupBox>(sheet, "1008")->title(), "");
  EXPECT_EQ(Find<QGroupBox>(sheet, "1000")->title(), "Format option");
  EXPECT_EQ(Find<QCheckBox>(sheet, "1007")->text(), "Data area set as");
  EXPECT_EQ(Find<QPushButton>(sheet, "1002")->text(), "Begin formatting...");
  auto* fats = Find<QComboBox>(sheet, "1021");
  EXPECT_EQ(Entries(fats), (QStringList{"1", "2"}));
  EXPECT_EQ(fats->currentText(), "2");
  auto* clusters = Find<QComboBox>(sheet, "1017");
  EXPECT_EQ(Entries(clusters), (QStringList{"512 BYTES", "1024 BYTES", "2048 BYTES", "4096 BYTES", "8192 BYTES",
                                            "16384 BYTES", "32768 BYTES", "65536 BYTES"}));
  EXPECT_EQ(clusters->currentText(), "65536 BYTES") << "the recommendation with no disk";
  auto* label = Find<QLineEdit>(sheet, "1003");
  EXPECT_EQ(label->maxLength(), 11);
  EXPECT_EQ(label->text(), "");
  EXPECT_EQ(Find<QLineEdit>(sheet, "1010")->text(), "256");
  auto* fill = Find<QLineEdit>(sheet, "1022");
  EXPECT_EQ(fill->maxLength(), 2);
  EXPECT_EQ(fill->text(), "0");
  // Emptied first: with the initial 0 left in, the two-character limit would leave room for one
  // more key only.
  fill->clear();
  // Typed as keys because setText bypasses a validator. The e comes out as a capital and the x is
  // not taken.
  QTest::keyClicks(fill, "e5x");
  EXPECT_EQ(fill->text(), "E5") << "capitals, two characters";
  auto* root = Find<QLineEdit>(sheet, "1010");
  root->clear();
  // The letter is dropped and typing goes on after it, so 5a1 leaves 51 and not just 5.
  QTest::keyClicks(root, "5a1");
  EXPECT_EQ(root->text(), "51") << "digits only";

  // The DOS-bootable group exists, stays hidden and starts disabled.
  sheet.show();
  // No widget is visible before its window is shown, so these checks mean something only after the
  // show above. The drive list checked at the end shows that the page itself is visible and only
  // this group is hidden.
  for (const char* name : {"1062", "1067", "1066", "1065", "-1", "1069"}) {
    QWidget* widget = Find<QWidget>(sheet, name);
    ASSERT_NE(widget, nullptr);
    EXPECT_FALSE(widget->isVisible()) << name;
  }
  // Besides being hidden, the three lists of the group are disabled, yet they still hold the
  // initial choices checked next.
  for (const char* name : {"1067", "1065", "1069"}) EXPECT_FALSE(Find<QWidget>(sheet, name)->isEnabled()) << name;
  EXPECT_EQ(Find<QComboBox>(sheet, "1065")->currentText(), "FDD boot");
  EXPECT_EQ(Find<QComboBox>(sheet, "1069")->currentText(), "32");
  EXPECT_EQ(Find<QComboBox>(sheet, "1067")->currentText(), "6.22");
  EXPECT_TRUE(Find<QWidget>(sheet, "1004")->isVisible());
}

// Moving the focus to a control puts that control's hint on the status line. This needs an active
// window, which some platforms never grant, so the test skips itself there instead of failing.
TEST(PageWidgetsTest, FocusGivesTheUsbPagesHints) {
  gui::SheetDialog sheet;
  sheet.Tabs()->setCurrentIndex(2);
  sheet.show();
  sheet.activateWindow();
  QApplication::setActiveWindow(&sheet);
  if (!testing::WaitUntil([&] { return sheet.isActiveWindow(); }, std::chrono::seconds(2))) {
    GTEST_SKIP() << "this platform gives no window the focus";
  }
  Find<QLineEdit>(sheet, "1010")->setFocus();
  // Polled, because the focus change and the hint may arrive only as events are processed.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return Find<QLabel>(sheet, "1009")->text() == "set the max file number in disk root directory";
  }, std::chrono::seconds(5)));
  // A second control shows that the hint is replaced when the focus moves on.
  Find<QComboBox>(sheet, "1021")->setFocus();
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return Find<QLabel>(sheet, "1009")->text() == "one mainly FAT+one backup FAT(choice)"; },
      std::chrono::seconds(5)));
}

TEST(PageWidgetsTest, ChineseFlagLeavesTheTemplateCaptions) {
  SetLanguageFlag(kChinese);
  {
    // The captions are chosen while the sheet is made, so the flag is set before this. The inner
    // scope destroys the sheet before the flag goes back.
    gui::SheetDialog sheet;
    EXPECT_EQ(Find<QLabel>(sheet, "1011")->text(), QString::fromUtf8(TextIn(TextId::SelectUsbDisk, kChinese).data()));
    EXPECT_EQ(Find<QPushButton>(sheet, "1032")->text(),
              QString::fromUtf8(TextIn(TextId::BeginFormattingEllipsis, kChinese).data()));
  }
  // The flag outlives the test, and the other tests here expect English captions.
  SetLanguageFlag(kEnglish);
}

TEST(PageWidgetsTest, AnEditableListWithTypedTextChoosesNothing) {
  QWidget page;
  // The page owns the list as its parent. It is declared before the view and so destroyed after
  // it, and the view never holds a dead widget.
  auto* combo = new QComboBox(&page);
  combo->setObjectName("1070");
  combo->setEditable(true);
  // The mark is set before any entry is added. DOS 7.1 goes in first and must still end up after
  // DOS 6.22.
  combo->setProperty(gui::kSortedProperty, true);
  gui::QtPageView view(&page, nullptr);
  view.AddChoice(1070, "DOS 7.1");
  view.AddChoice(1070, "DOS 6.22");
  EXPECT_EQ(Entries(combo), (QStringList{"DOS 6.22", "DOS 7.1"})) << "kept sorted";
  view.SelectChoice(1070, 1);
  EXPECT_EQ(view.SelectedChoice(1070), 1);
  // Editing the text does not move a combo box's current index, which stays at 1 here. The view
  // must therefore look at the text itself to answer -1.
  combo->setEditText("DOS 5");
  EXPECT_EQ(view.SelectedChoice(1070), -1);
  // Choosing by index replaces the typed text, so the list has a valid choice again.
  view.SelectChoice(1070, 0);
  EXPECT_EQ(view.SelectedChoice(1070), 0);
}


// Mouse clicks on a drive list work as in a classic list box: beside the entries they keep
// the selection, on an entry they select it and are reported, even when it was selected.
TEST(PageWidgetsTest, DriveListClicksKeepOrSelectAndAlwaysReportAnEntry) {
  enum class Where { Entry, BelowTheEntries };
  struct Case {
    const char* name;
    Where where;
    int entry;  // the entry clicked
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    int selected;  // afterwards
    int reports;
  };
  // Every case starts with entry 1 selected, so a result of 1 means the selection was kept. The
  // entry number has no effect in the cases that click below the entries. With control held, a
  // single-selection list in Qt would normally deselect the entry; here it must stay selected and
  // still be reported.
  const Case cases[] = {
      {"the selected entry", Where::Entry, 1, Qt::LeftButton, Qt::NoModifier, 1, 1},
      {"another entry", Where::Entry, 2, Qt::LeftButton, Qt::NoModifier, 2, 1},
      {"below the entries", Where::BelowTheEntries, 0, Qt::LeftButton, Qt::NoModifier, 1, 0},
      {"below the entries with control", Where::BelowTheEntries, 0, Qt::LeftButton, Qt::ControlModifier, 1, 0},
      {"the selected entry with control", Where::Entry, 1, Qt::LeftButton, Qt::ControlModifier, 1, 1},
      {"below the entries with the right button", Where::BelowTheEntries, 0, Qt::RightButton, Qt::NoModifier, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QListWidget list;
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.resize(300, 200);
    gui::QtDriveList drive(&list);
    int reports = 0;
    // Registered before the entries are added and entry 1 is selected, so the expected counts of 0
    // and 1 also show that selections made by the program are not reported.
    drive.OnUserSelection([&reports] { ++reports; });
    for (const char* entry : {"1.First disk", "2.Second disk", "3.Third disk"}) drive.AddEntry(entry);
    drive.SelectEntry(1);
    list.show();
    // The item rectangles and the simulated clicks below need a list that is laid out and on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QRect last = list.visualItemRect(list.item(2));
    // Either the middle of the entry, or a point 40 pixels under the last one, still inside the
    // 200-pixel list.
    const QPoint at = c.where == Where::Entry ? list.visualItemRect(list.item(c.entry)).center()
                                              : QPoint(last.center().x(), last.bottom() + 40);
    // If taller rows or a larger font put an entry under that point, the case would test the wrong
    // thing, so it stops here.
    ASSERT_FALSE(c.where == Where::BelowTheEntries && list.indexAt(at).isValid());
    QTest::mouseClick(list.viewport(), c.button, c.modifiers, at);
    EXPECT_EQ(drive.SelectedEntry(), c.selected);
    // Checked apart from the index, since a list can keep a current row with nothing selected.
    EXPECT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(reports, c.reports);
  }
}

// With one disk listed, and so selected from the start, a click on it readies the page's
// Start button all the same.
TEST(PageWidgetsTest, ClickingTheOnlyDiskReadiesStart) {
  struct Case {
    int tab;
    const char* list;
    const char* start;
    const char* text;  // the image's number varies
  };
  // The two pages word the caption differently. The 4000-sector image is 2,048,000 bytes, shown as
  // 2.0M, and the pattern allows any image number.
  const Case cases[] = {{0, "1037", "1032", R"(^Ready to format image\d+\(2\.0M,Unknown\)  disk$)"},
                        {2, "1004", "1002", R"(^Begin formatting image\d+\(2\.0M,Unknown\)  disk$)"}};
  testing::ScratchDirectory scratch;
  const auto image = scratch.File("stick.img");
  testing::WriteWholeFile(image, std::vector<std::uint8_t>(4000 * 512, 0x5A));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // A new host and sheet for each case, so the button starts with its initial caption and
    // nothing carries over from the other page.
    gui::GuiHost host({.images = {image.string()}});
    gui::SheetDialog sheet(host);
    sheet.show();
    sheet.Tabs()->setCurrentIndex(c.tab);
    QWidget* tab = sheet.Tabs()->widget(c.tab);
    auto* list = Find<QListWidget>(*tab, c.list);
    auto* start = Find<QPushButton>(*tab, c.start);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_EQ(list->count(), 1);
    // The row is current before the click, so the click changes no row; the page has to react to
    // the click itself.
    ASSERT_EQ(list->currentRow(), 0);
    const QString before = start->text();
    // The caption must not match yet, or the match after the click would prove nothing.
    EXPECT_FALSE(QRegularExpression(c.text).match(before).hasMatch()) << before.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    EXPECT_TRUE(QRegularExpression(c.text).match(start->text()).hasMatch()) << start->text().toStdString();
    EXPECT_EQ(list->currentRow(), 0);
  }
}

}  // namespace
}  // namespace quorvex
