/*
 * Looks up the program's messages by id in the current or a given language and fills in their
 * printf-style conversions. One process-wide language flag selects between the two forms of a
 * text; Text reads it at each call, while TextIn takes the language from its caller and leaves the
 * flag alone. Both reach the table through TextEntry. The formatting functions fetch their text
 * the same way and pass it with their arguments to FormatList, which measures the output before
 * writing it. A string already fetched or formatted keeps its language when the flag changes
 * later.
 */
#include "app/texts.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quorvex {
namespace {

// Atomic so that one thread can read the language while another sets it. It holds 0 until
// SetLanguageFlag is called.
std::atomic<int> languageFlag{0};

}  // namespace

int LanguageFlag() { return languageFlag.load(); }

// Stores the value as given, without checking it; TextIn treats whatever is not kEnglish as
// Chinese. Only later lookups see the change, so text already on screen has to be fetched again.
void SetLanguageFlag(int flag) { languageFlag.store(flag); }

// Precondition: id names a real text and is not TextId::Count, because the array's index operator
// does no range check. The order check beside the table is what makes this plain index find the
// right entry. The reference stays valid for the whole run, as the table is a constant with static
// lifetime.
const LocalizedText& TextEntry(TextId id) { return text_table::kTexts[static_cast<std::size_t>(id)]; }

// The view refers to the table's own constant text, so nothing is copied and callers may keep it
// as long as they like.
std::string_view TextIn(TextId id, int language) {
  const LocalizedText& entry = TextEntry(id);
  // Chinese is the fallback and not a tested case: a flag value that matches neither language
  // still yields a text.
  return language == kEnglish ? entry.english : entry.chinese;
}

std::string_view Text(TextId id) { return TextIn(id, LanguageFlag()); }

namespace text_format {

namespace {

// Formats in two passes, so that no message is cut off however long an inserted name is. The
// caller keeps ownership of the argument list and must end it; after this call the list may have
// been read through and cannot be used again.
std::string FormatList(std::string_view text, va_list arguments) {
  // A string view does not promise a terminating zero, which vsnprintf needs to find the end of
  // the format.
  const std::string format(text);
  va_list copy;
  // Each pass consumes the list it reads, so the measuring pass works on a copy and leaves the
  // original for the writing pass.
  va_copy(copy, arguments);
  // With no buffer and size 0 nothing is written, and the return value is the length the full text
  // would have, without its terminator. BlockCompleted in English with 7 gives "Floppy7 format is
  // completed.", so the length is 28.
  const int length = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  std::string result;
  // A negative length means that vsnprintf failed, and 0 means that there is nothing to write; in
  // both cases the caller gets an empty string and no error.
  if (length > 0) {
    // The extra byte is for the terminating zero, which vsnprintf counts in the size it is given:
    // a text of 28 characters needs 29. Without it the last character would be lost.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), arguments);
    // Takes exactly the measured length, so the terminator does not become part of the result.
    result.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  return result;
}

}  // namespace

// Reached only through FormatText and FormatTextIn, whose arguments were checked against
// the text and converted to what each conversion reads.
std::string FormatChecked(TextId id, ...) {
  va_list arguments;
  va_start(arguments, id);
  // The language flag is read once, inside Text, so a change of language during the call cannot
  // mix two languages in one message.
  std::string result = FormatList(Text(id), arguments);
  va_end(arguments);
  return result;
}

// Differs from FormatChecked only in taking the language from the caller, so the shared flag is
// neither read nor changed. The id has to remain the last named parameter, because va_start begins
// reading right after it.
std::string FormatCheckedIn(int language, TextId id, ...) {
  va_list arguments;
  va_start(arguments, id);
  std::string result = FormatList(TextIn(id, language), arguments);
  // Needed on the same path as va_start before the function returns; FormatList ends only its own
  // copy of the list.
  va_end(arguments);
  return result;
}

}  // namespace text_format
}  // namespace quorvex
