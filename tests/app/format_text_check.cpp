// FormatText's arguments are checked against both forms of a text as the program compiles.
// The format parser is pinned here by static assertions; format_text_mismatch.cpp holds
// calls that must not compile, each built by a test of its own.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/texts.h"

namespace quorvex {
namespace {

using text_format::Reads;

// One line per case: a format and the argument types it reads, or must refuse.
static_assert(Reads<>("no conversion, 100%% done"));
static_assert(Reads<int>("block %d"));
static_assert(Reads<short>("block %d"), "narrower integers promote to int");
static_assert(Reads<const char*>("disk %s"));
static_assert(Reads<std::string>("disk %s"));
static_assert(Reads<const char (&)[5]>("disk %s"), "a string literal passes as a C string");
static_assert(Reads<int, const char*>("Disk%d %s  block service"));
static_assert(Reads<unsigned, unsigned long long, const char*>("sector %u after %llu bytes: %s"));
static_assert(Reads<const char*, std::uint64_t, std::uint64_t>("%s (%llu bytes) room for %llu bytes"));
static_assert(Reads<int, unsigned>("%-4d|%04x%%"), "flags and width are read past");

static_assert(!Reads<>("block %d"), "too few arguments");
static_assert(!Reads<int, int>("block %d"), "too many arguments");
static_assert(!Reads<const char*>("block %d"), "a string for an integer");
static_assert(!Reads<int>("disk %s"), "an integer for a string");
static_assert(!Reads<std::size_t>("block %d"), "a 64-bit integer for %d");
static_assert(!Reads<int>("bytes %llu"), "an int for %llu");
static_assert(!Reads<unsigned>("block %d"), "an unsigned for %d");
static_assert(!Reads<bool>("block %d"), "a bool is no number");
static_assert(!Reads<double>("ratio %f"), "a conversion the texts never use");
static_assert(!Reads<int>("block %ld"), "a long is neither width the table uses");

// Every text of the table can be formatted with what it reads: the table itself holds only
// conversions the parser knows, in the same order in both languages.
constexpr bool EveryTextParses() {
  for (const LocalizedText& entry : text_table::kTexts) {
    const text_format::Conversions english = text_format::Parse(entry.english);
    const text_format::Conversions chinese = text_format::Parse(entry.chinese);
    if (!english.valid || !chinese.valid || english.count != chinese.count) return false;
    for (std::size_t i = 0; i < english.count; ++i) {
      if (english.kinds[i] != chinese.kinds[i]) return false;
    }
  }
  return true;
}
static_assert(EveryTextParses());

TEST(FormatTextTest, FormatsEachKindInTheChosenLanguage) {
  const int saved = LanguageFlag();
  SetLanguageFlag(kEnglish);
  EXPECT_EQ(FormatText(TextId::ClusterSizeEntry, 512), "512 bytes");
  EXPECT_EQ(FormatText(TextId::BlockStartServiceHint, 2, std::string("3.8G")),
            "Hint：Please first start Disk2 3.8G  block service.");
  EXPECT_EQ(FormatText(TextId::FillStopped, 4294967295u, std::uint64_t{1} << 40, "I/O error"),
            "The data-area fill stopped at sector 4294967295 after 1099511627776 bytes: I/O error.");
  SetLanguageFlag(kChinese);
  EXPECT_EQ(FormatText(TextId::ClusterSizeEntry, 4096), "4096 字节");
  SetLanguageFlag(saved);
}

}  // namespace
}  // namespace quorvex
