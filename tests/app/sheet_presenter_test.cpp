// The sheet's logic with a recording view and recording pages: tabs, pages made on first
// showing, the order of their events, help, and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sheet_presenter.h"
#include "app/texts.h"

namespace quorvex {
namespace {

// Drives a SheetPresenter through its calls and compares the lines it causes with an exact
// expected list. The recording view and the recording pages append to one shared Log, so a list
// also proves the order of events between view and pages. A fixture joins presenter, view and page
// maker. A test calls Initialise first, then shows pages, and empties the log between steps so
// that each comparison holds the latest step alone.
struct Log {
  std::vector<std::string> lines;
};

class RecordingSheetView : public SheetView {
 public:
  explicit RecordingSheetView(Log& log) : log_(log) {}
  void SetCaption(std::string_view caption) override { log_.lines.push_back("caption " + std::string(caption)); }
  void AddPage(const SheetPage& page, std::string_view title) override {
    log_.lines.push_back("tab " + std::to_string(page.dialogTemplate) + " " + std::string(title));
  }
  void ShowHelp(const SheetPage& page) override {
    log_.lines.push_back("help " + std::string(TextIn(page.helpTitle, kEnglish)));
  }

 private:
  Log& log_;
};

// Lines start with the page's template number, so "130 hidden" before "129 init" tells which page
// heard what. The log and the running flag are references and must outlive the page.
class RecordingPage : public SheetPageLogic {
 public:
  RecordingPage(Log& log, int id, bool& running) : log_(log), id_(std::to_string(id)), running_(running) {}
  // Even destruction writes a line, so the log has to be alive when the presenter drops its pages.
  ~RecordingPage() override { Note("destroyed"); }
  void Initialise() override { Note("init"); }
  void Shown() override { Note("shown"); }
  void Hidden() override { Note("hidden"); }
  void Activated() override { Note("activated"); }
  void Deactivated() override { Note("deactivated"); }
  bool JobRunning() const override { return running_; }
  // The line is written even when the answer is a refusal, so a test can see that the page was
  // asked.
  bool Cancel() override {
    Note("cancel");
    return !running_;
  }

 private:
  void Note(const std::string& what) { log_.lines.push_back(id_ + " " + what); }
  Log& log_;
  std::string id_;
  bool& running_;
};

// Members are destroyed in reverse order: the sheet goes first, while the log, the view and the
// flags its pages refer to still exist. Keep the sheet last.
struct SheetFixture {
  Log log;
  RecordingSheetView view{log};
  bool running[4] = {false, false, false, false};
  SheetPresenter sheet{view, [this](const SheetPage& page) -> std::unique_ptr<SheetPageLogic> {
                         // Maps template numbers to tab positions: template 129 is tab 2, so
                         // running[2] is the flag of the page that PageShown(2) makes.
                         const std::size_t index = page.dialogTemplate == 130   ? 0
                                                   : page.dialogTemplate == 131 ? 1
                                                   : page.dialogTemplate == 129 ? 2
                                                                                : 3;
                         return std::make_unique<RecordingPage>(log, page.dialogTemplate, running[index]);
                       }};
  // Hands out the lines so far and leaves the log empty, so the next call returns only what came
  // after this one.
  std::vector<std::string> Take() { return std::exchange(log.lines, {}); }
};

TEST(SheetPresenterTest, CaptionAndTabsInOrderMarkTheSheetCreated) {
  RequestSheetAgain();
  SheetFixture f;
  f.sheet.Initialise();
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"caption Varnis V1.23 For WIN2K/XP,English OS",
                                                "tab 130 Varnis_standard edition", "tab 131 Varnis_enhanced edition",
                                                "tab 129 USB disk format", "tab 132 Block files"}));
  EXPECT_EQ(ExitFlag(), 1);
  EXPECT_EQ(f.sheet.Page(0), nullptr) << "no page exists before it is shown";
}

TEST(SheetPresenterTest, PagesAreMadeOnFirstShowingAndHearWhenTheyAreHidden) {
  SheetFixture f;
  f.sheet.Initialise();
  f.Take();
  f.sheet.PageShown(0);
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"130 init", "130 shown"}));
  f.sheet.PageShown(2);
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"130 hidden", "129 init", "129 shown"}));
  f.sheet.PageShown(0);
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"129 hidden", "130 shown"})) << "made once";
  f.sheet.PageShown(0);
  EXPECT_TRUE(f.Take().empty()) << "showing the current page again changes nothing";
  f.sheet.ActivationChanged(false);
  f.sheet.ActivationChanged(true);
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"130 deactivated", "130 activated"})) << "only the current page";
  // Tab 1 lies between two shown tabs and was never shown itself, so it still has no page.
  EXPECT_EQ(f.sheet.Page(1), nullptr);
}

TEST(SheetPresenterTest, HelpIsTheCurrentPages) {
  SheetFixture f;
  f.sheet.Initialise();
  const char* titles[] = {"Oridane_standard edition_explain", "Velandra_enhanced edition_explain",
                          "USB disk format_explain"};
  for (std::size_t i = 0; i < 3; ++i) {
    f.sheet.PageShown(i);
    // Drops the init, shown and hidden lines, leaving only the help line to compare.
    f.Take();
    f.sheet.HelpRequested();
    EXPECT_EQ(f.Take(), std::vector<std::string>{std::string("help ") + titles[i]});
  }
}

TEST(SheetPresenterTest, ClosingWaitsForEveryJobAndCancelsOnlyPagesThatExist) {
  SheetFixture f;
  f.sheet.Initialise();
  f.sheet.PageShown(0);
  f.sheet.PageShown(2);
  f.Take();
  // The page holds a reference to this flag, so setting it after the page was made still makes it
  // report a running job.
  f.running[2] = true;
  EXPECT_FALSE(f.sheet.CloseRequested());
  EXPECT_TRUE(f.Take().empty()) << "no page is cancelled while one works";
  f.running[2] = false;
  EXPECT_TRUE(f.sheet.CloseRequested());
  // Tabs 1 and 3 were never shown, so 131 and 132 leave no line.
  EXPECT_EQ(f.Take(), (std::vector<std::string>{"130 cancel", "129 cancel"}));
}

TEST(SheetPresenterTest, APageTheMakerCannotMakeIsEmpty) {
  Log log;
  RecordingSheetView view(log);
  // The empty braces pass no maker at all. Showing tab 1 must still give a page object, one that
  // reports no job and lets the sheet close.
  SheetPresenter sheet(view, {});
  sheet.Initialise();
  sheet.PageShown(1);
  ASSERT_NE(sheet.Page(1), nullptr);
  EXPECT_FALSE(sheet.Page(1)->JobRunning());
  EXPECT_TRUE(sheet.CloseRequested());
}

}  // namespace
}  // namespace quorvex
