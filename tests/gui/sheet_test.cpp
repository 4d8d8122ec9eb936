/*
 * Checks the property sheet from the outside: its caption, tabs, buttons, icon, fixed size and
 * help dialogs, in English and partly in Chinese. The loop that shows the sheet again on request
 * is tested apart from Qt, with a small host that only counts. Tests that change the language flag
 * put it back at the end, because it is shared by the whole process and the others expect English.
 * The main function at the end creates the application object that the widgets need and then runs
 * the tests.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "app/sheet.h"
#include "app/texts.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/help_dialog.h"
#include "gui/qt/sheet_dialog.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// Passes the length along, so the text need not end in a zero byte.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

TEST(SheetTest, CaptionTabsAndButtons) {
  gui::SheetDialog sheet;
  EXPECT_EQ(sheet.windowTitle(), "Varnis V1.23 For WIN2K/XP,English OS");
  EXPECT_FALSE(sheet.windowIcon().isNull());
  QTabWidget* tabs = sheet.Tabs();
  ASSERT_EQ(tabs->count(), 4);
  const char* titles[] = {"Varnis_standard edition", "Varnis_enhanced edition", "USB disk format", "Block files"};
  // The object names do not follow the tab order numerically: the third tab is 129, ahead of 130
  // in number but not in place.
  const char* names[] = {"130", "131", "129", "132"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tabs->tabText(i), titles[i]);
    EXPECT_EQ(tabs->widget(i)->objectName(), names[i]);
  }
  auto* buttons = sheet.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_NE(buttons->button(QDialogButtonBox::Ok), nullptr);
  EXPECT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
  EXPECT_NE(buttons->button(QDialogButtonBox::Help), nullptr);
  EXPECT_EQ(buttons->button(QDialogButtonBox::Apply), nullptr);
  EXPECT_EQ(ExitFlag(), 1) << "creating the sheet sets the exit flag";
}

// The icon the sheet shows is the program's own artwork, at each size it comes in.
TEST(SheetTest, TheWindowIconIsTheProgramsArtwork) {
  gui::SheetDialog sheet;
  for (int size : {16, 32, 64}) {
    SCOPED_TRACE(size);
    // Image comparison takes the pixel format into account, so the file and the rendered icon are
    // brought to the same format first.
    const QImage artwork =
        QImage(QString(QUORVEX_ICON_DIR "/quorvex-%1.png").arg(size)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(artwork.isNull());
    for (const QIcon& icon : {sheet.windowIcon(), gui::ProgramIcon()}) {
      const QImage shown = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      EXPECT_EQ(shown, artwork);
    }
  }
}

// A window frame the offscreen platform does not draw: a title bar and thin borders.
constexpr QMargins kWindowFrame(4, 30, 4, 4);
// A 1366 x 768 screen with a 40-pixel panel along one edge.
constexpr QSize kSmallScreen(1366, 768 - 40);

// The sheet has one size, set when it is made, that gives every page the room it asks for
// with a disk listed; opening the tabs in turn never changes it, and with its frame it fits
// a small laptop screen. In both languages: their captions differ in length.
TEST(SheetTest, OneSizeFitsEveryPageAndASmallScreen) {
  // An image is listed so that the pages are measured with a real entry in their drive lists.
  testing::ScratchDirectory scratch;
  const auto image = scratch.File("stick.img");
  testing::WriteWholeFile(image, std::vector<std::uint8_t>(4000 * 512, 0));
  for (const int language : {kEnglish, kChinese}) {
    SCOPED_TRACE(language);
    SetLanguageFlag(language);
    gui::GuiHost host({.images = {image.string()}});
    gui::SheetDialog sheet(host);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QSize size = sheet.size();
    EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize()) << "not resizable, as a property sheet";
    // The sheet opens on tab 0. This order makes the remaining pages one by one, returns to the
    // first and revisits one already made.
    for (const int tab : {1, 2, 3, 0, 1}) {
      SCOPED_TRACE(tab);
      sheet.Tabs()->setCurrentIndex(tab);
      // The second round delivers events that the first one posted, such as layout requests, so a
      // late resize would be seen.
      QApplication::processEvents();
      QApplication::processEvents();
      EXPECT_EQ(sheet.size(), size);
      QWidget* page = sheet.Tabs()->widget(tab);
      ASSERT_NE(page->layout(), nullptr) << "the page is made";
      // The room a page wants is the larger of its hint and its minimum, taken for width and
      // height separately.
      const QSize wanted = page->layout()->sizeHint().expandedTo(page->layout()->minimumSize());
      EXPECT_LE(wanted.width(), page->width());
      EXPECT_LE(wanted.height(), page->height());
    }
    const QRect inner = sheet.geometry();
    const QRect outer = sheet.frameGeometry();
    // QRect's right and bottom lie one pixel inside the true edge, but in both rectangles alike,
    // so the differences are exact.
    const QMargins drawn(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    // Takes the larger of the real and the assumed border on each side, so a platform that draws
    // no frame is still held to a realistic one.
    const QMargins frame(std::max(drawn.left(), kWindowFrame.left()), std::max(drawn.top(), kWindowFrame.top()),
                         std::max(drawn.right(), kWindowFrame.right()),
                         std::max(drawn.bottom(), kWindowFrame.bottom()));
    // With the assumed frame, 8 pixels are added to the width and 34 to the height, which leaves
    // the sheet at most 1358 x 694.
    const QSize framed = size.grownBy(frame);
    EXPECT_LE(framed.width(), kSmallScreen.width());
    EXPECT_LE(framed.height(), kSmallScreen.height());
    EXPECT_TRUE(sheet.close());
  }
  SetLanguageFlag(kEnglish);
}

TEST(SheetTest, HelpDialogOfEachPage) {
  struct Case {
    std::size_t page;
    const char* title;
    const char* label;
  };
  const Case cases[] = {{0, "Oridane_standard edition_explain", ""},
                        {1, "Velandra_enhanced edition_explain", "Static"},
                        {2, "USB disk format_explain", "Static"},
                        {3, "Block files_explain", "Static"}};
  for (const Case& c : cases) {
    gui::HelpDialog help(kSheetPages[c.page], nullptr);
    EXPECT_EQ(help.windowTitle(), c.title);
    auto* text = help.findChild<QPlainTextEdit*>("1058");
    auto* label = help.findChild<QLabel*>("1060");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_FALSE(text->toPlainText().isEmpty());
    // The text must reach the edit box with plain line feeds only.
    EXPECT_FALSE(text->toPlainText().contains('\r'));
    EXPECT_EQ(label->text(), c.label);
  }
}

TEST(SheetTest, HelpButtonOpensTheCurrentPagesHelpAndEscapeClosesIt) {
  gui::SheetDialog sheet;
  sheet.Tabs()->setCurrentIndex(2);
  QString seenTitle;
  // Queued before the click because the help dialog is modal and the click does not return until
  // it closes; the timer fires inside the dialog's own loop. With no dialog open the title stays
  // empty and the check fails. Escape ends a QDialog through reject as well.
  QTimer::singleShot(0, [&seenTitle] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    seenTitle = modal->windowTitle();
    static_cast<QDialog*>(modal)->reject();
  });
  sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help)->click();
  EXPECT_EQ(seenTitle, "USB disk format_explain");
}

TEST(SheetTest, ChineseTextsWhenTheFlagSaysSo) {
  SetLanguageFlag(1);
  gui::SheetDialog sheet;
  EXPECT_EQ(sheet.Tabs()->tabText(2), Q(TextEntry(TextId::UsbFormatPageTitle).chinese));
  SetLanguageFlag(0);
}

// Plays a sheet without any window. Each pass looks up its own answer in askAgain, and passes
// beyond the end of the list do not ask, so the loop comes to an end.
class CountingHost : public SheetHost {
 public:
  explicit CountingHost(std::vector<bool> askAgain, bool created = true) : askAgain_(std::move(askAgain)), created_(created) {}
  bool ShowSheet() override {
    // Counted before the creation check, so a failed attempt is counted too.
    const std::size_t pass = shown++;
    if (!created_) return false;
    MarkSheetCreated();
    if (pass < askAgain_.size() && askAgain_[pass]) RequestSheetAgain();
    return true;
  }
  std::size_t shown = 0;

 private:
  std::vector<bool> askAgain_;
  bool created_;
};

TEST(SheetLoopTest, ShowsAgainWhileAPageAsks) {
  struct Case {
    std::vector<bool> askAgain;
    std::size_t shown;
  };
  // With {true}, pass 0 asks and pass 1 is past the end of the list, which makes two sheets. An
  // empty list makes one.
  const Case cases[] = {{{}, 1}, {{true}, 2}, {{true, true, false}, 3}};
  for (const Case& c : cases) {
    CountingHost host(c.askAgain);
    EXPECT_EQ(RunSheet(host), 0);
    EXPECT_EQ(host.shown, c.shown);
  }
}

TEST(SheetLoopTest, ASheetThatCannotBeCreatedEndsTheLoop) {
  // A request is already pending when the loop starts. The failed creation must win over it, or
  // the loop would try again without end.
  RequestSheetAgain();
  CountingHost host({}, false);
  EXPECT_EQ(RunSheet(host), 0);
  EXPECT_EQ(host.shown, 1u);
}

TEST(TextsTest, EveryTextHasBothForms) {
  // Walks the identifiers up to Count, so a newly added text that lacks either language fails with
  // its index.
  for (int i = 0; i < static_cast<int>(TextId::Count); ++i) {
    const LocalizedText& entry = TextEntry(static_cast<TextId>(i));
    EXPECT_FALSE(entry.english.empty()) << i;
    EXPECT_FALSE(entry.chinese.empty()) << i;
  }
}

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  // Tests never need a screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt reads the platform variable while this object is constructed, so it is set beforehand. Qt
  // also takes its own options out of argv here, before GoogleTest parses the rest.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
