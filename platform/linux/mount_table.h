// The mount table of this process's mount namespace, as /proc/self/mountinfo shows it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct MountEntry {
  dev_t device = 0;         // the st_dev of files on it (0:N for FUSE and other virtual ones)
  std::string mountPoint;   // unescaped
  std::string fileSystem;   // "ext4", "fuse.fusefat"
  std::string source;       // "/dev/sdb1", or what a virtual file system calls itself
};

// Lines that do not parse are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
std::vector<MountEntry> ReadMountTable(const std::filesystem::path& mountInfo = "/proc/self/mountinfo");

}  // namespace quorvex
