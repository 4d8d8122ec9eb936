/*
 * Hands out the two built-in boot programs as views of their arrays, without copying, and digests
 * those bytes again on request to find damage.
 */
#include "fat12/boot_programs.h"

#include "boot/BootProgramA.h"
#include "boot/BootProgramB.h"
#include "disk/digest.h"

namespace quorvex {

// 0x3E + 448 = 510, so a full program ends just before the boot sector's two signature bytes.
static_assert(kBootProgramA.size() == kBootProgramSize, "Boot program A must fill 448 bytes");
static_assert(kBootProgramB.size() == kBootProgramSize, "Boot program B must fill 448 bytes");

BootProgram BootProgramA() { return BootProgram(kBootProgramA); }

BootProgram BootProgramB() { return BootProgram(kBootProgramB); }

bool IsIntactBootProgram(BootProgram program) {
  // Recognised by address, not content: a copy held elsewhere counts as the caller's own.
  if (program.data() == kBootProgramA.data()) return DigestNow(program) == kBootProgramADigest;
  if (program.data() == kBootProgramB.data()) return DigestNow(program) == kBootProgramBDigest;
  return true;
}

std::optional<std::string_view> DamagedBootProgram() {
  if (!IsIntactBootProgram(BootProgramA())) return "boot program A";
  if (!IsIntactBootProgram(BootProgramB())) return "boot program B";
  return std::nullopt;
}

}  // namespace quorvex
