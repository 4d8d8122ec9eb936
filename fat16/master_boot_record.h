// The boot code of the master boot record: the 440 bytes at the start of sector 0.
#pragma once

#include <cstdint>
#include <span>

namespace quorvex {

inline constexpr std::size_t kMasterBootCodeSize = 440;
using MasterBootCode = std::span<const std::uint8_t, kMasterBootCodeSize>;

MasterBootCode MasterBootRecordCode();
// Whether the built-in code still has the digest the build recorded.
bool IsIntactMasterBootCode();

}  // namespace quorvex
