#include "fat16/master_boot_record.h"

#include "boot/MasterBootRecordCode.h"

namespace quorvex {

static_assert(kMasterBootRecordCode.size() == kMasterBootCodeSize, "the boot code must fill 440 bytes");

MasterBootCode MasterBootRecordCode() { return MasterBootCode(kMasterBootRecordCode); }

}  // namespace quorvex
