#include "platform/linux/view_layout.h"

#include <array>
#include <charconv>

#include "disk/sector_device.h"

namespace quorvex {
namespace {

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string FormatViewTag(const ViewTag& tag) {
  return std::string(kViewTagPrefix) + std::to_string(tag.stride) + ":" + std::to_string(tag.firstSector) + ":" +
         std::to_string(tag.endSector) + ":" + std::to_string(tag.mode);
}

std::optional<ViewTag> ParseViewTag(std::string_view name) {
  if (!name.starts_with(kViewTagPrefix)) return std::nullopt;
  name.remove_prefix(kViewTagPrefix.size());
  std::array<std::uint32_t, 4> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t colon = name.find(':');
    const bool last = i + 1 == fields.size();
    if (last != (colon == std::string_view::npos)) return std::nullopt;
    const auto value = ParseNumber(name.substr(0, colon));
    if (!value) return std::nullopt;
    fields[i] = *value;
    name.remove_prefix(last ? name.size() : colon + 1);
  }
  return ViewTag{fields[0], fields[1], fields[2], fields[3]};
}

std::optional<ViewWindow> BlockWindow(const ViewTag& tag, std::uint32_t block, std::uint64_t diskBytes) {
  if (block == 0) return kWholeDiskWindow;
  if (tag.stride == 0 || block >= kMaxFloppyBlocks) return std::nullopt;
  const std::uint64_t first = std::uint64_t{tag.firstSector} + std::uint64_t{block} * tag.stride;
  const std::uint64_t end = first + tag.stride;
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
  if (sector < tag.firstSector || (sector - tag.firstSector) % tag.stride != 0) return std::nullopt;
  const std::uint64_t block = (sector - tag.firstSector) / tag.stride;
  if (block == 0 || block >= kMaxFloppyBlocks) return std::nullopt;
  return static_cast<std::uint32_t>(block);
}

}  // namespace quorvex
