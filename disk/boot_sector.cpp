/*
 * Decodes a boot sector and derives the volume's layout from it. ParseBootSector copies the fields
 * without judging them; the region methods build on one another, from the FATs to the root
 * directory to the data; Kind and Validate draw their conclusions from the resulting cluster
 * count. Callers that need a sound FAT12 or FAT16 layout run Validate on the parsed block.
 */
#include "disk/boot_sector.h"

#include <algorithm>

#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/sector_device.h"

namespace quorvex {

std::uint32_t BiosParameterBlock::TotalSectors() const {
  return totalSectors16 != 0 ? totalSectors16 : totalSectors32;
}

std::uint32_t BiosParameterBlock::FatSectors() const { return fatSectors16 != 0 ? fatSectors16 : fatSectors32; }

std::uint64_t BiosParameterBlock::FirstRootSector() const {
  // With 1 reserved sector and 2 FATs of 9 sectors, the root directory starts at sector 19.
  return FirstFatSector() + std::uint64_t{fatCount} * FatSectors();
}

std::uint32_t BiosParameterBlock::RootSectors() const {
  if (bytesPerSector == 0) return 0;
  // Adding bytesPerSector - 1 rounds up: 224 entries of 32 bytes fill 14 sectors of 512, and a
  // 225th would take a 15th.
  return (std::uint32_t{rootEntries} * kDirEntrySize + bytesPerSector - 1) / bytesPerSector;
}

std::uint64_t BiosParameterBlock::FirstDataSector() const { return FirstRootSector() + RootSectors(); }

std::uint32_t BiosParameterBlock::ClusterCount() const {
  if (sectorsPerCluster == 0) return 0;
  // Truncated to 32 bits, the 64-bit difference is the rule's own unsigned difference.
  const auto dataSectors = static_cast<std::uint32_t>(std::uint64_t{TotalSectors()} - FirstDataSector());
  // The division drops a partial cluster at the end. A volume of 2880 sectors with data from
  // sector 33 and 1 sector per cluster has 2847 clusters, hence FAT12.
  return dataSectors / sectorsPerCluster;
}

FatType BiosParameterBlock::Kind() const {
  if (bytesPerSector == 0 || sectorsPerCluster == 0) return FatNone;
  const std::uint32_t clusters = ClusterCount();
  if (clusters < kMinFat16Clusters) return Fat12;
  if (clusters < kMinFat32Clusters) return Fat16;
  return Fat32;
}

bool BiosParameterBlock::HasBootSignature() const { return bootSignature == kBootSignature; }

bool BiosParameterBlock::HasExtendedBootRecord() const { return extendedBootSignature == kExtendedBootSignature; }

std::optional<BiosParameterBlock> ParseBootSector(std::span<const std::uint8_t> sector) {
  if (sector.size() < kSectorSize) return std::nullopt;
  BiosParameterBlock bpb;
  bpb.jump = sector[0];
  bpb.bytesPerSector = GetLe16(sector, kBpbBytsPerSec);
  bpb.sectorsPerCluster = sector[kBpbSecPerClus];
  bpb.reservedSectors = GetLe16(sector, kBpbRsvdSecCnt);
  bpb.fatCount = sector[kBpbNumFats];
  bpb.rootEntries = GetLe16(sector, kBpbRootEntCnt);
  bpb.totalSectors16 = GetLe16(sector, kBpbTotSec16);
  bpb.media = sector[kBpbMedia];
  bpb.fatSectors16 = GetLe16(sector, kBpbFatSz16);
  bpb.sectorsPerTrack = GetLe16(sector, kBpbSecPerTrk);
  bpb.heads = GetLe16(sector, kBpbNumHeads);
  bpb.hiddenSectors = GetLe32(sector, kBpbHiddSec);
  bpb.totalSectors32 = GetLe32(sector, kBpbTotSec32);
  // Read whatever the FAT type; FatSectors uses it only when the 16-bit count is 0.
  bpb.fatSectors32 = GetLe32(sector, kBpbFatSz32);
  bpb.extendedBootSignature = sector[kBsBootSig];
  bpb.volumeId = GetLe32(sector, kBsVolId);
  std::copy_n(sector.begin() + kBsVolLab, kVolumeLabelLength, bpb.volumeLabel.begin());
  bpb.bootSignature = GetLe16(sector, kBootSignatureOffset);
  return bpb;
}

BootSectorFault Validate(const BiosParameterBlock& bpb) {
  // The two size checks come first because the region and cluster calculations below divide by
  // these values.
  if (!IsValidSectorSize(bpb.bytesPerSector)) return BootSectorFault::BytesPerSector;
  if (!IsValidClusterSize(bpb.sectorsPerCluster)) return BootSectorFault::SectorsPerCluster;
  if (bpb.reservedSectors == 0) return BootSectorFault::ReservedSectors;
  if (bpb.fatCount == 0) return BootSectorFault::FatCount;
  if (bpb.rootEntries == 0) return BootSectorFault::RootEntries;
  if (bpb.fatSectors16 == 0) return BootSectorFault::FatSectors;
  if (bpb.TotalSectors() == 0) return BootSectorFault::TotalSectors;
  // Must precede ClusterCount: it ensures that the subtraction there cannot wrap.
  if (bpb.FirstDataSector() >= bpb.TotalSectors()) return BootSectorFault::RegionsPastVolume;
  const std::uint32_t clusters = bpb.ClusterCount();
  if (clusters == 0) return BootSectorFault::NoClusters;
  if (clusters >= kMinFat32Clusters) return BootSectorFault::TooManyClusters;
  if (!bpb.HasBootSignature()) return BootSectorFault::NoBootSignature;
  return BootSectorFault::None;
}

}  // namespace quorvex
