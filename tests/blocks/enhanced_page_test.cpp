// The enhanced page's logic against recording controls: start-up, stepping through blocks,
// the type list, the block service switch, device changes, the jobs behind the make and
// format buttons, the exit question, and the threads that reach the page.
#include "blocks/enhanced_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "disk/trace.h"
#include "tests/blocks/block_oracles.h"
#include "tests/blocks/enhanced_fakes.h"

namespace quorvex {
namespace {

using testing::EnhancedPageFixture;

// These texts are compared character for character, so their spelling and the space before the
// line break are part of what the tests expect.
const std::string kConfirm = "The data in the disk will be losed \r\nafter format,continue";
const std::string kSelectDisk = "Please select a usb disk.";
const std::string kInUse = "The usb disk maybe used by another application.";

constexpr std::uint32_t kLarge = kStrideLarge;
constexpr std::uint32_t kSmall = kStride720K;

// Builds the block list a scan should leave: the default identifiers of the made blocks, then the
// entry at which the scan stopped. Flppy(3, "No.3:Unformatted") gives FLPPY0, FLPPY1, FLPPY2 and
// No.3:Unformatted; without the second argument only the identifiers are returned.
std::vector<std::string> Flppy(std::uint32_t count, const char* after = nullptr) {
  std::vector<std::string> entries;
  for (std::uint32_t i = 0; i < count; ++i) entries.push_back(DefaultBlockIdentifier(i));
  if (after != nullptr) entries.emplace_back(after);
  return entries;
}

// Matches a whole line, not a part of one: looking for "sheet 0" does not find a longer line that
// contains it.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Checks the state after both Initialise and Shown, since Open calls the two in turn. The stick
// has room for 12 blocks and holds 3, which keeps the number of valid blocks and the number that
// fit apart in the expectations.
TEST(EnhancedPageTest, InitialisationSetsTheControlsAndScansTheChosenDisk) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 3);
  EnhancedPage& page = f.Open();
  auto& v = f.view;

  const std::pair<int, const char*> captions[] = {
      {kEnhancedDiskGroup, "Select usb disk"},
      {kEnhancedServiceBox, "start(select)/close(unselect) multi-floppy service"},
      {kEnhancedBlockLabel, "Select floppy block"},
      {kEnhancedPrevious, "<<previous block"},
      {kEnhancedNext, "Next block>>"},
      {kEnhancedIdentifierButton, "Block identifier"},
      {kEnhancedMakeGroup, "Floppy block operation"},
      {kEnhancedTypeLabel, "Floppy type"},
      {kEnhancedBootable, "DOS bootable disk"},
      {kEnhancedFormat, "Format floppy"},
      {kEnhancedMake, "Make floppy block"},
      {kEnhancedInfoGroup, "Information hint"},
  };
  for (const auto& [control, caption] : captions) EXPECT_EQ(v.texts[control], caption) << control;
  EXPECT_EQ(v.choices[kEnhancedDosList], (std::vector<std::string>{"DOS 6.22", "DOS 7.1"}));
  // DOS 7.1 is preselected, yet the list is disabled because the bootable box starts out unticked.
  EXPECT_EQ(v.chosen[kEnhancedDosList], 1);
  EXPECT_TRUE(v.disabled[kEnhancedDosList]);
  EXPECT_EQ(v.choices[kEnhancedTypeList], (std::vector<std::string>{"720K", "1.2M", "1.44M"}));
  EXPECT_EQ(v.chosen[kEnhancedTypeList], 2);
  EXPECT_EQ(v.limits[kEnhancedIdentifierField], 8);
  EXPECT_EQ(v.registrations, 1);
  EXPECT_FALSE(v.lampsShown);
  // These two texts are looked up in the log because they do not last: the scan that follows sets
  // the current block to 0 and the status to its own result, as the checks below show.
  EXPECT_TRUE(Contains(v.log, "text " + std::to_string(kEnhancedCurrentBlock) + " 1"));
  EXPECT_TRUE(Contains(v.log, "text " + std::to_string(kEnhancedStatus) + " " + kSelectDisk));

  // The scan of the served disk, run once more when the page is shown.
  EXPECT_EQ(v.choices[kEnhancedBlockList], Flppy(3, "No.3:Unformatted"));
  EXPECT_EQ(v.chosen[kEnhancedBlockList], 0);
  EXPECT_EQ(v.texts[kEnhancedCurrentBlock], "0");
  EXPECT_EQ(v.texts[kEnhancedIdentifierField], "FLPPY0");
  // The capacity is the length of the stick divided by the stride, 36864 / 3072 = 12. The count
  // field is preset to the same number, so a make without any typing fills the stick.
  EXPECT_EQ(v.texts[kEnhancedCountLabel], "Floppy block count:(<12)");
  EXPECT_EQ(v.texts[kEnhancedCountField], "12");
  EXPECT_TRUE(v.checked[kEnhancedServiceBox]);
  EXPECT_TRUE(v.texts[kEnhancedStatus].starts_with("there is 3 floppy disk can be used after scanning."));
  EXPECT_EQ(page.ValidBlocks(), 3u);
  EXPECT_EQ(page.SavedSelection(), 0);
  EXPECT_TRUE(v.MessageTexts().empty());
}

TEST(EnhancedPageTest, WithoutDisksOrInChineseThePageAsksForADisk) {
  {
    SCOPED_TRACE("no stick");
    EnhancedPageFixture f;
    f.Open();
    EXPECT_TRUE(f.view.lists[kEnhancedDiskList].Entries().empty());
    EXPECT_TRUE(f.view.choices[kEnhancedBlockList].empty());
    EXPECT_EQ(f.view.texts[kEnhancedStatus], kSelectDisk);
    EXPECT_FALSE(f.view.checked[kEnhancedServiceBox]);
    EXPECT_TRUE(f.filter.calls.empty());
  }
  {
    SCOPED_TRACE("Chinese: the captions stay as the front end made them");
    // The language flag is shared by the whole program, so it is set before the page is opened and
    // put back right after. The expected status therefore has to name Chinese explicitly, as the
    // current language is English again by then.
    SetLanguageFlag(kChinese);
    EnhancedPageFixture f;
    f.Open();
    SetLanguageFlag(kEnglish);
    // Asks with contains, because indexing the map would create the very entry whose absence is
    // checked.
    EXPECT_FALSE(f.view.texts.contains(kEnhancedDiskGroup));
    EXPECT_EQ(f.view.texts[kEnhancedStatus], TextIn(TextId::BlockSelectUsbDisk, kChinese));
  }
}

