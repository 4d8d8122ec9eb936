// The property sheet's logic apart from any toolkit: its pages, the exit flag and the
// loop that shows the sheet again while a page asks for it.
#pragma once

#include <array>
#include <cstdint>

#include "app/texts.h"

namespace quorvex {

struct SheetPage {
  TextId title;
  int dialogTemplate;  // the page's identifier
  TextId helpTitle;
  TextId helpText;
  bool clearsHelpLabel;  // the standard page empties the help dialog's label
};

// Tab order.
inline constexpr std::array<SheetPage, 4> kSheetPages{{
    {TextId::StandardPageTitle, 130, TextId::StandardHelpTitle, TextId::StandardHelpText, true},
    {TextId::EnhancedPageTitle, 131, TextId::EnhancedHelpTitle, TextId::EnhancedHelpText, false},
    {TextId::UsbFormatPageTitle, 129, TextId::UsbFormatHelpTitle, TextId::UsbFormatHelpText, false},
    {TextId::BlockFilesPageTitle, 132, TextId::BlockFilesHelpTitle, TextId::BlockFilesHelpText, false},
}};

// Help dialog controls.
inline constexpr int kHelpDialogTemplate = 103;
inline constexpr int kHelpTextControl = 1058;
inline constexpr int kHelpLabelControl = 1060;
inline constexpr int kProgramIcon = 101;

// 0 at load; set to 1 each time a sheet has been created, back to 0 by a page that wants
// the sheet shown again when it closes.
std::uint8_t ExitFlag();
void MarkSheetCreated();
void RequestSheetAgain();

// What the loop needs of a front end: show one fresh sheet modally until it closes.
class SheetHost {
 public:
  virtual ~SheetHost() = default;
  // False when the sheet could not be created at all.
  virtual bool ShowSheet() = 0;
};

// Shows the sheet, and again for as long as the exit flag holds 0 when it closes. A sheet
// that could not be created ends the loop (the flag would stay 0 for ever). Answers 0.
int RunSheet(SheetHost& host);

}  // namespace quorvex
