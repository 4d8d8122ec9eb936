/*
 * Formats printf arguments into a string in two passes, one to measure and one to write.
 */
#include "blocks/block_texts.h"

#include <cstdarg>
#include <cstdio>

namespace quorvex::texts {

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // Measuring uses up the first list, so the copy must be taken before it.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // A negative length, vsnprintf's error, gives an empty string.
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace quorvex::texts