// Runs every block control through two refusals: a chosen disk that is not served, then no chosen
// disk at all. The stick does hold three blocks, so the missing service is the one reason to
// refuse, and the wording differs between the controls, which is why each case carries its own
// text.
TEST(EnhancedPageTest, BlockButtonsNeedADiskWithTheServiceOn) {
  struct Case {
    int control;
    bool isSelection;
    const char* notServed;
  };
  const Case cases[] = {
      {kEnhancedPrevious, false, "Please first start multi-floppy service."},
      {kEnhancedNext, false, "Please start multi-floppy service."},
      {kEnhancedGoTo, false, "Please first start multi-floppy service."},
      {kEnhancedIdentifierButton, false, "Please start multi-floppy service."},
      {kEnhancedBlockList, true, "Please start multi-floppy service."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, false, 3);
    EnhancedPage& page = f.Open();
    f.filter.calls.clear();
    // From block 2 a step back and a step forward would both be possible, so a field that still
    // shows 2 at the end proves that the press was refused and did not merely run into a limit.
    f.view.texts[kEnhancedCurrentBlock] = "2";
    // The block list reports through SelectionChanged and the buttons through Clicked; the helper
    // hides the difference so that both refusals can use the same press.
    const auto press = [&] { c.isSelection ? page.SelectionChanged(c.control) : page.Clicked(c.control); };

    press();
    ASSERT_EQ(f.view.MessageTexts(), (std::vector<std::string>{c.notServed}));
    EXPECT_EQ(f.view.Messages()[0].title, "Varnis hint");
    EXPECT_EQ(f.view.Messages()[0].icon, MessageIcon::Error);

    f.view.ClearMessages();
    // Leaves the disk list without a selection. The page is not told through SelectionChanged, so
    // it has to notice the missing choice when the button is pressed.
    f.view.PickDisk(-1);
    press();
    EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kSelectDisk}));
    // The streamed front() is evaluated only when the expectation fails, that is when there is at
    // least one call to show.
    EXPECT_TRUE(f.filter.calls.empty()) << f.filter.calls.front();
    EXPECT_EQ(f.view.texts[kEnhancedCurrentBlock], "2");
  }
}

TEST(EnhancedPageTest, PreviousStepsBackAndDoesNothingAtBlock0) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 5);
  EnhancedPage& page = f.Open();

  // The step starts from the number in the field, not from the list: the list still stands at
  // block 0 here, and the press must lead to 2 and not stay at 0.
  f.view.texts[kEnhancedCurrentBlock] = "3";
  page.Clicked(kEnhancedPrevious);
  EXPECT_EQ(f.view.texts[kEnhancedCurrentBlock], "2");
  EXPECT_EQ(f.view.chosen[kEnhancedBlockList], 2);
  EXPECT_EQ(f.view.texts[kEnhancedIdentifierField], "FLPPY2");
  EXPECT_EQ(f.imageFilter.QueryCurrentBlock("physicaldrive1"), 2u);
  // After the window has moved, the volume is restarted as the last service call of the step.
  EXPECT_EQ(f.service.Calls().back(), "restart E:");

  f.view.texts[kEnhancedCurrentBlock] = "0";
  f.filter.calls.clear();
  // The complete log is kept and compared, so that at block 0 even a control set again to its old
  // value would be noticed.
  const std::vector<std::string> log = f.view.log;
  const std::vector<std::string> services = f.service.Calls();
  page.Clicked(kEnhancedPrevious);
  EXPECT_TRUE(f.filter.calls.empty());
  EXPECT_EQ(f.view.log, log);
  EXPECT_EQ(f.service.Calls(), services);
  EXPECT_TRUE(f.view.MessageTexts().empty());
  EXPECT_EQ(f.view.texts[kEnhancedCurrentBlock], "0");
}

// Covers both upper limits of a step. With 42 strides the last block is 41, so the step from 41 to
// 42 is refused. With 700 strides the step from 99 to 100 is refused although it would fit, since
// the layout ends at 100 blocks; the message still gives the 700 that fit.
TEST(EnhancedPageTest, NextStopsAtTheLastBlockThatFitsOrAt100) {
  struct Case {
    const char* name;
    std::uint32_t fit;      // strides of the stick
    std::uint32_t made;
    const char* current;
    const char* refusal;  // nullptr: steps on
  };
  const Case cases[] = {
      {"42 fit, at 41", 42, 0, "41",
       "The index of block is slopped over.\r\nthere is only 42 blocks floppy disk block in current USB disk"},
      {"700 fit, at 99", 700, 0, "99",
       "The index of block is slopped over.\r\nthere is only 700 blocks floppy disk block in current USB disk"},
      {"42 fit, at 2", 42, 6, "2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPageFixture f;
    // At 700 strides the image is 700 x 3072 x 512 = 1101004800 bytes long; as a sparse file it
    // takes up little real space.
    f.AddStick("E:", 1, c.fit * kLarge, true, c.made);
    EnhancedPage& page = f.Open();
    f.view.texts[kEnhancedCurrentBlock] = c.current;
    page.Clicked(kEnhancedNext);
    if (c.refusal != nullptr) {
      EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{c.refusal}));
      EXPECT_EQ(f.view.texts[kEnhancedCurrentBlock], c.current);
    } else {
      EXPECT_TRUE(f.view.MessageTexts().empty());
      EXPECT_EQ(f.view.texts[kEnhancedCurrentBlock], "3");
      EXPECT_EQ(f.view.chosen[kEnhancedBlockList], 3);
      EXPECT_EQ(f.imageFilter.QueryCurrentBlock("physicaldrive1"), 3u);
    }
  }
}

// Separates the two ways a jump can fail. A number past the end of the stick is refused with a
// message about the range, while a number that fits but has no entry in the list fails at the
// selection and names the block.
TEST(EnhancedPageTest, GoToRefusesABlockPastTheDiskAndReportsAFailedSelection) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 42 * kLarge, true, 2);
  EnhancedPage& page = f.Open();

  // With 42 blocks the numbers run from 0 to 41, so 42 is the first one refused.
  f.view.texts[kEnhancedCurrentBlock] = "42";
  page.Clicked(kEnhancedGoTo);
  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{"The index of floppy is slopped over.\r\n"}));

  // Block 5 fits but is not listed (the scan stopped at block 2).
  f.view.ClearMessages();
  f.view.texts[kEnhancedCurrentBlock] = "5";
  page.Clicked(kEnhancedGoTo);
  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{"Goto NO.5 floppy failure!"}));

  f.view.ClearMessages();
  f.view.texts[kEnhancedCurrentBlock] = "1";
  page.Clicked(kEnhancedGoTo);
  EXPECT_TRUE(f.view.MessageTexts().empty());
  EXPECT_EQ(f.view.chosen[kEnhancedBlockList], 1);
  EXPECT_EQ(f.imageFilter.QueryCurrentBlock("physicaldrive1"), 1u);
}

