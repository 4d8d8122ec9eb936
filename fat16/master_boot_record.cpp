/*
 * Hands out the built-in boot code as a fixed-size view, not a copy, and compares its digest with
 * the recorded one.
 */
#include "fat16/master_boot_record.h"

#include "boot/MasterBootRecordCode.h"
#include "disk/digest.h"

namespace quorvex {

static_assert(kMasterBootRecordCode.size() == kMasterBootCodeSize, "the boot code must fill 440 bytes");

MasterBootCode MasterBootRecordCode() { return MasterBootCode(kMasterBootRecordCode); }

bool IsIntactMasterBootCode() { return DigestNow(kMasterBootRecordCode) == kMasterBootRecordCodeDigest; }

}  // namespace quorvex
