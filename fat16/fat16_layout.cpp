/*
 * Works out where each region of a FAT16 or FAT12 volume goes and records it in a boot sector
 * image held in memory; no device is touched. BuildBootSector stores the sizes first, then
 * ComputeFatSize parses them back out of the image, so the fields must go in before the FAT size
 * is asked for. VolumeClusterCount applies the same rule without an image, which lets the
 * recommendation and size-limit functions try sizes cheaply. If one of the two calculations
 * changes, the other must change with it. ApplyDiskGeometry has to run before BuildBootSector,
 * which copies the record's geometry into the image.
 */
#include "fat16/fat16_layout.h"

#include <algorithm>

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/volume_probe.h"
#include "fat12/boot_programs.h"
#include "fat12/floppy_writer.h"

namespace quorvex {
namespace {

// Boot-sector field offsets (FAT12/FAT16 BPB and extended BPB).

constexpr std::string_view kOemName = "MSDOS5.0";
constexpr std::string_view kNoNameLabel = "NO NAME    ";

// Rows stand in rising order of an inclusive limit, and the last limit is the largest 32-bit
// value, so a search from the top finds a row for every count.
struct ClusterSizeRow {
  std::uint32_t maxDataSectors;
  std::uint32_t sectorsPerCluster;
};

// First row whose threshold is at least the estimated data sectors wins.
constexpr std::array<ClusterSizeRow, 8> kClusterSizeTable{{
    {8400, 1},
    {32680, 2},
    {262144, 4},
    {524288, 8},
    {1048576, 16},
    {2097152, 32},
    {4194304, 64},
    {0xFFFFFFFF, 128},
}};

// Entries take 32 bytes each and a part-filled sector counts as a whole one: with 512-byte
// sectors, 256 entries need 16 sectors and 257 need 17.
std::uint32_t RootDirectorySectors(std::uint32_t rootEntries, std::uint32_t bytesPerSector) {
  return (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
}

}  // namespace

std::uint32_t RecommendClusterSize(std::uint32_t sectorCount, std::uint32_t rootEntries, std::uint32_t fatCount) {
  // Estimated for 1 sector per cluster and 2 FATs whatever the user chose; a negative
  // estimate wraps to a huge one and so asks for the largest clusters.
  const std::uint32_t rootSectors = RootDirectorySectors(rootEntries, kSectorSize);
  // 258 is the 256 FAT entries of one sector plus the 2 FATs, and the 256 is the round-up of 257
  // less the reserved sector. For 1000000 sectors and 256 root entries this gives 3876 FAT
  // sectors, then 992231 data sectors, which picks the row of 16 sectors, or 8192 bytes.
  const std::uint32_t fatSectors = (sectorCount - rootSectors + 256) / 258;
  const std::uint32_t dataSectors = sectorCount - 2 * fatSectors - rootSectors - 1;
  std::uint32_t sectorsPerCluster = kClusterSizeTable.back().sectorsPerCluster;
  for (const ClusterSizeRow& row : kClusterSizeTable) {
    if (dataSectors <= row.maxDataSectors) {
      sectorsPerCluster = row.sectorsPerCluster;
      break;
    }
  }
  // The estimate ignores the exact FAT size, so near a row's edge (a disk of exactly 2 GiB)
  // the table's size can give 65525 clusters or more: step up to one the layout accepts.
  const std::uint32_t largest = kClusterSizeTable.back().sectorsPerCluster;
  // For 4194304 sectors, 256 root entries and 2 FATs the table gives 64 sectors per cluster, but
  // the exact count is 65527, so one doubling to 128 follows. A volume too small to lay out ends
  // the loop at once, since larger clusters would not help it.
  while (sectorsPerCluster < largest) {
    const std::optional<std::uint32_t> clusters =
        VolumeClusterCount(sectorCount, sectorsPerCluster, fatCount, RoundedRootEntries(rootEntries));
    if (!clusters || *clusters < kFirstRefusedClusterCount) break;
    sectorsPerCluster *= 2;
  }
  return sectorsPerCluster * kSectorSize;
}

// Rounds up to a multiple of 16, so 100 becomes 112 and 256 stays as it is.
std::uint32_t RoundedRootEntries(std::uint32_t rootEntries) {
  constexpr std::uint32_t kEntriesPerSector = kSectorSize / 32;
  // Close to the 32-bit limit the round-up would wrap to a small number, so such a count is
  // returned unchanged.
  if (rootEntries > 0xFFFFFFFFu - kEntriesPerSector) return rootEntries;
  return (rootEntries + kEntriesPerSector - 1) / kEntriesPerSector * kEntriesPerSector;
}

// Takes the reserved sector and the root directory off the volume, sizes the FATs from what is
// left, and divides the remainder into whole clusters. With 1000000 sectors, 16 per cluster, 2
// FATs and 256 root entries, the FAT size is 245, the fixed regions take 507 sectors and 62468
// clusters remain.
std::optional<std::uint32_t> VolumeClusterCount(std::uint32_t volumeSectors, std::uint32_t sectorsPerCluster,
                                                std::uint32_t fatCount, std::uint32_t rootEntries) {
  if (sectorsPerCluster == 0) return std::nullopt;
  // The boot sector keeps the root entry count in 16 bits, so only those bits count here.
  const std::uint32_t rootSectors = RootDirectorySectors(rootEntries & 0xFFFF, kSectorSize);
  // The FAT rule in 64 bits, stored in 16 as the boot sector keeps it.
  const std::uint64_t fixed = std::uint64_t{kReservedSectors} + rootSectors;
  if (volumeSectors <= fixed) return std::nullopt;
  const std::uint64_t divisor = 256 * std::uint64_t{sectorsPerCluster} + fatCount;
  const std::uint64_t fatSize = ((volumeSectors - fixed) + divisor - 1) / divisor & 0xFFFF;
  const std::uint64_t used = fixed + std::uint64_t{fatCount} * fatSize;
  // Guards the subtraction below against wrapping and makes sure that the answer is at least one
  // cluster.
  if (volumeSectors < used + sectorsPerCluster) return std::nullopt;
  return static_cast<std::uint32_t>((volumeSectors - used) / sectorsPerCluster);
}

std::uint32_t LargestFat16VolumeSectors(const UsbFormatOptions& options) {
  const std::uint32_t sectorsPerCluster = std::uint32_t{1} << std::min(options.clusterSizeIndex, kMaxClusterSizeIndex);
  const std::uint32_t rootEntries = RoundedRootEntries(options.rootEntries);
  const std::uint32_t rootSectors = RootDirectorySectors(rootEntries & 0xFFFF, kSectorSize);
  // A FAT for 65525 clusters takes at most 257 sectors, so this size is past the limit;
  // walk down to the first size the limit holds. The cluster count can dip by one where
  // the FAT grows a sector, so the first from the top is the largest.
  std::uint64_t volume = 1 + std::uint64_t{rootSectors} + std::uint64_t{options.fatCount} * 257 +
                         std::uint64_t{kFirstRefusedClusterCount} * sectorsPerCluster + sectorsPerCluster;
  // With 128 sectors per cluster, 2 FATs and 256 root entries the walk starts at 8387859 and stops
  // at 8387728, after 131 steps. A size that cannot be laid out is passed over too, and 0 comes
  // back if no size fits.
  for (; volume > 0; --volume) {
    const std::optional<std::uint32_t> clusters =
        VolumeClusterCount(static_cast<std::uint32_t>(volume), sectorsPerCluster, options.fatCount, rootEntries);
    if (clusters && *clusters < kFirstRefusedClusterCount) break;
  }
  return static_cast<std::uint32_t>(volume);
}

// A volume too small to lay out has no cluster count and answers false; BuildBootSector is what
// refuses it. With 2 FATs and 256 root entries the answer turns true between 8387728 and 8387729
// sectors.
bool TooLargeForFat16(std::uint32_t volumeSectors, std::uint32_t fatCount, std::uint32_t rootEntries) {
  const std::optional<std::uint32_t> clusters =
      VolumeClusterCount(volumeSectors, 1u << kMaxClusterSizeIndex, fatCount, RoundedRootEntries(rootEntries));
  return clusters && *clusters >= kFirstRefusedClusterCount;
}

// The parse result is used unchecked, so the image must already hold fields that ParseBootSector
// accepts.
std::uint32_t ComputeFatSize(std::span<const std::uint8_t, kSectorSize> bootSector) {
  const BiosParameterBlock bpb = *ParseBootSector(bootSector);
  // A volume smaller than its reserved and root sectors wraps here. BuildBootSector still refuses
  // it afterwards, because its minimum counts those sectors and one cluster whatever FAT size
  // comes out.
  const std::uint32_t a = bpb.TotalSectors() - (bpb.reservedSectors + bpb.RootSectors());
  const std::uint32_t b = 256 * std::uint32_t{bpb.sectorsPerCluster} + bpb.fatCount;
  return (a + b - 1) / b;
}

// The index doubles as the entry number in the page's cluster list: 4096 gives 3, 65536 gives 7,
// and 0 or 1000 gives nothing.
std::optional<std::uint32_t> ClusterSizeIndexForBytes(std::uint32_t bytes) {
  for (std::uint32_t index = 0; index <= kMaxClusterSizeIndex; ++index) {
    if (bytes == kSectorSize << index) return index;
  }
  return std::nullopt;
}

// The volume size is not judged here, because its limit depends on the disk; BuildBootSector
// refuses one that is too large.
bool ValidUsbFormatOptions(const UsbFormatOptions& options) {
  const bool knownMode = options.bootMode == BootMode::Fdd || options.bootMode == BootMode::Hdd ||
                         options.bootMode == BootMode::Zip;
  return options.clusterSizeIndex <= kMaxClusterSizeIndex && (options.fatCount == 1 || options.fatCount == 2) &&
         options.label.size() <= kMaxVolumeLabelLength && (options.dosVersion == DosVersion::Dos622 || options.dosVersion == DosVersion::Dos71) &&
         knownMode && (options.mbrSize == 32 || options.mbrSize == 63) && options.rootEntries >= 1 &&
         options.rootEntries <= kMaxRootEntries;
}

// FDD mode gets no master boot record even when the disk is to be bootable, and a boot mode chosen
// without the bootable option has no effect.
bool WritesMasterBootRecord(const UsbFormatOptions& options) {
  return options.dosBootable && (options.bootMode == BootMode::Hdd || options.bootMode == BootMode::Zip);
}

std::uint32_t PartitionStartFor(const UsbFormatOptions& options) {
  return WritesMasterBootRecord(options) ? options.mbrSize : 0;
}

DosVersion DosVersionValue(const UsbFormatOptions& options) {
  return options.dosVersion == DosVersion::Dos71 ? DosVersion::Dos71 : DosVersion::Dos622;
}

// Changes only the caller's record. For 1000000 sectors and 32 sectors per track, 1000000 / 1024 /
// 32 gives 30 heads.
void ApplyDiskGeometry(FormatDiskRecord& disk, const UsbFormatOptions& options) {
  const std::uint32_t sectorsPerTrack = options.mbrSize;
  const std::uint32_t total = disk.sectorCount;
  disk.sectorsPerTrack = static_cast<std::uint8_t>(sectorsPerTrack);
  if (total >= 32) {
    disk.cylinders = kGeometryCylinders;
    disk.heads = static_cast<std::uint8_t>(std::min(total / kGeometryCylinders / sectorsPerTrack, kMaxHeads));
  } else {
    disk.cylinders = static_cast<std::uint16_t>(total / sectorsPerTrack);
    disk.heads = 1;
  }
  // Uses the same function that places the partition, so the hidden-sector field in the boot
  // sector agrees with where the volume really starts.
  disk.hiddenSectors = PartitionStartFor(options);
}

// Each refusal returns before the boot program and signature are stored and before plannedFatType
// is set, so the image may be written only when the verdict is Built.
LayoutVerdict BuildBootSector(std::uint32_t partitionStart, DosVersion dosVersion, const UsbFormatOptions& options,
                              FormatDiskRecord& disk, BootSectorImage& image) {
  image.fill(0);
  image[0x00] = 0xEB;  // short jump to the boot code at 0x3E
  image[0x01] = 0x3C;
  image[0x02] = 0x90;
  PutText(image, 0x03, kOemName);
  PutLe16(image, kBpbBytsPerSec, kSectorSize);
  image[kBsDrvNum] = 0x00;
  image[kBsBootSig] = kExtendedBootSignature;
  PutLe32(image, kBsVolId, kVolumeSerialNumber);

  const std::uint32_t sectorsPerCluster = std::uint32_t{1} << std::min(options.clusterSizeIndex, kMaxClusterSizeIndex);
  const std::uint32_t fatCount = options.fatCount;
  image[kBpbSecPerClus] = static_cast<std::uint8_t>(sectorsPerCluster);
  PutLe16(image, kBpbRsvdSecCnt, kReservedSectors);
  image[kBpbNumFats] = static_cast<std::uint8_t>(fatCount);
  PutLe16(image, kBpbRootEntCnt, static_cast<std::uint16_t>(RoundedRootEntries(options.rootEntries)));

  // Must come before the subtraction, which would otherwise wrap to a huge volume.
  if (disk.sectorCount <= partitionStart) return {LayoutResult::TooSmall};
  const std::uint32_t diskVolume = disk.sectorCount - partitionStart;
  if (options.volumeSectors > diskVolume) return {LayoutResult::BeyondDisk};
  const std::uint32_t volumeSectors = options.volumeSectors != 0 ? options.volumeSectors : diskVolume;
  // One total-sector field is filled and the other stays 0 from the clearing above: 65535 sectors
  // go in the 16-bit field, 65536 in the 32-bit one.
  if (volumeSectors < 65536) {
    PutLe16(image, kBpbTotSec16, static_cast<std::uint16_t>(volumeSectors));
  } else {
    PutLe32(image, kBpbTotSec32, volumeSectors);
  }

  // Everything the FAT rule reads is in the image by now; moving this call up would size the FAT
  // from zeroed fields.
  const std::uint32_t fatSize = ComputeFatSize(image);
  PutLe16(image, kBpbFatSz16, static_cast<std::uint16_t>(fatSize));
  PutLe16(image, kBpbSecPerTrk, disk.sectorsPerTrack);
  PutLe16(image, kBpbNumHeads, disk.heads);
  PutLe32(image, kBpbHiddSec, disk.hiddenSectors);
  image[kBpbMedia] = kFixedDiskMedia;

  // Parsed a second time so that the FAT size just stored is included.
  const BiosParameterBlock built = *ParseBootSector(image);
  const std::uint32_t rootSectors = built.RootSectors();
  // Checked in 64 bits before any 32-bit difference below can wrap; the cluster is asked
  // for so that the data fill and the FAT type have something to work on.
  const std::uint64_t smallestVolume =
      1 + std::uint64_t{fatCount} * fatSize + rootSectors + sectorsPerCluster;
  if (disk.sectorCount <= partitionStart || volumeSectors < smallestVolume) {
    return {LayoutResult::TooSmall};
  }

  const std::uint32_t storedFatSize = built.fatSectors16;
  // Cannot wrap: the stored FAT size is never more than the computed one, which the check above
  // has already fitted into the volume.
  const std::uint32_t dataSectors = volumeSectors - (1 + fatCount * storedFatSize + rootSectors);
  const std::uint32_t clusters = dataSectors / sectorsPerCluster;
  if (clusters >= kFirstRefusedClusterCount) {
    LayoutVerdict verdict{LayoutResult::TooManyClusters};
    verdict.exactMultiple = dataSectors % 65536 == 0;
    verdict.suggestedClusterBytes = verdict.exactMultiple ? (dataSectors / 65536) * 512
                                                          : RecommendClusterSize(disk.sectorCount, options.rootEntries,
                                                                                 fatCount);
    return verdict;
  }
  // The cluster count alone decides the type. A FAT12 volume keeps the FAT size computed for
  // 16-bit entries, which is more than its 12-bit entries need.
  const bool fat12 = clusters < kMinFat16Clusters;
  disk.plannedFatType = fat12 ? Fat12 : Fat16;
  PutText(image, kBsFilSysType, fat12 ? "FAT12   " : "FAT16   ");
  // The user's label is not used here; it goes in the root directory, so this field reads the same
  // on every volume.
  PutText(image, kBsVolLab, kNoNameLabel);
  // A loader is stored whether or not the disk is to be bootable, as dosBootable plays no part in
  // this function.
  const BootProgram loader = dosVersion == DosVersion::Dos622 ? BootProgramB() : BootProgramA();
  std::copy(loader.begin(), loader.end(), image.begin() + kBootProgramOffset);
  PutLe16(image, kBootSignatureOffset, kBootSignature);
  return {LayoutResult::Built};
}

// Accepts digits of either case and of any length: "1E5" gives 0xE5. A single other character, a
// space or an "0x" prefix included, makes the whole text invalid.
std::optional<std::uint8_t> ParseFillByte(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = ((value << 4) | digit) & 0xFF;  // only the low 8 bits are kept
  }
  return static_cast<std::uint8_t>(value);
}

// Expects an image that ParseBootSector accepts. For 1000000 sectors, 16 per cluster, 2 FATs and
// 256 root entries the first FAT is at sector 1, the root directory at 491 and the data at 507; a
// caller adds the partition start to reach device sectors.
VolumeRegions RegionsOf(std::span<const std::uint8_t, kSectorSize> bootSector) {
  const BiosParameterBlock bpb = *ParseBootSector(bootSector);
  VolumeRegions regions;
  regions.volumeSectors = bpb.TotalSectors();
  regions.fatSectors = bpb.FatSectors();
  regions.fatCount = bpb.fatCount;
  regions.rootEntries = bpb.rootEntries;
  regions.firstFatSector = static_cast<std::uint32_t>(bpb.FirstFatSector());
  regions.firstRootSector = static_cast<std::uint32_t>(bpb.FirstRootSector());
  regions.rootSectors = bpb.RootSectors();
  regions.firstDataSector = static_cast<std::uint32_t>(bpb.FirstDataSector());
  return regions;
}

}  // namespace quorvex
