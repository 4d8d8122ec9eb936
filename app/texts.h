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
  // FAT16 format
  OverLimitNotice,     // status line when the clusters are too many for FAT16
  TooSmallNotice,      // the disk cannot hold the volume's fixed regions
  SuggestionSpaced,    // printf format, one %d: the size from an exact multiple of 65536
  SuggestionJoined,    // printf format, one %d, no space before it: the recommended size
  FormatUsbDiskTitle,  // message-box title, the same in both languages
  RootEntriesRefused,  // more than 512 root entries
  ClusterTooLarge,     // a cluster larger than the disk
  Count,  // keep last
};

struct LocalizedText {
  TextId id;
  std::string_view english;
  std::string_view chinese;  // UTF-8
};

inline constexpr int kEnglish = 0;
inline constexpr int kChinese = 1;

// 0 selects English; start-up sets it and nothing changes it afterwards.
int LanguageFlag();
void SetLanguageFlag(int flag);

// The text in the language the flag selects.
std::string_view Text(TextId id);
// The text in a given language (0 English, anything else Chinese).
std::string_view TextIn(TextId id, int language);
// Both forms, for tests and for front ends that convert encodings.
const LocalizedText& TextEntry(TextId id);

// printf-style formatting of a text that holds %d, %s or similar.
std::string FormatText(TextId id, ...);

}  // namespace quorvex
