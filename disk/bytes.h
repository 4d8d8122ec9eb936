// Explicit byte-order encoders for on-disk structures.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvex {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// Shifting the value, not copying its memory, gives the same bytes on any host. The caller ensures
// that both bytes lie inside the span.
inline void PutLe16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutLe32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t GetLe16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t GetLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // The cast keeps the shift unsigned; a byte of 0x80 or more moved up by 24 would otherwise reach
  // an int's sign bit.
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

inline std::uint32_t GetBe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Each step moves the earlier bytes up, so the first byte ends as the highest: 00 00 02 00 reads
  // as 512.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

// Copies text into a fixed field; the caller has filled the field beforehand.
inline void PutText(std::span<std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  // Writes no terminator and does not check the field's width, so the text must fit.
  for (std::size_t i = 0; i < text.size(); ++i) bytes[offset + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace quorvex
