// The layout of a whole-disk FAT16 (or, when small, FAT12) volume: geometry, partition
// start, cluster size, FAT size and the boot sector that carries all of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disk/fat_fields.h"
#include "disk/sector_device.h"
#include "fat12/dos_version.h"

namespace quorvex {

// What one format knows of the disk it formats: its size and the geometry the format
// derives. A format works on its own copy, so a drive-list refresh cannot change it.
struct FormatDiskRecord {
  std::uint32_t sectorCount = 0;
  std::uint8_t plannedFatType = 0;  // 1 FAT12, 2 FAT16, set by BuildBootSector
  std::uint8_t heads = 0;
  std::uint16_t cylinders = 0;
  std::uint8_t sectorsPerTrack = 0;
  std::uint32_t hiddenSectors = 0;
};

enum class BootMode : int { Fdd = 0, Hdd = 1, Zip = 2 };

// The user's choices for one format, taken when it starts.
struct UsbFormatOptions {
  std::uint32_t clusterSizeIndex = 0;  // sectors per cluster = 2^index, index 0..7
  std::uint32_t fatCount = 2;          // 1 or 2
  std::uint32_t rootEntries = 256;     // rounded up to fill the root's last sector
  std::uint32_t volumeSectors = 0;     // 0: the whole disk from the partition start
  std::string label;                   // 0..11 characters, root directory only
  bool fillDataArea = false;
  std::uint8_t fillByte = 0;
  bool dosBootable = false;
  DosVersion dosVersion = DosVersion::Dos622;
  BootMode bootMode = BootMode::Fdd;
  std::uint32_t mbrSize = 32;  // sectors per track and, in HDD/ZIP mode, the partition start
};

inline constexpr std::uint32_t kMaxClusterSizeIndex = 7;
inline constexpr std::uint32_t kMaxRootEntries = 512;
inline constexpr std::size_t kMaxVolumeLabelLength = kVolumeLabelLength;
inline constexpr std::uint16_t kReservedSectors = 1;
inline constexpr std::uint8_t kFixedDiskMedia = 0xF8;
inline constexpr std::uint32_t kGeometryCylinders = 1024;
// The BPB and the partition entry keep heads in 8 bits; larger disks are capped.
inline constexpr std::uint32_t kMaxHeads = 255;
// A cluster count at or above this is beyond FAT16 (0xFFF5).
inline constexpr std::uint32_t kFirstRefusedClusterCount = 65525;

using BootSectorImage = std::array<std::uint8_t, kSectorSize>;

// Cluster size in bytes (512..65536) proposed for a disk of `sectorCount` sectors with
// `rootEntries` root entries; unsigned 32-bit throughout, so 0 sectors gives 65536. The
// size the table gives is raised until a whole-disk volume with `fatCount` FATs has few
// enough clusters for FAT16; a disk too large at every size gets 65536.
std::uint32_t RecommendClusterSize(std::uint32_t sectorCount, std::uint32_t rootEntries, std::uint32_t fatCount = 2);

// A root directory always fills its last sector: readers take the count as the sectors'
// worth of entries, so a count between multiples of 16 is rounded up.
std::uint32_t RoundedRootEntries(std::uint32_t rootEntries);

// The cluster count of a volume of `volumeSectors` sectors laid out as BuildBootSector does;
// nothing when the fixed regions and one cluster do not fit.
std::optional<std::uint32_t> VolumeClusterCount(std::uint32_t volumeSectors, std::uint32_t sectorsPerCluster,
                                                std::uint32_t fatCount, std::uint32_t rootEntries);

// The largest volume, in sectors, whose cluster count FAT16 holds with the options' cluster
// size, FAT count and root entries (about 4 GiB with 65536-byte clusters).
std::uint32_t LargestFat16VolumeSectors(const UsbFormatOptions& options);

// Whether a whole-disk volume of `volumeSectors` sectors would have too many clusters for
// FAT16 even with the largest cluster size.
bool TooLargeForFat16(std::uint32_t volumeSectors, std::uint32_t fatCount, std::uint32_t rootEntries);

// Sectors per FAT for a boot sector whose fields up to BPB_FATSz16 and the total-sector
// fields are filled in: the published FAT rule, 16-bit entries, unsigned 32-bit.
std::uint32_t ComputeFatSize(std::span<const std::uint8_t, kSectorSize> bootSector);

// Index k of a cluster size of 512 × 2^k bytes; nothing for any other size.
std::optional<std::uint32_t> ClusterSizeIndexForBytes(std::uint32_t bytes);

// Options the page can produce: cluster index 0..7, 1 or 2 FATs, a label of at most 11
// characters, DOS version 1 or 2, a known boot mode, MBR size 32 or 63, 1 to 512 root
// entries.
bool ValidUsbFormatOptions(const UsbFormatOptions& options);

// Whether a format writes a master boot record, and where its volume then starts.
bool WritesMasterBootRecord(const UsbFormatOptions& options);
std::uint32_t PartitionStartFor(const UsbFormatOptions& options);
// 2 for 7.1, 1 for anything else.
DosVersion DosVersionValue(const UsbFormatOptions& options);

// Sectors per track, heads, cylinders and hidden sectors of the record copy, from its
// sector count and the options (whose MBR size must not be 0: see ValidUsbFormatOptions).
void ApplyDiskGeometry(FormatDiskRecord& disk, const UsbFormatOptions& options);

enum class LayoutResult {
  Built,
  TooManyClusters,  // the cluster count is 65525 or more: not FAT16
  TooSmall,         // no room for boot sector, FATs, root directory and one cluster
  BeyondDisk,       // a volume size larger than the disk from the partition start
};

struct LayoutVerdict {
  LayoutResult result = LayoutResult::Built;
  // With TooManyClusters: the cluster size to suggest in bytes, and whether it came from
  // data sectors that are an exact multiple of 65536 (the two suggestions read differently).
  std::uint32_t suggestedClusterBytes = 0;
  bool exactMultiple = false;
};

// Fills `image` with the boot sector of the volume at `partitionStart` and sets the
// record's plannedFatType. The record's geometry must already be this format's
// (ApplyDiskGeometry). Nothing is written to any disk.
LayoutVerdict BuildBootSector(std::uint32_t partitionStart, DosVersion dosVersion, const UsbFormatOptions& options,
                              FormatDiskRecord& disk, BootSectorImage& image);

// The fill byte as the page's field gives it: hexadecimal ("E5" is 0xE5), low 8 bits.
// Nothing for an empty field or one that is not hexadecimal.
std::optional<std::uint8_t> ParseFillByte(std::string_view text);

// Regions of a volume, relative to its first sector, read from a boot sector image.
struct VolumeRegions {
  std::uint32_t volumeSectors = 0;  // V
  std::uint32_t fatSectors = 0;     // each copy
  std::uint32_t fatCount = 0;
  std::uint32_t rootEntries = 0;
  std::uint32_t firstFatSector = 0;
  std::uint32_t firstRootSector = 0;
  std::uint32_t rootSectors = 0;
  std::uint32_t firstDataSector = 0;
};
VolumeRegions RegionsOf(std::span<const std::uint8_t, kSectorSize> bootSector);

}  // namespace quorvex
