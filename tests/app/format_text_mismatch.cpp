// Calls of FormatText and FormatTextIn that must not compile; MISMATCH chooses one, and 0 is the control
// that must.
#include <cstddef>
#include <string>

#include "app/texts.h"

namespace quorvex {

std::string Formatted() {
#if MISMATCH == 0
  return FormatText(TextId::BlockBegin, 3) + FormatText(TextId::SystemFileMissing, "IO.SYS") +
         FormatTextIn(kChinese, TextId::SystemFileBeyondVolume, "IO.SYS", 1ULL, 2ULL);
#elif MISMATCH == 1
  return FormatText(TextId::BlockBegin);  // an argument too few
#elif MISMATCH == 2
  return FormatText(TextId::BlockBegin, 3, 4);  // an argument too many
#elif MISMATCH == 3
  return FormatText(TextId::BlockBegin, "3");  // a string for %d
#elif MISMATCH == 4
  return FormatText(TextId::SystemFileMissing, 3);  // a number for %s
#elif MISMATCH == 5
  return FormatText(TextId::BlockBegin, std::size_t{3});  // 64 bits for %d
#elif MISMATCH == 6
  return FormatText(TextId::SystemFileBeyondVolume, "IO.SYS", 1, 2);  // ints for %llu
#elif MISMATCH == 7
  return FormatTextIn(kEnglish, TextId::SystemFileBeyondVolume, "IO.SYS", 1, 2);  // in a given language too
#endif
}

}  // namespace quorvex
