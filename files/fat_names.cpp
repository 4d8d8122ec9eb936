/*
 * Converts names between UTF-8, the UTF-16 of long-name entries and the 11 bytes of a short entry.
 * A new name passes CheckedLongName, then MakeBasis reduces it to 8.3 form and notes any loss, and
 * RawShortName lays out the bytes. ShownShortName goes the other way for stored names, and
 * TailNumber recognizes numbered names built from a basis. The functions share no state, and
 * failures come back as an empty optional or 0.
 */
#include "files/fat_names.h"

#include <algorithm>

#include "files/fat_volume.h"

namespace quorvex {
namespace fat {
namespace {

// Characters a long name may hold: not the control characters nor "*/:<>?\|.
bool IsLongNameUnit(char16_t unit) {
  if (unit < 0x20) return false;
  return std::u16string_view(u"\"*/:<>?\\|").find(unit) == std::u16string_view::npos;
}

// Characters an 8.3 name may hold, besides letters and digits.
bool IsShortNameSymbol(char c) { return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos; }

}  // namespace

// Independent of the locale; bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::optional<std::u16string> ToUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1Fu;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0Fu;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07u;
      length = 4;
    } else {
      return std::nullopt;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3Fu);
    }
    constexpr std::array<std::uint32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
    // Refuses a code written in more bytes than it needs: C0 AF would decode to 0x2F, a slash, but
    // two bytes must give at least 0x80. Encoded surrogates and codes above U+10FFFF are refused
    // too.
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    // A high surrogate is joined only with a low one right after it; any other surrogate falls to
    // the next branch, so the output is always well-formed UTF-8.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::optional<std::u16string> CheckedLongName(std::string_view name) {
  std::optional<std::u16string> units = ToUtf16(name);
  // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
  // Refusing an empty name here also makes the back() calls below valid.
  if (!units || units->empty() || units->size() > kMaxLongName) return std::nullopt;
  if (!std::all_of(units->begin(), units->end(), IsLongNameUnit)) return std::nullopt;
  if (units->back() == u' ' || units->back() == u'.') return std::nullopt;
  return units;
}

std::string ShownShortName(const std::array<std::uint8_t, 11>& raw, std::uint8_t ntCase) {
  std::string base(raw.begin(), raw.begin() + 8);
  std::string extension(raw.begin() + 8, raw.end());
  // A first byte of 0xE5 would mark the entry as deleted, so a name that really starts with it is
  // stored with 0x05; RawShortName does the reverse.
  if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(kDeletedMark);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  auto lower = [](std::string& part) {
    for (char& c : part) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  };
  // Base and extension have separate bits: README.TXT with only kNtLowerBase set shows as
  // "readme.TXT".
  if ((ntCase & kNtLowerBase) != 0) lower(base);
  if ((ntCase & kNtLowerExt) != 0) lower(extension);
  return extension.empty() ? base : base + "." + extension;
}

// Splits at the last dot unless that is the first character. "archive.tar.gz" gives ARCHIVET and
// GZ, and ".profile" gives PROFILE without an extension; both are lossy. Capitalizing alone is not
// a loss, since the long name can keep the case.
std::optional<Basis> MakeBasis(std::u16string_view name) {
  Basis basis;
  const std::size_t lastDot = name.rfind(u'.');
  const bool hasExtension = lastDot != std::u16string_view::npos && lastDot != 0;
  const std::u16string_view basePart = hasExtension ? name.substr(0, lastDot) : name;
  const std::u16string_view extensionPart = hasExtension ? name.substr(lastDot + 1) : std::u16string_view{};
  auto convert = [&basis](std::u16string_view part, std::string& into, std::size_t limit) {
    for (const char16_t unit : part) {
      if (unit == u' ' || unit == u'.') {
        basis.lossy = true;  // dropped, as the machines reading 8.3 names expect
        continue;
      }
      // A unit with no 8.3 form becomes an underscore, so "a+b" gives A_B and is marked lossy.
      char c = '_';
      if (unit < 0x80) {
        const char ascii = UpperAscii(static_cast<char>(unit));
        if ((ascii >= 'A' && ascii <= 'Z') || (ascii >= '0' && ascii <= '9') || IsShortNameSymbol(ascii)) {
          c = ascii;
        } else {
          basis.lossy = true;
        }
      } else {
        basis.lossy = true;
      }
      if (into.size() == limit) {
        basis.lossy = true;
        continue;
      }
      into.push_back(c);
    }
  };
  convert(basePart, basis.base, 8);
  convert(extensionPart, basis.extension, 3);
  // A base of only blanks and dots, as in " .txt", leaves nothing to build a short name from.
  if (basis.base.empty()) return std::nullopt;
  return basis;
}

// The base must be at most 8 characters and the extension at most 3, as MakeBasis ensures; the
// copies do not check and longer ones would overrun their fields.
std::array<std::uint8_t, 11> RawShortName(const std::string& base, const std::string& extension) {
  std::array<std::uint8_t, 11> raw;
  raw.fill(' ');
  std::copy(base.begin(), base.end(), raw.begin());
  std::copy(extension.begin(), extension.end(), raw.begin() + 8);
  if (raw[0] == kDeletedMark) raw[0] = 0x05;
  return raw;
}

// Rotates the sum right by one bit before adding each byte, modulo 256, so the order of bytes
// matters: 0x41 then 0x42 gives 0xA0 + 0x42 = 0xE2. `raw` must hold at least 11 bytes.
std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> raw) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
  return sum;
}

// Undoes the naming in MakeName: for base LONGFILE and "LONGF~10.TXT", two digits leave room for 5
// base characters, the tilde is at 5 and LONGF matches, so the answer is 10.
std::uint32_t TailNumber(const Basis& basis, std::string_view shown) {
  std::string_view rest = shown;
  if (!basis.extension.empty()) {
    const std::size_t suffix = basis.extension.size() + 1;
    if (rest.size() <= suffix || rest[rest.size() - suffix] != '.' ||
        !SameName(rest.substr(rest.size() - suffix + 1), basis.extension)) {
      return 0;
    }
    rest.remove_suffix(suffix);
  }
  const std::size_t tilde = rest.rfind('~');
  if (tilde == std::string_view::npos) return 0;
  const std::string_view digits = rest.substr(tilde + 1);
  // Six digits at most keep the result within kMaxTail, which MakeName relies on when it uses it
  // as an index, and keep the subtraction below from wrapping. A leading zero is never part of a
  // generated tail.
  if (digits.empty() || digits.size() > 6 || digits[0] == '0') return 0;
  std::uint32_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  const std::size_t kept = std::min(basis.base.size(), 8 - (digits.size() + 1));
  if (tilde != kept || !SameName(rest.substr(0, kept), std::string_view(basis.base).substr(0, kept))) return 0;
  return number;
}

}  // namespace fat

// Gives the plain basis without a numbered tail and does not report loss: "Long file.txt" gives
// "LONGFILE.TXT", while MakeName would store a name such as LONGFI~1.TXT.
std::optional<std::string> BasisShortName(std::string_view name) {
  const std::optional<std::u16string> units = fat::CheckedLongName(name);
  if (!units) return std::nullopt;
  const std::optional<fat::Basis> basis = fat::MakeBasis(*units);
  if (!basis) return std::nullopt;
  return basis->extension.empty() ? basis->base : basis->base + "." + basis->extension;
}

}  // namespace quorvex
