// The command-line front end's jobs, apart from argument parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fat12/floppy_writer.h"

namespace quorvex::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "1440K", "64M", "4G" or a plain byte count; nothing when malformed or not whole sectors.
std::optional<std::uint64_t> ParseSize(const std::string& text);

struct WriteOptions {
  std::string device;                  // image path or block device
  std::optional<std::uint64_t> size;   // create a missing image of this size
  bool assumeYes = false;
};

int RunFloppy(const WriteOptions& options, FloppyFormat format);
int RunInfo(const std::string& device);

}  // namespace quorvex::cli
