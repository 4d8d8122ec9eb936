/*
 * Turns a view's layout into a text tag and back, and block numbers into byte windows and back.
 * Each pair mirrors the other, so a change to the tag's fields or to the window formula has to be
 * made in both directions. Nothing is stored here: results depend on the arguments alone, and
 * whatever does not fit comes back as nullopt.
 */
#include "platform/linux/view_layout.h"

#include <array>
#include <charconv>

#include "disk/sector_device.h"

namespace quorvex {
namespace {

// The fifth field, "m1000": set apart from the four numbers so that no other count of
// fields reads as a tag.
constexpr std::string_view kMostBlocksField = "m";

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end test refuses "12x"; a sign, a space or a
  // value above 32 bits fails too.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string FormatViewTag(const ViewTag& tag) {
  return std::string(kViewTagPrefix) + std::to_string(tag.stride) + ":" + std::to_string(tag.firstSector) + ":" +
         std::to_string(tag.endSector) + ":" + std::to_string(tag.mode) +
         (tag.maxBlocks == kMaxFloppyBlocks ? std::string()
                                            : ":" + std::string(kMostBlocksField) + std::to_string(tag.maxBlocks));
}

std::optional<ViewTag> ParseViewTag(std::string_view name) {
  if (!name.starts_with(kViewTagPrefix)) return std::nullopt;
  name.remove_prefix(kViewTagPrefix.size());
  std::array<std::uint32_t, 5> fields{0, 0, 0, 0, kMaxFloppyBlocks};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t colon = name.find(':');
    const bool last = colon == std::string_view::npos;
    // The fourth field is the first that may end the tag: "10:5:1000:1" after the prefix leaves
    // fields[4] at kMaxFloppyBlocks. The next test refuses a colon after the fifth.
    if (last && i < 3) return std::nullopt;
    if (!last && i + 1 == fields.size()) return std::nullopt;
    std::string_view field = name.substr(0, colon);
    if (i == 4) {
      if (!field.starts_with(kMostBlocksField)) return std::nullopt;
      field.remove_prefix(kMostBlocksField.size());
    }
    const auto value = ParseNumber(field);
    if (!value) return std::nullopt;
    fields[i] = *value;
    if (last) break;
    name.remove_prefix(colon + 1);
  }
  if (fields[4] == 0) return std::nullopt;
  return ViewTag{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

std::optional<ViewWindow> BlockWindow(const ViewTag& tag, std::uint32_t block, std::uint64_t diskBytes) {
  if (block == 0) return kWholeDiskWindow;
  if (tag.stride == 0 || block >= tag.maxBlocks) return std::nullopt;
  const std::uint64_t first = std::uint64_t{tag.firstSector} + std::uint64_t{block} * tag.stride;
  const std::uint64_t end = first + tag.stride;
  // Comparing with the 32-bit endSector first keeps `end * kSectorSize` from overflowing. With
  // firstSector 5 and stride 10, block 3 covers sectors 35 up to 45, so endSector must be at least
  // 45.
  if (end > tag.endSector || end * kSectorSize > diskBytes) return std::nullopt;
  return ViewWindow{first * kSectorSize, std::uint64_t{tag.stride} * kSectorSize};
}

std::optional<std::uint32_t> BlockOfWindow(const ViewTag& tag, const ViewWindow& window) {
  if (window == kWholeDiskWindow) return 0;
  if (tag.stride == 0 || window.offsetBytes % kSectorSize != 0 ||
      window.sizeLimitBytes != std::uint64_t{tag.stride} * kSectorSize) {
    return std::nullopt;
  }
  const std::uint64_t sector = window.offsetBytes / kSectorSize;
  // The lower bound comes first because the unsigned subtraction would wrap. With firstSector 5
  // and stride 10, sector 35 gives block 3, while 36 leaves a remainder and is refused.
  if (sector < tag.firstSector || (sector - tag.firstSector) % tag.stride != 0) return std::nullopt;
  const std::uint64_t block = (sector - tag.firstSector) / tag.stride;
  // Block 0 is shown only through the whole-disk window, so a one-stride window at firstSector
  // matches no block.
  if (block == 0 || block >= tag.maxBlocks) return std::nullopt;
  return static_cast<std::uint32_t>(block);
}

}  // namespace quorvex
