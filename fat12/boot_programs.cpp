#include "fat12/boot_programs.h"

#include "boot/BootProgramA.h"
#include "boot/BootProgramB.h"

namespace quorvex {

static_assert(kBootProgramA.size() == kBootProgramSize, "Boot program A must fill 448 bytes");
static_assert(kBootProgramB.size() == kBootProgramSize, "Boot program B must fill 448 bytes");

BootProgram BootProgramA() { return BootProgram(kBootProgramA); }

BootProgram BootProgramB() { return BootProgram(kBootProgramB); }

}  // namespace quorvex