TEST(EnhancedPageTest, Choosing720KOnAStickOf144MBlocksListsOnlyTheUnformattedBlock0) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 42 * kLarge, true, 5);
  EnhancedPage& page = f.Open();
  // Calls made while opening are dropped, so that the first call looked at below is the one the
  // type change caused.
  f.filter.calls.clear();

  // Choosing an entry in the recording controls only changes their state; the page learns of it
  // from the SelectionChanged call that follows.
  f.view.SelectChoice(kEnhancedTypeList, EntryOfFloppyType(FloppyType::Size720K));
  page.SelectionChanged(kEnhancedTypeList);
  EXPECT_EQ(f.view.texts[kEnhancedMake], "Make 720K floppy");
  EXPECT_EQ(f.view.choices[kEnhancedBlockList], (std::vector<std::string>{"No.0:Unformatted"}));
  EXPECT_EQ(page.ValidBlocks(), 0u);
  EXPECT_EQ(f.view.texts[kEnhancedCountLabel], "Floppy block count:(<63)");  // 42 x 1.5 MiB in strides of 1 MiB
  ASSERT_FALSE(f.filter.calls.empty());
  // The filter must take the new stride before the scan, or its window would still move in steps
  // of the old type. Here 2048 is the stride of 720K and 129024 is the length of the stick, 42 x
  // 3072 sectors.
  EXPECT_EQ(f.filter.calls.front(), "configure physicaldrive1 0 2048 0 129024");

  // Back to 1.44M: the blocks are there again.
  f.view.SelectChoice(kEnhancedTypeList, EntryOfFloppyType(FloppyType::Size1440K));
  page.SelectionChanged(kEnhancedTypeList);
  EXPECT_EQ(f.view.texts[kEnhancedMake], "Make 1.44M floppy");
  // Choosing a type writes nothing, so the five blocks are found again once the stride fits them.
  EXPECT_EQ(f.view.choices[kEnhancedBlockList], Flppy(5, "No.5:Unformatted"));
}

// The caption of the make button follows the type even without a disk. Everything that depends on
// a disk is emptied, and the filter is not called because there is no name to configure.
TEST(EnhancedPageTest, ATypeChangeWithoutADiskOnlyRenamesTheMakeButtonAndEmptiesTheList) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 3);
  EnhancedPage& page = f.Open();
  f.view.PickDisk(-1);
  f.filter.calls.clear();

  f.view.SelectChoice(kEnhancedTypeList, EntryOfFloppyType(FloppyType::Size1200K));
  page.SelectionChanged(kEnhancedTypeList);
  EXPECT_EQ(f.view.texts[kEnhancedMake], "Make 1.2M floppy");
  EXPECT_TRUE(f.view.choices[kEnhancedBlockList].empty());
  EXPECT_EQ(f.view.texts[kEnhancedStatus], kSelectDisk);
  EXPECT_FALSE(f.view.checked[kEnhancedServiceBox]);
  EXPECT_TRUE(f.filter.calls.empty());
}

// Clicks the service box once per case and checks the message, the table, the box and the calls
// made. The served state and the service's answer are scripted apart from each other, because the
// page must show the right state even for a failed or postponed change.
TEST(EnhancedPageTest, TheServiceSwitchReportsEachOutcome) {
  struct Case {
    const char* name;
    bool on;  // the box after the click
    FilterChangeResult result;
    const char* text;
    bool servedAfter;
    bool layoutRefused = false;  // the filter serves the disk but will not take its layout
  };
  const Case cases[] = {
      {"on", true, kFilterChangeDone, "**the function of USB disk multiply floppy block is started.\r\n", true},
      {"on, its layout refused", true, kFilterChangeDone, "Start multi-floppy service failure.", true, true},
      {"on, no such disk", true, kFilterNoSuchDisk, "Please select a usb disk.", false},
      {"on, failed", true, kFilterAttachFailed, "Start multi-floppy service failure.", false},
      {"on, after a restart", true, kFilterChangeLater,
       "Start the USB disk multiply floppy block function is succeed, but after restarting the function will take "
       "effect.\r\n maybe there is an program is using the disk",
       false},
      {"off", false, kFilterChangeDone, "The multi-floppy service is successfully closed", false},
      {"off, failed", false, kFilterDetachFailed, "Close multi-floppy service failure.", true},
      {"off, after a restart", false, kFilterChangeLater,
       "Close the USB disk multiply floppy block function is succeed, but after restarting the function will take "
       "effect.\r\n maybe there is an program is using the disk",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPageFixture f;
    // The stick starts in the state opposite to the one asked for, so that each click is a real
    // change.
    f.AddStick("E:", 1, 12 * kLarge, !c.on, 3);
    EnhancedPage& page = f.Open();
    f.service.changeAnswer = c.result;
    // Set after the page has been opened, so that the refusal hits the switch and not the
    // configuration done while opening.
    f.filter.refuseLayouts = c.layoutRefused;
    // A failed switch-off still finds the disk served; a later one reports what it found.
    if (c.result != kFilterChangeDone) f.service.servedAfter = c.servedAfter || (!c.on && c.result == kFilterChangeLater);
    f.filter.calls.clear();
    f.service.ClearCalls();
    f.view.log.clear();

    f.view.checked[kEnhancedServiceBox] = c.on;
    page.Clicked(kEnhancedServiceBox);
    ASSERT_EQ(f.view.MessageTexts(), (std::vector<std::string>{c.text}));
    EXPECT_EQ(f.view.Messages()[0].title, "Varnis hint");
    EXPECT_EQ(f.view.Messages()[0].icon, MessageIcon::Information);
    // Switching on clears the disk of mounts first, as the restart of a served disk would.
    const std::vector<std::string> asked = c.on ? std::vector<std::string>{"prepare physicaldrive1", "attach physicaldrive1 "}
                                                : std::vector<std::string>{"detach physicaldrive1 "};
    EXPECT_EQ(f.service.Calls(), asked);
    EXPECT_EQ(page.Table()[0].filterPresent, c.servedAfter ? 1u : 0u);
    EXPECT_EQ(f.view.checked[kEnhancedServiceBox], c.servedAfter);
    EXPECT_FALSE(f.view.disabled[kEnhancedServiceBox]);
    // The filter is to be reached only by a switch-on that the service reports as done; a
    // switch-off and the other answers must leave it alone. The refused layout counts as reached,
    // since the configuration is tried there.
    EXPECT_EQ(f.filter.calls.empty(), !(c.on && c.result == kFilterChangeDone));
    if (!f.filter.calls.empty()) {
      EXPECT_EQ(f.filter.calls.front(), "configure physicaldrive1 0 3072 0 36864");
    }
    // Lit from the click until the switch has ended, the box held meanwhile.
    EXPECT_EQ(f.view.log.front(), "lamps 1");
    EXPECT_TRUE(Contains(f.view.log, "enable " + std::to_string(kEnhancedServiceBox) + " 0"));
    EXPECT_FALSE(f.view.lampsShown);
    EXPECT_FALSE(f.view.lampTimer);
    EXPECT_FALSE(page.JobRunning());
  }
}

// In both parts the box is ticked before the click, as a user's click would leave it, so the page
// has to take the tick back itself. The refusal comes before any job starts, which is why the
// lamps must be off.
TEST(EnhancedPageTest, WithoutTheBlockFacilityOrADiskTheBoxIsLeftUnchecked) {
  {
    SCOPED_TRACE("no block facility");
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, false);
    EnhancedPage& page = f.Open();
    f.service.installAnswer = 0;
    f.view.checked[kEnhancedServiceBox] = true;
    page.Clicked(kEnhancedServiceBox);
    ASSERT_EQ(f.view.MessageTexts(),
              (std::vector<std::string>{"there is no Trelmond.sys file in current list, \r\nand start the USB disk "
                                        "floppy block service is failture."}));
    EXPECT_EQ(f.view.Messages()[0].title, "Varnis hint");
    EXPECT_EQ(f.view.Messages()[0].icon, MessageIcon::Information);
    EXPECT_FALSE(f.view.checked[kEnhancedServiceBox]);
    EXPECT_FALSE(f.view.disabled[kEnhancedServiceBox]);
    EXPECT_FALSE(f.view.lampsShown);
    // Nothing was prepared or attached: the page asks for the block facility first and stops
    // there.
    EXPECT_TRUE(f.service.Calls().empty());
  }
  {
    SCOPED_TRACE("no disk chosen");
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, false);
    EnhancedPage& page = f.Open();
    f.view.PickDisk(-1);
    f.view.checked[kEnhancedServiceBox] = true;
    page.Clicked(kEnhancedServiceBox);
    ASSERT_EQ(f.view.MessageTexts(), (std::vector<std::string>{"Please first select a usb disk."}));
    // This title is written with a capital H, unlike the one used for the other messages, and the
    // comparison is exact.
    EXPECT_EQ(f.view.Messages()[0].title, "Varnis Hint");
    EXPECT_FALSE(f.view.checked[kEnhancedServiceBox]);
    EXPECT_FALSE(f.view.lampsShown);
  }
}

