/*
 * Lists a FAT volume depth first and turns each file into a line with its size and a digest, so
 * that two walks can be compared as text. A directory or file that fails becomes a line of its own
 * and the walk goes on.
 */
#include "tests/support/volume_walk.h"

#include <functional>

#include "files/fat_volume.h"

namespace quorvex::testing {

namespace {

constexpr std::size_t kMostEntries = 2000;
constexpr int kDeepest = 12;

std::uint32_t Digest(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

}  // namespace

std::optional<std::vector<std::string>> WalkVolume(SectorDevice& device, std::uint64_t start,
                                                   std::uint64_t limitSectors) {
  FilesResult<FatVolume> opened = OpenFatVolume(device, start, VolumeLimits{limitSectors}, [] { return LocalTime{}; });
  if (!opened) return std::nullopt;
  FatVolume& volume = opened.Value();
  std::vector<std::string> lines;
  static_cast<void>(volume.FreeBytes());
  std::function<void(const std::string&, int)> walk = [&](const std::string& directory, int depth) {
    auto listed = volume.List(directory);
    if (!listed) {
      lines.push_back(directory + "/ unlisted");
      return;
    }
    for (const FileEntry& entry : listed.Value()) {
      // Checked at each level, so once the limit is met the outer loops return as well.
      if (lines.size() >= kMostEntries) return;
      // These name the directory itself and its parent; following them would walk in circles.
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = directory.empty() ? entry.name : directory + "/" + entry.name;
      if (entry.IsDirectory()) {
        lines.push_back(path + "/ dir");
        // The root is depth 0, so directories at depth 12 are still listed, but those inside them
        // get only their own line.
        if (depth < kDeepest) walk(path, depth + 1);
        continue;
      }
      auto content = volume.ReadFile(path);
      lines.push_back(path + " " + std::to_string(entry.size) + " " +
                      (content ? std::to_string(Digest(content.Value())) : std::string("unreadable")));
    }
  };
  walk("", 0);
  return lines;
}

}  // namespace quorvex::testing
