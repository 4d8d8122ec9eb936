// How the files layer sees a folder: its used entries (long-name entries gathered up to
// their short entry), where its entries lie, and the path and time-stamp fields it reads.
// Internal to files/; the walk itself is a member of FatVolume::State (fat_state.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/clock.h"
#include "disk/fat_fields.h"
#include "files/fat_volume.h"

namespace quorvex::fat {

// A directory entry's date and time fields.
LocalTime StampTime(std::uint16_t date, std::uint16_t time);
// The names of a '/' path, empty steps left out.
std::vector<std::string_view> SplitPath(std::string_view path);

// FAT gives a directory at most 65,536 entries (2 MiB); a longer chain is damaged.
constexpr std::size_t kMaxDirectoryEntries = 65536;

// One used entry of a directory: its slots (long-name entries first) and what it says.
struct Slot {
  std::size_t first = 0;  // index of the first slot (the first long-name entry, if any)
  std::size_t index = 0;  // index of the short entry
  std::uint32_t cluster = 0;
  bool hasLongName = false;
  std::array<std::uint8_t, kDirEntrySize> bytes{};  // the short entry as stored
  FileEntry entry;
};

// Where a directory's entries lie. They are read as they are walked, a cluster at a time,
// and never held whole: a damaged chain may claim the whole volume.
struct Directory {
  std::uint32_t firstCluster = 0;       // 0 for the root
  std::vector<std::uint32_t> clusters;  // a subdirectory's chain, at most FAT's limit long
  std::size_t slotCount = 0;
};

// The used entries of a directory from its entries in order: long-name entries gathered
// until the short entry they belong to.
class SlotParser {
 public:
  // Takes the entry at `index` (not the end mark); answers the used entry it completes.
  std::optional<Slot> Feed(std::size_t index, std::span<const std::uint8_t> entry);

 private:
  std::u16string longName_;
  std::size_t longFirst_ = 0;
  int expected_ = 0;  // the sequence number the next long-name entry must carry
  std::uint8_t checksum_ = 0;
};

}  // namespace quorvex::fat
