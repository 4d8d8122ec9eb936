// The parameter block's one parser, against boot sectors written byte by byte at the
// offsets of FAT's published on-disk layout, with the fields and regions that layout gives
// them, and the refusals one field at a time.
#include "disk/boot_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "disk/volume_probe.h"

namespace quorvex {
namespace {

using Sector = std::array<std::uint8_t, 512>;

void Put8(Sector& s, std::size_t at, std::uint32_t v) { s[at] = static_cast<std::uint8_t>(v); }
void Put16(Sector& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<std::uint8_t>(v);
  s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Sector& s, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutText(Sector& s, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) s[at + i] = static_cast<std::uint8_t>(text[i]);
}

// A FAT12/FAT16 boot sector: BPB at 0x0B..0x23, extended boot record from 0x24, 55 AA at 510.
struct Fields {
  std::uint32_t bytesPerSector, sectorsPerCluster, reserved, fats, rootEntries, total16, media, fat16,
      perTrack, heads, hidden, total32;
};
Sector Fat1216(const Fields& f, std::string_view label = "NO NAME    ") {
  Sector s{};
  Put8(s, 0, 0xEB);
  Put8(s, 1, 0x3C);
  Put8(s, 2, 0x90);
  PutText(s, 3, "MSDOS5.0");
  Put16(s, 11, f.bytesPerSector);
  Put8(s, 13, f.sectorsPerCluster);
  Put16(s, 14, f.reserved);
  Put8(s, 16, f.fats);
  Put16(s, 17, f.rootEntries);
  Put16(s, 19, f.total16);
  Put8(s, 21, f.media);
  Put16(s, 22, f.fat16);
  Put16(s, 24, f.perTrack);
  Put16(s, 26, f.heads);
  Put32(s, 28, f.hidden);
  Put32(s, 32, f.total32);
  Put8(s, 36, 0x80);  // BS_DrvNum
  Put8(s, 38, 0x29);  // BS_BootSig
  Put32(s, 39, 0x1234ABCD);
  PutText(s, 43, label);
  PutText(s, 54, "FAT12   ");
  Put8(s, 510, 0x55);
  Put8(s, 511, 0xAA);
  return s;
}

// The diskettes and a disk volume as the layout describes them.
const Fields k144{512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 0, 0};
const Fields k720{512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2, 0, 0};
const Fields kDisk64M{512, 4, 1, 2, 512, 0, 0xF8, 128, 63, 255, 63, 131072};

struct Golden {
  const char* name;
  Sector sector;
  std::uint32_t totalSectors;
  std::uint32_t fatSectors;
  std::uint64_t firstRoot;
  std::uint32_t rootSectors;
  std::uint64_t firstData;
  std::uint32_t clusters;
  FatType kind;
  BootSectorFault fault;
};
void PrintTo(const Golden& c, std::ostream* out) { *out << c.name; }

Sector Fat32Volume() {
  // FAT32: BPB_RootEntCnt and BPB_FATSz16 0, BPB_FATSz32 at 0x24, the root in clusters.
  Sector s{};
  Put8(s, 0, 0xEB);
  Put16(s, 11, 512);
  Put8(s, 13, 8);
  Put16(s, 14, 32);
  Put8(s, 16, 2);
  Put8(s, 21, 0xF8);
  Put32(s, 32, 1048576);
  Put32(s, 36, 1009);
  Put32(s, 44, 2);  // BPB_RootClus
  Put8(s, 66, 0x29);
  Put8(s, 510, 0x55);
  Put8(s, 511, 0xAA);
  return s;
}

Sector With(Fields f, std::uint32_t Fields::*field, std::uint32_t value) {
  f.*field = value;
  return Fat1216(f);
}

class BootSectorGolden : public testing::TestWithParam<Golden> {};

TEST_P(BootSectorGolden, FieldsAndRegionsAreThoseOfTheLayout) {
  const Golden& c = GetParam();
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(c.sector);
  ASSERT_TRUE(bpb);
  EXPECT_EQ(bpb->TotalSectors(), c.totalSectors);
  EXPECT_EQ(bpb->FatSectors(), c.fatSectors);
  EXPECT_EQ(bpb->FirstFatSector(), bpb->reservedSectors);
  EXPECT_EQ(bpb->FirstRootSector(), c.firstRoot);
  EXPECT_EQ(bpb->RootSectors(), c.rootSectors);
  EXPECT_EQ(bpb->FirstDataSector(), c.firstData);
  EXPECT_EQ(bpb->ClusterCount(), c.clusters);
  EXPECT_EQ(bpb->Kind(), c.kind);
  EXPECT_EQ(Validate(*bpb), c.fault);
  // The type probe reads the same count.
  EXPECT_EQ(ClassifyBootSector(c.sector), bpb->HasBootSignature() ? c.kind : FatNone);
}

Fields Total32(Fields f, std::uint32_t total) {
  f.total16 = 0;
  f.total32 = total;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BootSectorGolden,
    testing::Values(
        // 2880 sectors: FATs at 1 and 10, a root of 224 entries (14 sectors) at 19, data at 33.
        Golden{"diskette_1440k", Fat1216(k144), 2880, 9, 19, 14, 33, 2847, Fat12, BootSectorFault::None},
        // 1440 sectors of 2-sector clusters: FATs at 1 and 4, root (7 sectors) at 7, data at 14.
        Golden{"diskette_720k", Fat1216(k720), 1440, 3, 7, 7, 14, 713, Fat12, BootSectorFault::None},
        // TotSec16 0: the count is TotSec32's; 512 root entries are 32 sectors.
        Golden{"disk_64m_fat16", Fat1216(kDisk64M), 131072, 128, 257, 32, 289, 32695, Fat16,
               BootSectorFault::None},
        // FATSz16 0: the FAT size is FATSz32's, the root takes no sectors.
        Golden{"fat32", Fat32Volume(), 1048576, 1009, 2050, 0, 2050, 130815, Fat32, BootSectorFault::RootEntries},
        // TotSec16 counts when it is not 0, whatever TotSec32 says.
        Golden{"total16_first", With(k144, &Fields::total32, 99999), 2880, 9, 19, 14, 33, 2847, Fat12,
               BootSectorFault::None},
        // The cluster-count edges of the rule: 4084 is FAT12, 4085 FAT16, 65525 FAT32.
        Golden{"fat12_edge", Fat1216(Total32(k144, 33 + 4084)), 33 + 4084, 9, 19, 14, 33, 4084, Fat12,
               BootSectorFault::None},
        Golden{"fat16_edge", Fat1216(Total32(k144, 33 + 4085)), 33 + 4085, 9, 19, 14, 33, 4085, Fat16,
               BootSectorFault::None},
        Golden{"fat16_last", Fat1216(Total32(k144, 33 + 65524)), 33 + 65524, 9, 19, 14, 33, 65524, Fat16,
               BootSectorFault::None},
        Golden{"fat32_edge", Fat1216(Total32(k144, 33 + 65525)), 33 + 65525, 9, 19, 14, 33, 65525, Fat32,
               BootSectorFault::TooManyClusters},
        // Regions past the end: the rule's 32-bit difference wraps (2^32 - 23) to FAT32's count.
        Golden{"regions_past_end", With(k144, &Fields::total16, 10), 10, 9, 19, 14, 33, 4294967273u, Fat32,
               BootSectorFault::RegionsPastVolume},
        // A 1024-byte sector: 224 entries are 7 sectors.
        Golden{"sector_1024", With(k144, &Fields::bytesPerSector, 1024), 2880, 9, 19, 7, 26, 2854, Fat12,
               BootSectorFault::None},
        // No sector size: no root size and no type.
        Golden{"sector_0", With(k144, &Fields::bytesPerSector, 0), 2880, 9, 19, 0, 19, 2861, FatNone,
               BootSectorFault::BytesPerSector},
        Golden{"cluster_0", With(k144, &Fields::sectorsPerCluster, 0), 2880, 9, 19, 14, 33, 0, FatNone,
               BootSectorFault::SectorsPerCluster}));

struct Refusal {
  const char* name;
  Sector sector;
  BootSectorFault fault;
};
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

Sector NoSignature() {
  Sector s = Fat1216(k144);
  s[510] = 0;
  s[511] = 0;
  return s;
}

class BootSectorRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(BootSectorRefusal, SaysWhy) {
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(GetParam().sector);
  ASSERT_TRUE(bpb);
  EXPECT_EQ(Validate(*bpb), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    OneFieldAtATime, BootSectorRefusal,
    testing::Values(Refusal{"sector_768", With(k144, &Fields::bytesPerSector, 768), BootSectorFault::BytesPerSector},
                    Refusal{"sector_256", With(k144, &Fields::bytesPerSector, 256), BootSectorFault::BytesPerSector},
                    Refusal{"sector_8192", With(k144, &Fields::bytesPerSector, 8192), BootSectorFault::BytesPerSector},
                    Refusal{"cluster_3", With(k144, &Fields::sectorsPerCluster, 3), BootSectorFault::SectorsPerCluster},
                    Refusal{"reserved_0", With(k144, &Fields::reserved, 0), BootSectorFault::ReservedSectors},
                    Refusal{"fats_0", With(k144, &Fields::fats, 0), BootSectorFault::FatCount},
                    Refusal{"root_0", With(k144, &Fields::rootEntries, 0), BootSectorFault::RootEntries},
                    Refusal{"fat_size_0", With(k144, &Fields::fat16, 0), BootSectorFault::FatSectors},
                    Refusal{"total_0", With(k144, &Fields::total16, 0), BootSectorFault::TotalSectors},
                    // Data would start at 33: a volume of 33 sectors has none.
                    Refusal{"ends_at_data", With(k144, &Fields::total16, 33), BootSectorFault::RegionsPastVolume},
                    // One data sector, two to a cluster.
                    Refusal{"part_cluster", With(k720, &Fields::total16, 15), BootSectorFault::NoClusters},
                    Refusal{"one_cluster", With(k720, &Fields::total16, 16), BootSectorFault::None},
                    Refusal{"no_signature", NoSignature(), BootSectorFault::NoBootSignature}));

TEST(BootSectorParse, ReadsEveryField) {
  Sector s = Fat1216(kDisk64M, "VOLUME NAME");
  s[0] = 0xE9;
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(s);
  ASSERT_TRUE(bpb);
  EXPECT_EQ(bpb->jump, 0xE9);
  EXPECT_EQ(bpb->bytesPerSector, 512);
  EXPECT_EQ(bpb->sectorsPerCluster, 4);
  EXPECT_EQ(bpb->reservedSectors, 1);
  EXPECT_EQ(bpb->fatCount, 2);
  EXPECT_EQ(bpb->rootEntries, 512);
  EXPECT_EQ(bpb->totalSectors16, 0);
  EXPECT_EQ(bpb->media, 0xF8);
  EXPECT_EQ(bpb->fatSectors16, 128);
  EXPECT_EQ(bpb->sectorsPerTrack, 63);
  EXPECT_EQ(bpb->heads, 255);
  EXPECT_EQ(bpb->hiddenSectors, 63u);
  EXPECT_EQ(bpb->totalSectors32, 131072u);
  EXPECT_EQ(bpb->extendedBootSignature, 0x29);
  EXPECT_TRUE(bpb->HasExtendedBootRecord());
  EXPECT_EQ(bpb->volumeId, 0x1234ABCDu);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bpb->volumeLabel.data()), bpb->volumeLabel.size()),
            "VOLUME NAME");
  EXPECT_EQ(bpb->bootSignature, 0xAA55);
  EXPECT_TRUE(bpb->HasBootSignature());

  s[38] = 0x28;  // the older extended record: no volume id or label
  EXPECT_FALSE(ParseBootSector(s)->HasExtendedBootRecord());
}

TEST(BootSectorParse, RefusesLessThanASector) {
  const Sector s = Fat1216(k144);
  EXPECT_FALSE(ParseBootSector(std::span<const std::uint8_t>(s.data(), 511)));
  EXPECT_FALSE(ParseBootSector({}));
  const std::vector<std::uint8_t> longer(1024, 0);
  EXPECT_TRUE(ParseBootSector(longer));
}

}  // namespace
}  // namespace quorvex
