/*
 * Tests whether a name can stand as one leaf in a host folder and maps the verdict to the text a
 * user reads. CheckHostLeafName runs its tests in a fixed order and stops at the first fault, so
 * the order decides which reason is reported. The tests up to control characters hold under both
 * rule sets; Posix ends there, while Windows goes on to encoding, reserved characters, name
 * endings and devices. The helpers look at bytes only and keep no state.
 */
#include "files/host_names.h"

#include <algorithm>
#include <array>

namespace quorvex {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// "C:", a path of the Win32 namespaces ("\\?\", "\\.\") or a network path ("\\", "//").
bool StartsWithDriveOrDevice(std::string_view name) {
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return true;
  const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  return name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1]);
}

bool IsControl(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20 without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
      point = (point << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, so the first two entries are only padding. E0 80 80 decodes to
    // 0, below the 0x800 that three bytes must reach, and is refused.
    constexpr std::array<std::uint32_t, 5> kLeast{0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Windows opens a device for these whatever extension follows, and with blanks before the
// dot ("NUL .txt"); COM and LPT take the digits and the superscripts one to three.
bool IsWindowsDeviceName(std::string_view name) {
  // Cuts at the first dot, so "NUL.tar.gz" is tested as "NUL"; without a dot, the whole name is
  // the stem.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameLetters(stem, device)) return true;
  }
  if (stem.size() < 4 || !(SameLetters(stem.substr(0, 3), "COM") || SameLetters(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  // Exactly one digit counts: "COM1" is a device, "COM10" is not.
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

HostNameFault CheckHostLeafName(std::string_view name, HostNameRules rules) {
  if (name.empty()) return HostNameFault::Empty;
  if (name == "." || name == "..") return HostNameFault::DotName;
  // Comes before the separator test so that "//host" is reported as a drive prefix; "ab:c" passes
  // here and is caught by the Windows colon test.
  if (StartsWithDriveOrDevice(name)) return HostNameFault::DrivePrefix;
  // Either system's separator: a name from a disk is never a path, on any host.
  if (name.find_first_of("/\\") != std::string_view::npos) return HostNameFault::Separator;
  if (std::any_of(name.begin(), name.end(), IsControl)) return HostNameFault::ControlCharacter;
  if (rules == HostNameRules::Posix) return HostNameFault::None;
  if (!IsUtf8(name)) return HostNameFault::NotUnicode;
  if (name.find(':') != std::string_view::npos) return HostNameFault::StreamColon;
  if (name.find_first_of("<>\"|?*") != std::string_view::npos) return HostNameFault::ReservedCharacter;
  // back() needs a name that is not empty, which the first test ensures.
  if (name.back() == '.' || name.back() == ' ') return HostNameFault::TrailingDotOrBlank;
  if (IsWindowsDeviceName(name)) return HostNameFault::DeviceName;
  return HostNameFault::None;
}

TextId HostNameFaultTextId(HostNameFault fault) {
  switch (fault) {
    case HostNameFault::None: break;
    case HostNameFault::Empty: return TextId::HostNameEmpty;
    case HostNameFault::DotName: return TextId::HostNameDots;
    case HostNameFault::DrivePrefix: return TextId::HostNameDrivePrefix;
    case HostNameFault::Separator: return TextId::HostNameSeparator;
    case HostNameFault::ControlCharacter: return TextId::HostNameControlCharacter;
    case HostNameFault::StreamColon: return TextId::HostNameStreamColon;
    case HostNameFault::ReservedCharacter: return TextId::HostNameReservedCharacter;
    case HostNameFault::DeviceName: return TextId::HostNameDeviceName;
    case HostNameFault::TrailingDotOrBlank: return TextId::HostNameTrailingDotOrBlank;
    case HostNameFault::NotUnicode: return TextId::HostNameNotUnicode;
    case HostNameFault::OutsideFolder: return TextId::HostNameOutsideFolder;
  }
  // None and values outside the enum end here too, so the answer means something only for a real
  // fault.
  return TextId::HostNameEmpty;
}

std::string_view HostNameFaultText(HostNameFault fault) { return Text(HostNameFaultTextId(fault)); }

}  // namespace quorvex
