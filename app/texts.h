// Every text the program shows, in English and Simplified Chinese, in one table.
// The language flag chooses: 0 English, anything else Chinese. This module depends on
// nothing, so every page may use it.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

enum class TextId : int {
  SheetCaption,
  StandardPageTitle,
  EnhancedPageTitle,
  UsbFormatPageTitle,
  StandardHelpTitle,
  EnhancedHelpTitle,
  UsbFormatHelpTitle,
  StandardHelpText,
  EnhancedHelpText,
  UsbFormatHelpText,
  HelpLabelTemplate,
  Count,  // keep last
};

struct LocalizedText {
  TextId id;
  std::string_view english;
  std::string_view chinese;  // UTF-8
};

// 0 selects English; start-up sets it and nothing changes it afterwards.
int LanguageFlag();
void SetLanguageFlag(int flag);

// The text in the language the flag selects.
std::string_view Text(TextId id);
// Both forms, for tests and for front ends that convert encodings.
const LocalizedText& TextEntry(TextId id);

// printf-style formatting of a text that holds %d, %s or similar.
std::string FormatText(TextId id, ...);

}  // namespace quorvex