// Three sticks are present, of which the first and the third are served, so at most two questions
// can come up. A No moves on to the next served disk; a Yes ends the questions and calls for the
// sheet again, as in "No then Yes" with two questions and one call.
TEST(EnhancedPageTest, ClosingAsksForEachServedDiskUntilAYes) {
  struct Case {
    const char* name;
    std::vector<MessageAnswer> answers;
    std::size_t questions;
    int sheetAgain;
  };
  const Case cases[] = {
      {"two No end the program", {MessageAnswer::No, MessageAnswer::No}, 2, 0},
      {"Yes at once shows the sheet again", {MessageAnswer::Yes}, 1, 1},
      {"No then Yes", {MessageAnswer::No, MessageAnswer::Yes}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, true);
    f.AddStick("F:", 2, 12 * kLarge, false);
    f.AddStick("G:", 3, 12 * kLarge, true);
    EnhancedPage& page = f.Open();
    // Exactly as many answers are scripted as questions are expected. The controls fail the test
    // on an unscripted question, so one for the unserved stick, or one from the second close
    // below, would not pass unnoticed.
    f.view.Answer(c.answers);
    EXPECT_TRUE(page.Cancel());
    const std::vector<testing::ShownMessage> asked = f.view.Messages();
    ASSERT_EQ(asked.size(), c.questions);
    for (const testing::ShownMessage& question : asked) {
      EXPECT_EQ(question.text, "Please closed multi-floppy service before exiting application,\r\nis closed now ?");
      EXPECT_EQ(question.title, "Varnis hint");
      EXPECT_EQ(question.buttons, MessageButtons::YesNo);
      EXPECT_EQ(question.icon, MessageIcon::Error);
    }
    EXPECT_EQ(f.sheetAgain, c.sheetAgain);
    EXPECT_EQ(f.view.unregistrations, 1);
    // A second close asks nothing.
    EXPECT_TRUE(page.Cancel());
    EXPECT_EQ(f.view.Messages().size(), c.questions);
  }
  {
    SCOPED_TRACE("no disk served");
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, false);
    EXPECT_TRUE(f.Open().Cancel());
    EXPECT_TRUE(f.view.Messages().empty());
    EXPECT_EQ(f.sheetAgain, 0);
  }
}

// The choice has to follow the stick and not its position. When E: is removed, F: moves from entry
// 1 to entry 0; when D: arrives in front, F: moves from 1 to 2. The list selection, the saved
// selection and the table must all agree on the new position.
TEST(EnhancedPageTest, ADeviceChangeRefreshesRescansAndStaysOnTheChosenStick) {
  struct Case {
    const char* name;
    int chosen;                 // E: 0, F: 1
    const char* removed;        // nullptr: D: arrives in front of the others
    int chosenAfter;
  };
  const Case cases[] = {
      {"another stick before it is removed", 1, "E:", 0},
      {"another stick after it is removed", 0, "F:", 0},
      {"a stick arrives in front of it", 1, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPageFixture f;
    // Only the chosen stick is served, and the sticks hold 2 and 4 blocks, so the block list tells
    // which of them was scanned.
    f.AddStick("E:", 1, 12 * kLarge, c.chosen == 0, 2);
    f.AddStick("F:", 2, 12 * kLarge, c.chosen == 1, 4);
    EnhancedPage& page = f.Open();
    f.view.PickDisk(c.chosen);
    page.SelectionChanged(kEnhancedDiskList);
    const std::string device = c.chosen == 0 ? "physicaldrive1" : "physicaldrive2";
    const std::vector<std::string> blocks = c.chosen == 0 ? Flppy(2, "No.2:Unformatted") : Flppy(4, "No.4:Unformatted");
    // The list is emptied so that the entries found afterwards can only come from a new scan and
    // are not left over from the old one.
    f.view.choices[kEnhancedBlockList].clear();
    f.filter.calls.clear();

    if (c.removed != nullptr) {
      f.RemoveStick(c.removed);
    } else {
      f.AddStick("D:", 3, 12 * kLarge, false);
      // AddStick appends, so the volumes are E:, F:, D: at this point; the rotation brings the
      // last one to the front and gives D:, E:, F:.
      std::rotate(f.source.volumes.begin(), f.source.volumes.end() - 1, f.source.volumes.end());
    }
    page.DeviceChanged(c.removed != nullptr ? DeviceChange::RemovalComplete : DeviceChange::Arrival);
    EXPECT_EQ(f.view.lists[kEnhancedDiskList].Entries().size(), c.removed != nullptr ? 1u : 3u);
    EXPECT_EQ(f.view.lists[kEnhancedDiskList].SelectedEntry(), c.chosenAfter);
    EXPECT_EQ(page.SavedSelection(), c.chosenAfter);
    EXPECT_EQ(page.Table()[static_cast<std::size_t>(c.chosenAfter)].deviceName.data(), device);
    EXPECT_EQ(f.view.choices[kEnhancedBlockList], blocks);
    ASSERT_FALSE(f.filter.calls.empty());
    // The scan first asks where the window stands, so that it can put it back; as the first filter
    // call after the change, it also shows that the unserved sticks are left out.
    EXPECT_EQ(f.filter.calls.front(), "query " + device + " -> 0");
    EXPECT_TRUE(f.view.checked[kEnhancedServiceBox]);
  }
  {
    SCOPED_TRACE("other notifications change nothing");
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, true, 2);
    EnhancedPage& page = f.Open();
    const std::size_t asked = f.source.calls.size();
    page.DeviceChanged(DeviceChange::Other);
    // An unchanged number of enumeration calls shows that the list was not even read again.
    EXPECT_EQ(f.source.calls.size(), asked);
  }
}

