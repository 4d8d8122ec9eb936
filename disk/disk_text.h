// Text read from a disk's bytes (labels, names) is data: before it reaches a terminal, a
// widget or a message it is made printable, so a label holding escape sequences or line
// feeds can neither steer a terminal nor break a line of output.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// Printable ASCII is kept; every other byte, and the backslash that introduces an escape,
// is written as \xNN (two upper-case hex digits), so the text can be read back unambiguously.
inline std::string EscapeDiskText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
  }
  return text;
}

}  // namespace quorvex
