// The boot programs written at offset 0x3E of the boot sectors (448 bytes each).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvex {

inline constexpr std::size_t kBootProgramOffset = 0x3E;
inline constexpr std::size_t kBootProgramSize = 448;
using BootProgram = std::span<const std::uint8_t, kBootProgramSize>;

// The 7.x-style loader; it also starts 6.22 systems. Plain floppies carry it too.
BootProgram BootProgramA();
// The 6.x-style loader.
BootProgram BootProgramB();

// Whether a boot program about to be written is intact: a built-in one whose bytes still
// have the digest the build recorded. A program that is not built in (a caller's own) is
// the caller's to answer for and passes.
bool IsIntactBootProgram(BootProgram program);
// The first built-in boot program whose bytes no longer have their recorded digest
// ("boot program A", "boot program B"), or nothing.
std::optional<std::string_view> DamagedBootProgram();

}  // namespace quorvex