// The count is cut by whichever limit is lower. For 150 wanted on 120 strides the layout's limit
// of 100 applies; for 3 wanted on 2 strides the room on the stick does. Neither cut is reported:
// the messages are just the question and the success.
TEST(EnhancedPageTest, MakeCutsTheCountAndClearsTheDiskBeforeWriting) {
  struct Case {
    const char* name;
    FloppyType type;
    std::uint32_t strides;
    const char* wanted;
    std::uint32_t made;
  };
  const Case cases[] = {
      {"150 wanted, room for 120", FloppyType::Size720K, 120, "150", 100},
      {"3 wanted, room for 2", FloppyType::Size1440K, 2, "3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPageFixture f;
    f.AddStick("E:", 1, c.strides * BlockStride(c.type), true);
    EnhancedPage& page = f.Open();
    f.view.SelectChoice(kEnhancedTypeList, EntryOfFloppyType(c.type));
    page.SelectionChanged(kEnhancedTypeList);
    f.view.texts[kEnhancedCountField] = c.wanted;
    f.view.log.clear();
    f.view.Answer({MessageAnswer::Ok});
    page.Clicked(kEnhancedMake);

    EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk success"}));
    EXPECT_TRUE(Contains(f.service.Calls(), "prepare physicaldrive1"));
    // The served disk's name is claimed by the filter again right before the writes.
    EXPECT_TRUE(Contains(f.filter.calls, "probe physicaldrive1 -> 1"));
    if (c.made > 0) {
      EXPECT_EQ(f.LabelAt(1, c.made - 1, c.type), DefaultBlockIdentifier(c.made - 1));
    }
    // In the 720K case this looks at block 100, at sector 100 x 2048 = 204800. It lies within the
    // stick of 120 strides, so only the limit on the count can have kept it unwritten.
    EXPECT_FALSE(f.IsBlockAt(1, c.made, c.type));
    // The sheet is off and the lamps are lit while the job writes.
    const auto at = [&](const std::string& line) {
      return std::find(f.view.log.begin(), f.view.log.end(), line) - f.view.log.begin();
    };
    EXPECT_LT(at("sheet 0"), at("lamps 1"));
    EXPECT_LT(at("lamps 1"), at("lamps 0"));
    EXPECT_LT(at("lamps 0"), at("sheet 1"));
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_FALSE(page.JobRunning());
  }
}

// A make of no blocks, or on a stick without room for one, is refused before the question:
// nothing is cleared or written, and no "success" is reported for nothing.
TEST(EnhancedPageTest, MakeRefusesACountOf0AndAStickWithoutRoomBeforeAsking) {
  const std::string kCountZero = "The number of blocks must be at least 1.";
  const std::string kNoRoom = "The usb disk has no room for one floppy block of this type.";
  struct Case {
    const char* name;
    FloppyType type;
    std::uint32_t sectors;
    std::uint32_t blocks;  // made on the stick beforehand
    const char* wanted;
    const std::string& refusal;
  };
  // The last case breaks both rules at once and expects the message about the count, so the count
  // is checked before the room. An empty field is treated as 0.
  const Case cases[] = {
      {"0 wanted", FloppyType::Size1440K, 12 * kLarge, 2, "0", kCountZero},
      {"an empty count", FloppyType::Size720K, 12 * kSmall, 2, "", kCountZero},
      {"1 wanted, one sector short of a block", FloppyType::Size1440K, kLarge - 1, 0, "1", kNoRoom},
      {"0 wanted on a stick without room", FloppyType::Size720K, kSmall - 1, 0, "0", kCountZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPageFixture f;
    f.AddStick("E:", 1, c.sectors, true, c.blocks, c.type);
    EnhancedPage& page = f.Open();
    f.view.SelectChoice(kEnhancedTypeList, EntryOfFloppyType(c.type));
    page.SelectionChanged(kEnhancedTypeList);
    f.view.texts[kEnhancedCountField] = c.wanted;
    const std::vector<std::uint8_t> before = testing::ReadFileSectors(f.ImageOf(1), 0, c.sectors);
    f.view.log.clear();
    f.service.ClearCalls();
    // The answer is there although no question is expected: a question asked by mistake would then
    // show up in the messages compared below, with any writes it led to.
    f.view.Answer({MessageAnswer::Ok});
    page.Clicked(kEnhancedMake);

    EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{c.refusal}));
    EXPECT_EQ(f.view.texts[kEnhancedStatus], c.refusal);
    // The refusal comes before the job, so not even the preparation of the disk may have been
    // asked for.
    EXPECT_TRUE(f.service.Calls().empty());
    EXPECT_EQ(testing::ReadFileSectors(f.ImageOf(1), 0, c.sectors), before);
    EXPECT_FALSE(Contains(f.view.log, "sheet 0"));
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_FALSE(page.JobRunning());
  }
}

