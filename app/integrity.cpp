/*
 * Hashes the text table twice, at compile time into a constant and at run time from memory, and
 * compares the two digests. That check comes last, after the boot programs and the master boot
 * record code, and the first one to fail is the only one named and traced.
 */
#include "app/integrity.h"

#include "app/texts.h"
#include "disk/digest.h"
#include "disk/trace.h"
#include "fat12/boot_programs.h"
#include "fat16/master_boot_record.h"

namespace quorvex {

namespace {

// Every text in table order, both forms, each closed by a zero byte.
constexpr Digest kRecordedTextDigest = [] {
  Sha256 hash;
  for (const LocalizedText& entry : text_table::kTexts) {
    hash.Add(entry.english);
    // The zero byte marks where a text ends: without it "ab" then "c" would hash the same as "a"
    // then "bc".
    hash.Add(std::string_view("\0", 1));
    hash.Add(entry.chinese);
    hash.Add(std::string_view("\0", 1));
  }
  return hash.Finish();
}();

}  // namespace

bool TextTableIntact() {
  Sha256 hash;
  const auto add = [&hash](std::string_view text) {
    const volatile char* data = text.data();  // the bytes in memory, not what the compiler knows of them
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = data[i];
      hash.Add(std::string_view(&c, 1));
    }
    hash.Add(std::string_view("\0", 1));
  };
  // Ids must run in the order of kTexts, English before Chinese, or an undamaged table would give
  // a different digest.
  for (int id = 0; id < static_cast<int>(TextId::Count); ++id) {
    const LocalizedText& entry = TextEntry(static_cast<TextId>(id));
    add(entry.english);
    add(entry.chinese);
  }
  return hash.Finish() == kRecordedTextDigest;
}

std::optional<std::string> DamagedBuiltInData() {
  std::optional<std::string> damaged;
  if (const auto program = DamagedBootProgram()) {
    damaged = std::string(*program);
  } else if (!IsIntactMasterBootCode()) {
    damaged = "master boot record code";
  } else if (!TextTableIntact()) {
    damaged = "text table";
  }
  if (damaged) DebugTrace("Integrity check failed: %s", damaged->c_str());
  return damaged;
}

std::string BuiltInDataDamagedText(std::string_view what) {
  return FormatText(TextId::BuiltInDataDamaged, std::string(what).c_str());
}

}  // namespace quorvex
