#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/sheet.h"
#include "app/texts.h"
#include "gui/qt/help_dialog.h"
#include "gui/qt/sheet_dialog.h"

namespace quorvex {
namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

TEST(SheetTest, CaptionTabsAndButtons) {
  gui::SheetDialog sheet;
  EXPECT_EQ(sheet.windowTitle(), "Varnis V1.23 For WIN2K/XP,English OS");
  EXPECT_FALSE(sheet.windowIcon().isNull());
  QTabWidget* tabs = sheet.Tabs();
  ASSERT_EQ(tabs->count(), 3);
  const char* titles[] = {"Varnis_standard edition", "Varnis_enhanced edition", "USB disk format"};
  const char* names[] = {"130", "131", "129"};
  for (int i = 0; i < 3; ++i) {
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

TEST(SheetTest, HelpDialogOfEachPage) {
  struct Case {
    std::size_t page;
    const char* title;
    const char* label;
  };
  const Case cases[] = {{0, "Oridane_standard edition_explain", ""},
                        {1, "Velandra_enhanced edition_explain", "Static"},
                        {2, "USB disk format_explain", "Static"}};
  for (const Case& c : cases) {
    gui::HelpDialog help(kSheetPages[c.page], nullptr);
    EXPECT_EQ(help.windowTitle(), c.title);
    auto* text = help.findChild<QPlainTextEdit*>("1058");
    auto* label = help.findChild<QLabel*>("1060");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_FALSE(text->toPlainText().isEmpty());
    EXPECT_FALSE(text->toPlainText().contains('\r'));
    EXPECT_EQ(label->text(), c.label);
  }
}

TEST(SheetTest, HelpButtonOpensTheCurrentPagesHelpAndEscapeClosesIt) {
  gui::SheetDialog sheet;
  sheet.Tabs()->setCurrentIndex(2);
  QString seenTitle;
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

class CountingHost : public SheetHost {
 public:
  explicit CountingHost(std::vector<bool> askAgain, bool created = true) : askAgain_(std::move(askAgain)), created_(created) {}
  bool ShowSheet() override {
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
  const Case cases[] = {{{}, 1}, {{true}, 2}, {{true, true, false}, 3}};
  for (const Case& c : cases) {
    CountingHost host(c.askAgain);
    EXPECT_EQ(RunSheet(host), 0);
    EXPECT_EQ(host.shown, c.shown);
  }
}

TEST(SheetLoopTest, ASheetThatCannotBeCreatedEndsTheLoop) {
  RequestSheetAgain();
  CountingHost host({}, false);
  EXPECT_EQ(RunSheet(host), 0);
  EXPECT_EQ(host.shown, 1u);
}

TEST(TextsTest, EveryTextHasBothForms) {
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
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
