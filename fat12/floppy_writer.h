// Empty FAT12 floppy file systems at any sector of a device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "disk/clock.h"
#include "disk/fat_fields.h"
#include "disk/sector_device.h"
#include "fat12/boot_programs.h"

namespace quorvex {

// The three floppy sizes, in the order of the geometry table below; None is no type chosen
// or none told (a block layout's, a page's list without a selection) and has no geometry.
enum class FloppyType : int { None = -1, Size720K = 0, Size1200K = 1, Size1440K = 2 };
inline constexpr FloppyType kNoFloppyType = FloppyType::None;

struct FloppyGeometry {
  FloppyType type;
  std::string_view name;  // as the pages and the command line show it
  std::uint32_t totalSectors;
  std::uint8_t sectorsPerCluster;
  std::uint16_t rootEntries;
  std::uint16_t sectorsPerFat;
  std::uint16_t sectorsPerTrack;
  std::uint8_t mediaByte;
  bool fixedNoNameLabel;  // the boot sector says "NO NAME    " whatever the label
};

inline constexpr std::uint16_t kFloppyReservedSectors = 1;
inline constexpr std::uint8_t kFloppyFats = 2;
inline constexpr std::uint16_t kFloppyHeads = 2;
inline constexpr std::uint32_t kVolumeSerialNumber = 0x84730668;
inline constexpr std::uint8_t kDataFillByte = 0xF6;
inline constexpr std::size_t kMaxLabelLength = kVolumeLabelLength;

// The 1.2M format has 2 sectors per cluster, not the 1 of the usual diskette.
inline constexpr std::array<FloppyGeometry, 3> kFloppyGeometries{{
    {FloppyType::Size720K, "720K", 1440, 2, 112, 3, 9, 0xF9, false},
    {FloppyType::Size1200K, "1.2M", 2400, 2, 224, 7, 15, 0xF9, true},
    {FloppyType::Size1440K, "1.44M", 2880, 1, 224, 9, 18, 0xF0, false},
}};

// The geometry of one of the three sizes (not None).
constexpr const FloppyGeometry& GeometryOf(FloppyType format) {
  return kFloppyGeometries[static_cast<std::size_t>(format)];
}

// The type when it is one of the three sizes; nothing for None.
constexpr std::optional<FloppyType> KnownFloppyType(FloppyType type) {
  const int entry = static_cast<int>(type);
  if (entry < 0 || entry >= static_cast<int>(kFloppyGeometries.size())) return std::nullopt;
  return type;
}

constexpr std::uint32_t RootDirectorySectors(const FloppyGeometry& geometry) {
  return geometry.rootEntries / 16;
}

constexpr std::uint32_t FirstRootSector(const FloppyGeometry& geometry) {
  return kFloppyReservedSectors + kFloppyFats * geometry.sectorsPerFat;
}

constexpr std::uint32_t FirstDataSector(const FloppyGeometry& geometry) {
  return FirstRootSector(geometry) + RootDirectorySectors(geometry);
}

// The format a name such as "1.44M" stands for.
std::optional<FloppyType> FloppyTypeOfName(std::string_view name);

// The plain floppy's boot program.
BootProgram FloppyBootProgram();

std::array<std::uint8_t, kSectorSize> BuildFloppyBootSector(FloppyType format,
                                                            std::string_view label,
                                                            BootProgram bootProgram);

// Time and date fields of a directory entry.
std::uint16_t DirectoryTime(const LocalTime& time);
std::uint16_t DirectoryDate(const LocalTime& time);

// Root-directory sector holding only the volume-label entry for `label`.
std::array<std::uint8_t, kSectorSize> BuildVolumeLabelSector(std::string_view label,
                                                             const LocalTime& time);

// 1 when boot sector, both FAT heads, root directory and the label entry are written,
// 0 when one of them failed (or the label is longer than 11 characters, or the boot program
// is a built-in one that is damaged). The boot sector goes down last, behind a flush (zeros
// stand there until then); the data fill after it, and its outcome does not change the result.
[[nodiscard]] int WriteFloppy(SectorDevice& device, std::uint32_t startSector, FloppyType format,
                              std::string_view label, const Clock& clock = ReadLocalClock);

// The same steps with a chosen boot program.
[[nodiscard]] int WriteFloppyWithBootProgram(SectorDevice& device, std::uint32_t startSector,
                                             FloppyType format, std::string_view label,
                                             BootProgram bootProgram, const Clock& clock = ReadLocalClock);

// The steps of WriteFloppy but the last: boot sector zeroed, FATs, root directory and
// label written, and with `fillData` the data fill. Answers the boot sector to put down
// when everything else is done, or nothing when a write failed.
std::optional<std::array<std::uint8_t, kSectorSize>> WriteFloppyHoldingBootSector(
    SectorDevice& device, std::uint32_t startSector, FloppyType format, std::string_view label,
    BootProgram bootProgram, const Clock& clock, bool fillData);
// Zeros the boot sector at `startSector` when it is one (or cannot be read), so that the
// writes of a new floppy never sit behind an old boot sector; `zeroed` says whether it
// wrote. False when that write failed. Nothing is flushed.
[[nodiscard]] bool ZeroOldBootSector(SectorDevice& device, std::uint32_t startSector, bool& zeroed);
// The same, then a flush when a sector was zeroed; false when the write or flush failed.
[[nodiscard]] bool RetireBootSector(SectorDevice& device, std::uint32_t startSector);
// Flushes what was written, then writes the boot sector, which makes the floppy one.
[[nodiscard]] bool PutBootSectorLast(SectorDevice& device, std::uint32_t startSector,
                                     std::span<const std::uint8_t> bootSector);
// The data area set to the fill byte, all but the floppy's last sector; its outcome is not
// looked at (a floppy is complete without it).
void FillFloppyData(SectorDevice& device, std::uint32_t startSector, FloppyType format);

}  // namespace quorvex
