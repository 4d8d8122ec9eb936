// The drive record: the program's one description of a USB disk, and each page's table
// of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "disk/volume_probe.h"

namespace quorvex {

// A fixed-width, zero-terminated single-byte text: at most Width - 1 characters.
template <std::size_t Width>
using FixedText = std::array<char, Width>;

struct DriveRecord {
  FixedText<20> deviceName{};          // "physicaldrive%d"; empty marks the end of the table
  std::uint32_t bytesPerSector = 0;    // READ CAPACITY(10) block length; 0 when it failed
  std::uint32_t sectorCount = 0;       // last block + 1; 0 when the query failed
  std::uint8_t plannedFatType = 0;     // set only in a format's copy of the record
  FixedText<100> volumeSummary{};      // the volume texts of the disk, joined
  std::uint32_t diskNumber = 0;
  FixedText<100> deviceObjectName{};
  // Written by the block-service thread while the window thread reads it: pages that do
  // that synchronise around it.
  std::uint32_t filterPresent = 0;
  std::uint64_t firstPartitionStart = 0;   // sectors
  std::uint64_t firstPartitionLength = 0;  // sectors
  FixedText<100> productName{};
  FixedText<205> hardwareIdPattern{};
  FixedText<104> driveName{};          // the disk's first volume
  // Set only in a format's copy of the record.
  std::uint8_t heads = 0;
  std::uint16_t cylinders = 0;
  std::uint8_t sectorsPerTrack = 0;
  std::uint32_t hiddenSectors = 0;
};

// One table per page. Records in use come first; readers stop at the first empty name.
inline constexpr std::size_t kDriveTableSize = 32;
using DriveTable = std::array<DriveRecord, kDriveTableSize>;

template <std::size_t Width>
std::string_view TextOf(const FixedText<Width>& field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string_view(field.data(), static_cast<std::size_t>(end - field.begin()));
}

// Replaces the field's text. A text longer than the field is cut at the field's width
// (Width - 1 characters and the terminator); answers whether the whole text fitted.
template <std::size_t Width>
bool SetText(FixedText<Width>& field, std::string_view text) {
  field.fill('\0');
  const std::size_t kept = std::min(text.size(), Width - 1);
  std::copy_n(text.begin(), kept, field.begin());
  return kept == text.size();
}

// Appends to the field's text, cut at the field's width like SetText.
template <std::size_t Width>
bool AppendText(FixedText<Width>& field, std::string_view text) {
  const std::size_t used = TextOf(field).size();
  const std::size_t kept = std::min(text.size(), Width - 1 - used);
  std::copy_n(text.begin(), kept, field.begin() + static_cast<std::ptrdiff_t>(used));
  return kept == text.size();
}

inline bool IsInUse(const DriveRecord& record) { return record.deviceName[0] != '\0'; }

// Records from record 0 up to the first one not in use.
std::size_t CountRecordsInUse(const DriveTable& table);

// Without leading and trailing blanks and tabs.
std::string TrimBlanks(std::string_view text);

// True when both texts are non-empty and `interfacePath` contains `pattern`, letter case
// aside, once every '\' and '/' in the pattern has become '#'. Patterns are cut to 259
// characters.
bool MatchesHardwareIdPattern(std::string_view interfacePath, std::string_view pattern);
inline constexpr std::size_t kMaxHardwareIdPatternLength = 259;

// "E:(1000.0M,FAT16) ": the drive name, the size in MiB and the FAT type, with a blank
// at the end so that texts join without a separator.
std::string VolumeText(std::string_view driveName, FatType fatType, std::uint64_t totalBytes);

// Shown when the descriptor has no vendor or product.
inline constexpr std::string_view kAbsentIdText = "(NULL)";

// "VEN_" vendor "&PROD_" product, each trimmed, then every blank turned into '_'.
std::string HardwareIdPatternOf(std::string_view vendor, std::string_view product);
// The trimmed vendor and product joined by one blank.
std::string ProductNameOf(std::string_view vendor, std::string_view product);

}  // namespace quorvex
