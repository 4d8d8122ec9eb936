#include "fat12/boot_programs.h"

#include "boot/BootProgramA.h"

namespace quorvex {

static_assert(kBootProgramA.size() == kBootProgramSize);

BootProgram BootProgramA() { return BootProgram(kBootProgramA); }

// Until the 6.x loader is in place, 6.22 floppies carry the 7.x-style loader.
BootProgram BootProgramB() { return BootProgram(kBootProgramA); }

}  // namespace quorvex