// The page keeps to the 100-floppy layout, as its status line says: on a stick the readers
// take as the drive's own 1000-floppy layout (slot 1 damaged or not) its make asks nothing,
// says why and where to go instead, and writes nothing.
TEST(EnhancedPageTest, MakeIsRefusedOnTheDrivesOwnLayout) {
  for (const bool slot1Damaged : {false, true}) {
    SCOPED_TRACE(slot1Damaged ? "slot 1 damaged" : "whole");
    // The slots are kThousandSlotSectors apart and not a stride of the page's own layout, so the
    // readers have to recognise the layout from where the floppies lie.
    constexpr std::uint32_t kSlots = 12;
    EnhancedPageFixture f;
    f.AddStick("E:", 1, kSlots * kThousandSlotSectors, true);
    {
      SectorDevice device = OpenSectorDevice("physicaldrive1");
      ASSERT_TRUE(device);
      for (std::uint32_t k = 0; k < kSlots; ++k) {
        // Damaged means here that slot 1 is left unwritten: slots 0 and 2 to 11 still hold
        // floppies, and the layout must be recognised across the gap.
        if (slot1Damaged && k == 1) continue;
        ASSERT_EQ(WriteFloppy(device, k * kThousandSlotSectors, FloppyType::Size1440K, DefaultBlockIdentifier(k),
                              FixedClock(testing::kJobTime)),
                  1);
      }
      // The device is closed before the page is opened, so that the first scan already finds the
      // finished slots.
      ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
    }
    EnhancedPage& page = f.Open();
    EXPECT_NE(f.view.texts[kEnhancedStatus].find("1000-floppy layout"), std::string::npos)
        << f.view.texts[kEnhancedStatus];
    const std::vector<std::uint8_t> before = testing::ReadWholeFile(f.ImageOf(1));
    f.view.log.clear();
    f.view.texts[kEnhancedCountField] = "10";
    page.Clicked(kEnhancedMake);  // no answers scripted: a question would fail the test
    const std::vector<std::string> messages = f.view.MessageTexts();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("1000-floppy layout"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("does not make or switch"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("--layout 1000"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("Block files tab"), std::string::npos) << messages[0];
    EXPECT_EQ(f.view.texts[kEnhancedStatus], messages[0]);
    EXPECT_TRUE(testing::ReadWholeFile(f.ImageOf(1)) == before) << "the stick is byte for byte as it was";
    EXPECT_FALSE(Contains(f.view.log, "sheet 0"));
    EXPECT_FALSE(page.JobRunning());
  }
}

// A make over blocks of the page's own layout names how many of them it writes over.
TEST(EnhancedPageTest, MakeOverBlocksSaysWhichItOverwrites) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 40 * kLarge, true, 10);
  EnhancedPage& page = f.Open();
  const std::vector<std::uint8_t> before = testing::ReadWholeFile(f.ImageOf(1));
  // Twenty blocks are wanted over ten existing ones, so the range in the question must end at
  // block 9, the last one that exists, and not at block 19.
  f.view.texts[kEnhancedCountField] = "20";
  f.view.Answer({MessageAnswer::Cancel});
  page.Clicked(kEnhancedMake);
  EXPECT_EQ(f.view.MessageTexts(),
            (std::vector<std::string>{"This disk holds the 100-floppy layout of 1.44M blocks, 10 of them valid; making "
                                      "20 blocks of 1.44M overwrites blocks 0 to 9 (10 in all).\r\n" +
                                      kConfirm}));
  // The answer was Cancel, so the stick must be unchanged; the question alone may not clear or
  // prepare anything on it.
  EXPECT_TRUE(testing::ReadWholeFile(f.ImageOf(1)) == before);
}

// The page formats through the filter's window, where the start of the device name is the start of
// block 7. Blocks 0 and 8 are read back from the image, because a format without the window would
// land on block 0 and one that ran too far would reach block 8.
TEST(EnhancedPageTest, FormattingBlock7WritesBlock7AndLeavesBlock0Listed) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 9);
  EnhancedPage& page = f.Open();
  f.view.SelectChoice(kEnhancedBlockList, 7);
  page.SelectionChanged(kEnhancedBlockList);
  ASSERT_EQ(f.view.texts[kEnhancedIdentifierField], "FLPPY7");
  f.view.texts[kEnhancedIdentifierField] = "SEVEN";
  f.view.Answer({MessageAnswer::Ok});
  page.Clicked(kEnhancedFormat);

  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk success"}));
  EXPECT_EQ(f.LabelAt(1, 7), "SEVEN");
  EXPECT_EQ(f.LabelAt(1, 0), "FLPPY0");
  EXPECT_EQ(f.LabelAt(1, 8), "FLPPY8");
  EXPECT_EQ(f.view.choices[kEnhancedBlockList][7], "SEVEN");
  // After a format the page returns to block 0, so the list, the number, the identifier field and
  // the filter's window must all have moved back together.
  EXPECT_EQ(f.view.chosen[kEnhancedBlockList], 0);
  EXPECT_EQ(f.view.texts[kEnhancedCurrentBlock], "0");
  EXPECT_EQ(f.view.texts[kEnhancedIdentifierField], "FLPPY0");
  EXPECT_EQ(f.imageFilter.QueryCurrentBlock("physicaldrive1"), 0u);
}

// The filter stopped serving the stick behind the page, which still takes it as served: the
// stick's name now reaches the whole disk, where a format of block 7 would land on block 0.
TEST(EnhancedPageTest, AFormatOfADiskTheFilterNoLongerServesWritesNothing) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 9);
  EnhancedPage& page = f.Open();
  f.view.SelectChoice(kEnhancedBlockList, 7);
  page.SelectionChanged(kEnhancedBlockList);
  // Detached directly at the filter and not through the service, so neither the page's table nor
  // the enumeration hears of it.
  ASSERT_TRUE(f.imageFilter.Detach("physicaldrive1"));
  const std::vector<std::uint8_t> before = testing::ReadWholeFile(f.ImageOf(1));
  f.view.texts[kEnhancedIdentifierField] = "SEVEN";
  f.view.Answer({MessageAnswer::Ok});
  page.Clicked(kEnhancedFormat);

  // The question comes first and the refusal after it: whether the filter still serves the disk is
  // checked once the user has agreed, close to the writes.
  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kConfirm, "Please first start multi-floppy service."}));
  EXPECT_EQ(f.view.texts[kEnhancedStatus], "Please first start multi-floppy service.");
  EXPECT_TRUE(testing::ReadWholeFile(f.ImageOf(1)) == before) << "nothing written";
  EXPECT_TRUE(f.view.sheetEnabled);
  EXPECT_FALSE(f.view.lampsShown);
}

