// The boot programs written at offset 0x3E of the boot sectors (448 bytes each).
#pragma once

#include <cstdint>
#include <span>

namespace quorvex {

inline constexpr std::size_t kBootProgramOffset = 0x3E;
inline constexpr std::size_t kBootProgramSize = 448;
using BootProgram = std::span<const std::uint8_t, kBootProgramSize>;

// The 7.x-style loader; it also starts 6.22 systems. Plain floppies carry it too.
BootProgram BootProgramA();
// The 6.x-style loader.
BootProgram BootProgramB();

}  // namespace quorvex
