// The name codec of the files layer: long names (UTF-16, their checksums, the characters
// they may hold), short 8.3 names (the basis a long name gives, numbered tails, letter
// case) and the conversions between them and UTF-8. Internal to files/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvex::fat {

constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLastLongEntry = 0x40;
constexpr std::size_t kLongNameUnits = 13;
constexpr std::size_t kMaxLongName = 255;  // UTF-16 units
constexpr std::uint8_t kNtLowerBase = 0x08;
constexpr std::uint8_t kNtLowerExt = 0x10;
// Where the 13 UTF-16 units of a long-name entry lie.
constexpr std::array<std::size_t, kLongNameUnits> kLongNameOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// Numbered short names run from ~1 to ~999999.
constexpr std::uint32_t kMaxTail = 999999;

char UpperAscii(char c);
// Equal but for ASCII letter case.
bool SameName(std::string_view a, std::string_view b);

// UTF-8 to UTF-16; nothing for malformed UTF-8.
std::optional<std::u16string> ToUtf16(std::string_view text);
// UTF-16 from a disk to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

// The name checked as a long name: UTF-16, 1 to 255 units, not "." or "..", not ending
// in a blank or a dot (other systems drop those, so the names would not round-trip).
std::optional<std::u16string> CheckedLongName(std::string_view name);

// A stored 8.3 name as shown ("README.TXT"), in lower case where `ntCase` says so.
std::string ShownShortName(const std::array<std::uint8_t, 11>& raw, std::uint8_t ntCase = 0);

// The basis of an 8.3 name: base and extension, and whether characters were lost on the way.
struct Basis {
  std::string base;
  std::string extension;
  bool lossy = false;  // replaced or dropped characters, or cut base or extension
};
std::optional<Basis> MakeBasis(std::u16string_view name);

// The 11 stored bytes of a base and an extension.
std::array<std::uint8_t, 11> RawShortName(const std::string& base, const std::string& extension);
// The checksum a long name's entries carry of their short entry.
std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> raw);

// The number n when `shown` is the name the numbered tail ~n gives `basis` (letter case
// aside, as MakeName builds them: the base cut to leave room for the tail), else 0.
std::uint32_t TailNumber(const Basis& basis, std::string_view shown);

}  // namespace quorvex::fat