TEST(EnhancedPageTest, NothingIsWrittenAfterCancelOrWhileTheDiskStaysInUse) {
  {
    SCOPED_TRACE("cancel at the confirmation");
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, true);
    EnhancedPage& page = f.Open();
    f.view.log.clear();
    f.service.ClearCalls();
    f.view.Answer({MessageAnswer::Cancel});
    page.Clicked(kEnhancedMake);
    EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kConfirm}));
    EXPECT_TRUE(f.service.Calls().empty());
    EXPECT_FALSE(f.IsBlockAt(1, 0));
    EXPECT_FALSE(Contains(f.view.log, "sheet 0"));
    EXPECT_TRUE(f.view.sheetEnabled);
  }
  {
    SCOPED_TRACE("a job on a disk that stays mounted");
    EnhancedPageFixture f;
    // Two blocks already: the format below needs the disk's layout.
    f.AddStick("E:", 1, 12 * kLarge, true, 2);
    EnhancedPage& page = f.Open();
    // Makes the preparation fail with EBUSY, the way a disk that remains in use answers.
    f.service.prepareAnswer = 0;
    f.view.Answer({MessageAnswer::Ok});
    const std::vector<std::uint8_t> before = testing::ReadFileSectors(f.ImageOf(1), 0, 12 * kLarge);
    page.Clicked(kEnhancedMake);
    // The count field was not touched, so it still holds the preset 12. The question therefore
    // speaks of 12 blocks, while only the 2 existing ones are overwritten.
    EXPECT_EQ(f.view.MessageTexts(),
              (std::vector<std::string>{"This disk holds the 100-floppy layout of 1.44M blocks, 2 of them valid; "
                                        "making 12 blocks of 1.44M overwrites blocks 0 to 1 (2 in all).\r\n" +
                                            kConfirm,
                                        kInUse}));
    EXPECT_EQ(f.view.texts[kEnhancedStatus], kInUse);
    EXPECT_EQ(testing::ReadFileSectors(f.ImageOf(1), 0, 12 * kLarge), before);
    EXPECT_TRUE(f.view.sheetEnabled);
    EXPECT_FALSE(f.view.lampsShown);
    // The refused make leaves no make-all behind for the next format.
    f.service.prepareAnswer = 1;
    f.view.Answer({MessageAnswer::Ok});
    f.view.texts[kEnhancedIdentifierField] = "ONE";
    page.Clicked(kEnhancedFormat);
    EXPECT_EQ(f.view.MessageTexts().back(), "Format usb disk success");
    // The label tells the two jobs apart: a make gives block 0 its default FLPPY0, while a format
    // of the current block takes the name from the identifier field.
    EXPECT_EQ(f.LabelAt(1, 0), "ONE");
    EXPECT_EQ(f.LabelAt(1, 1), "FLPPY1");
  }
  {
    SCOPED_TRACE("a rename on a disk that stays mounted");
    EnhancedPageFixture f;
    f.AddStick("E:", 1, 12 * kLarge, true, 2);
    EnhancedPage& page = f.Open();
    f.service.prepareAnswer = 0;
    f.view.texts[kEnhancedIdentifierField] = "NEW";
    // No answer is scripted, because a rename asks nothing. The message box reports the failed
    // rename, and the status line gives the reason for it.
    page.Clicked(kEnhancedIdentifierButton);
    EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{"Modify disk identifier faiure."}));
    EXPECT_EQ(f.view.texts[kEnhancedStatus], kInUse);
    EXPECT_EQ(f.LabelAt(1, 0), "FLPPY0");
  }
}

TEST(EnhancedPageTest, TheIdentifierButtonRenamesTheCurrentBlock) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 3);
  EnhancedPage& page = f.Open();
  f.view.SelectChoice(kEnhancedBlockList, 1);
  page.SelectionChanged(kEnhancedBlockList);
  std::vector<std::string> trace;
  // The sink refers to the local trace and is shared beyond this test, so the previous one is put
  // back straight after the click and before an assertion can leave the function.
  const TraceSink previous = SetTraceSink([&trace](std::string_view line) { trace.emplace_back(line); });
  f.view.texts[kEnhancedIdentifierField] = "DATA";
  page.Clicked(kEnhancedIdentifierButton);
  SetTraceSink(previous);

  EXPECT_TRUE(f.view.MessageTexts().empty());
  EXPECT_EQ(f.LabelAt(1, 1), "DATA");
  EXPECT_EQ(f.LabelAt(1, 0), "FLPPY0");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), "**ModifyFloppyIdentify");
  const std::vector<std::string> calls = f.service.Calls();
  // The last two service calls must be the preparation and then the restart of the volume: the
  // disk is cleared before the label is written and restarted after it.
  EXPECT_EQ(calls[calls.size() - 2], "prepare physicaldrive1");
  EXPECT_EQ(calls.back(), "restart E:");
}

TEST(EnhancedPageTest, LeavingAndShowingThePageTellTheFilter) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 3);
  EnhancedPage& page = f.Open();
  f.view.SelectChoice(kEnhancedBlockList, 2);
  page.SelectionChanged(kEnhancedBlockList);
  f.filter.calls.clear();

  page.Hidden();
  // The number after the device name is 1 when the page is left and 0 when it is shown; the rest
  // is the same layout both times: stride 3072, start 0 and 36864 sectors, which is 12 x 3072.
  EXPECT_EQ(f.filter.calls, (std::vector<std::string>{"configure physicaldrive1 1 3072 0 36864"}));
  f.filter.calls.clear();
  page.Shown();
  // The exact order matters. The layout is configured before the window is moved, the scan notes
  // block 2, works from block 0 and returns to 2, and the page then selects its block again. If
  // the scan did not restore the window, leaving and returning would lose the user's place.
  EXPECT_EQ(f.filter.calls, (std::vector<std::string>{
                                "configure physicaldrive1 0 3072 0 36864",
                                "query physicaldrive1 -> 2", "select physicaldrive1 0 -> 1",  // the scan
                                "select physicaldrive1 2 -> 1",                               // its restore
                                "select physicaldrive1 2 -> 1", "configure physicaldrive1 0 3072 0 36864",
                            }));
  EXPECT_EQ(f.view.chosen[kEnhancedBlockList], 2);

  // The bootable box enables the DOS list exactly while it is ticked.
  for (const bool ticked : {true, false}) {
    f.view.checked[kEnhancedBootable] = ticked;
    page.Clicked(kEnhancedBootable);
    EXPECT_EQ(f.view.disabled[kEnhancedDosList], !ticked);
  }
}

// Runs the switch on a real worker thread and holds it at a gate, so the state in the middle of
// the job can be checked without relying on timing. The ticks are sent by hand, which makes the
// number of painted frames exact.
TEST(EnhancedPageTest, TheLampBlinksWhileASwitchRunsAndKeepsItsPlace) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, false);
  EnhancedPage& page = f.Open(true);
  const auto runSwitch = [&](int ticks) {
    testing::ThreadGate gate;
    // The hook refers to a gate that lives only in this call, so the lambda waits for the end of
    // the job before it returns, and the next call installs a hook with a new gate.
    f.service.whileChanging = [&gate] { gate.Reach(); };
    f.view.checked[kEnhancedServiceBox] = true;
    page.Clicked(kEnhancedServiceBox);
    ASSERT_TRUE(f.view.RunPostedUntil([&gate] { return gate.Reached(); }));
    EXPECT_TRUE(f.view.lampsShown);
    EXPECT_EQ(f.view.lampTimer, std::chrono::milliseconds(500));
    EXPECT_TRUE(page.JobRunning());
    EXPECT_FALSE(page.Cancel()) << "the sheet stays while the switch runs";
    // While the worker stands at the gate its attach is already logged, so a second switch would
    // raise this number.
    const std::size_t asked = f.service.Calls().size();
    page.Clicked(kEnhancedServiceBox);  // held: no second switch
    EXPECT_EQ(f.service.Calls().size(), asked);
    for (int i = 0; i < ticks; ++i) page.LampTick();
    gate.Open();
    ASSERT_TRUE(f.view.RunPostedUntil([&page] { return !page.JobRunning(); }));
  };

  // Nine ticks run once through the 8 lamps and wrap: the outlined lamp goes from 0 to 7 and then
  // back to 0.
  runSwitch(9);
  ASSERT_EQ(f.view.frames.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(f.view.frames[i].outlined, static_cast<int>(i % 8));
    EXPECT_EQ(f.view.frames[i].fill[3], (Rgb{200, 50, 50}));
  }
  EXPECT_FALSE(f.view.lampsShown);
  EXPECT_FALSE(f.view.lampTimer);
  page.LampTick();  // a tick after the end paints nothing
  EXPECT_EQ(f.view.frames.size(), 9u);

  f.service.changeAnswer = kFilterChangeDone;
  f.view.checked[kEnhancedServiceBox] = false;
  f.view.ClearMessages();
  runSwitch(2);
  ASSERT_EQ(f.view.frames.size(), 11u);
  // The second switch goes on where the first one stopped: frame 9 outlines lamp 9 % 8 = 1 and
  // frame 10 lamp 2, so the position is not reset between jobs.
  EXPECT_EQ(f.view.frames[9].outlined, 1);
  EXPECT_EQ(f.view.frames[10].outlined, 2);
}

// The page uses its own threads here, and the controls note the thread on which each message was
// shown. Work posted by a worker runs inside RunPostedUntil, so each message must carry the id of
// the test's own thread.
TEST(EnhancedPageTest, WorkersReachTheControlsOnlyOnThePageThread) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, false);
  EnhancedPage& page = f.Open(true);
  f.view.checked[kEnhancedServiceBox] = true;
  page.Clicked(kEnhancedServiceBox);
  ASSERT_TRUE(f.view.RunPostedUntil([&page] { return !page.JobRunning(); }));
  const std::vector<testing::ShownMessage> shown = f.view.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(f.view.checked[kEnhancedServiceBox]);
  EXPECT_EQ(page.Table()[0].filterPresent, 1u);

  // A job: its questions and reports come to this thread too.
  page.DeviceChanged(DeviceChange::Arrival);
  f.view.ClearMessages();
  f.view.texts[kEnhancedCountField] = "2";
  f.view.Answer({MessageAnswer::Ok});
  page.Clicked(kEnhancedMake);
  ASSERT_TRUE(f.view.RunPostedUntil([&page] { return !page.JobRunning(); }));
  for (const testing::ShownMessage& message : f.view.Messages()) EXPECT_EQ(message.thread, std::this_thread::get_id());
  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kConfirm, "Format usb disk success"}));
  EXPECT_EQ(f.LabelAt(1, 1), "FLPPY1");
}

// The worker is held inside the preparation of the disk, and a device change, a close and a second
// press arrive meanwhile. The change may not refresh the table while the job uses it, but it may
// not be lost either: the refresh follows after the job has ended.
TEST(EnhancedPageTest, ADeviceChangeDuringAJobWaitsForItsEnd) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true, 1);
  EnhancedPage& page = f.Open(true);
  testing::ThreadGate gate;
  f.service.whilePreparing = [&gate] { gate.Reach(); };
  f.view.texts[kEnhancedCountField] = "2";
  f.view.Answer({MessageAnswer::Ok});
  page.Clicked(kEnhancedMake);
  ASSERT_TRUE(f.view.RunPostedUntil([&gate] { return gate.Reached(); }));

  const std::size_t asked = f.source.calls.size();
  page.DeviceChanged(DeviceChange::Arrival);
  EXPECT_EQ(f.source.calls.size(), asked) << "no refresh under the job";
  EXPECT_FALSE(page.Cancel());
  page.Clicked(kEnhancedFormat);  // a press that got through starts no second job
  // The one message is the question of the make; the format pressed in between must not ask its
  // own.
  EXPECT_EQ(f.view.Messages().size(), 1u);
  gate.Open();
  // Waits for both conditions, since the end of the job alone would not show that the postponed
  // refresh has run; the growing number of enumeration calls does.
  ASSERT_TRUE(f.view.RunPostedUntil([&] { return !page.JobRunning() && f.source.calls.size() > asked; }));
  EXPECT_EQ(f.view.MessageTexts(),
            (std::vector<std::string>{"This disk holds the 100-floppy layout of 1.44M blocks, 1 of them valid; making "
                                      "2 blocks of 1.44M overwrites blocks 0 to 0 (1 in all).\r\n" +
                                          kConfirm,
                                      "Format usb disk success"}));
  EXPECT_EQ(f.view.choices[kEnhancedBlockList], Flppy(2, "No.2:Unformatted"));
}

// The question is put before the worker starts, and the worker never waits for the page:
// a page destroyed under it waits for it, and its posted end then finds the page gone.
TEST(EnhancedPageTest, DestroyingThePageWaitsForARunningJobWhoseEndThenDoesNothing) {
  EnhancedPageFixture f;
  f.AddStick("E:", 1, 12 * kLarge, true);
  EnhancedPage& page = f.Open(true);
  f.view.texts[kEnhancedCountField] = "1";
  f.view.Answer({MessageAnswer::Ok});
  page.Clicked(kEnhancedMake);
  // Nothing posted has been run since the click, so the end of the job is still pending when the
  // page goes. The reference named page must not be used from here on.
  f.page.reset();
  // The success message is missing on purpose: it would be shown by the posted end of the job, and
  // there is no page left to show it.
  EXPECT_EQ(f.view.MessageTexts(), (std::vector<std::string>{kConfirm}));
  EXPECT_TRUE(f.IsBlockAt(1, 0)) << "the worker finished its writes";
  // What the worker posted for the page after it had gone does nothing.
  EXPECT_TRUE(f.view.RunPostedUntil([] { return true; }));
}

}  // namespace
}  // namespace quorvex
