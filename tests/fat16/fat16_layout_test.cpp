// The FAT16 layout: cluster-size recommendation, geometry, boot sector fields, FAT type and
// refusals, fill-byte reading and the format's texts. Expected values are worked out by
// hand from the FAT rule and written literally.
#include "fat16/fat16_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk/bytes.h"
#include "disk/volume_probe.h"
#include "fat12/boot_programs.h"
#include "fat16/format_texts.h"

namespace quorvex {
namespace {

// The row choice rests on an estimate D: the disk less one reserved sector, R root sectors and the
// FATs, with the FAT size F worked out as if a cluster were one sector. For 8483 sectors, R is 16,
// F is 8466 / 258 rounded up, 33, and D is 8483 - 1 - 16 - 66 = 8400. One sector more gives D
// 8401, and the answer moves from 512 to 1024 bytes.
TEST(RecommendClusterSizeTest, FirstRowWhoseThresholdHoldsTheDataSectorsAndThatTheLayoutAccepts) {
  struct Case {
    std::uint32_t sectorCount;
    std::uint32_t rootEntries;
    std::uint32_t fats;
    std::uint32_t bytes;
  };
  // Each threshold pair: the largest disk whose estimate D equals the row's threshold, and
  // the next one (D one more) that falls to the next row. From the third row on, the
  // largest disk of a row has 65525 clusters or more at that row's size (the estimate
  // ignores the exact FAT size), so it is given the next size up, as is a disk of exactly
  // 2 GiB.
  const Case cases[] = {
      {2097152, 256, 2, 16384},  // 1 GiB: R 16, F 8129, D 2080877; 65519 clusters
      {2097152, 256, 1, 32768},  // one FAT leaves 65527 clusters of 16384 bytes
      {4194304, 256, 2, 65536},  // 2 GiB: 65527 clusters of 32768 bytes would be refused
      {4194304, 512, 2, 65536},
      {0, 256, 2, 65536},        // no disk: D wraps to near 2^32
      {0, 0, 2, 65536},          // D wraps to 0xFFFFFFFF, still the last row
      {7864320, 256, 2, 65536},
      {16777216, 256, 2, 65536},  // 8 GiB: too large at any size, the largest is offered
      {32768, 256, 2, 1024},
      {4096, 256, 2, 512},
      {8483, 256, 2, 512},   {8484, 256, 2, 1024},
      {32953, 256, 2, 1024}, {32954, 256, 2, 2048},
      {264211, 256, 2, 4096}, {264212, 256, 2, 4096},
      {528403, 256, 2, 8192}, {528404, 256, 2, 8192},
      {1056787, 256, 2, 16384}, {1056788, 256, 2, 16384},
      {2113555, 256, 2, 32768}, {2113556, 256, 2, 32768},
      {4227091, 256, 2, 65536}, {4227092, 256, 2, 65536},
      {32768, 512, 2, 1024},  // R 32
  };
  // Failures in the loop body don't name the row by themselves, so the trace below carries the
  // three inputs.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectorCount) + " sectors, " + std::to_string(c.rootEntries) + " root entries, " +
                 std::to_string(c.fats) + " FATs");
    // The argument order here is sectors, root entries, FATs, while TooLargeForFat16 and Options
    // take the FAT count before the root entries. All of them are 32-bit integers, so the compiler
    // won't notice a swap.
    const std::uint32_t bytes = RecommendClusterSize(c.sectorCount, c.rootEntries, c.fats);
    EXPECT_EQ(bytes, c.bytes);
    // These rows have no size that can be built: an empty disk has no room for a cluster, and an 8
    // GiB disk passes the FAT16 limit even with 65536-byte clusters. Their recommendation is still
    // checked above, but the layout would refuse it.
    if (c.sectorCount == 0 || TooLargeForFat16(c.sectorCount, c.fats, c.rootEntries)) continue;
    // The property that matters: the layout takes what was recommended.
    UsbFormatOptions options;
    // The index is the power of two of sectors per cluster: 16384 bytes are 32 sectors, so index
    // 5.
    options.clusterSizeIndex = *ClusterSizeIndexForBytes(bytes);
    options.fatCount = c.fats;
    options.rootEntries = c.rootEntries;
    FormatDiskRecord disk;
    disk.sectorCount = c.sectorCount;
    // Geometry comes before the boot sector, because the track, heads and hidden sectors it puts
    // into the record also appear as boot sector fields.
    ApplyDiskGeometry(disk, options);
    BootSectorImage image{};
    // Built covers FAT12 as well as FAT16. The 4096-sector row passes with 512-byte clusters
    // although its cluster count makes it FAT12.
    EXPECT_EQ(BuildBootSector(0, DosVersion::Dos622, options, disk, image).result, LayoutResult::Built);
  }
}

// Fields not named here keep their defaults. The table rows rely on that for the track: the
// expected 32 sectors per track of the 16 MiB image come from the default mbrSize.
UsbFormatOptions Options(std::uint32_t clusterIndex, std::uint32_t fats, std::uint32_t root) {
  UsbFormatOptions options;
  options.clusterSizeIndex = clusterIndex;
  options.fatCount = fats;
  options.rootEntries = root;
  return options;
}

// The options are taken by value, so a row can wrap a call to Options and the caller's own object
// stays as it was. mbrSize serves two purposes, the track length and, for HDD and ZIP boot, the
// sector where the volume starts.
UsbFormatOptions Bootable(BootMode mode, std::uint32_t mbrSize, UsbFormatOptions options) {
  options.dosBootable = true;
  options.bootMode = mode;
  options.mbrSize = mbrSize;
  return options;
}

// Heads are the sector count divided by 1024 and then by the track, rounded down each time:
// 2000000 gives 1953, and 1953 / 32 gives 61. For 4096 sectors the first step gives 4 and the
// second 0. Cylinders stay at 1024 from 32 sectors upwards.
TEST(DiskGeometryTest, HeadsFromSizeAndTrackCappedAt255) {
  struct Case {
    std::uint32_t sectorCount;
    std::uint32_t mbrSize;
    bool hardDisk;  // HDD boot: the volume starts after the master boot record
    std::uint8_t heads;
    std::uint16_t cylinders;
    std::uint32_t hiddenSectors;
  };
  const Case cases[] = {
      {2000000, 63, true, 31, 1024, 63},   // ⌊1953 / 63⌋
      {2000000, 63, false, 31, 1024, 0},   // the MBR size sets the track also without a record
      {2000000, 32, false, 61, 1024, 0},
      {32768, 32, false, 1, 1024, 0},
      {4096, 32, false, 0, 1024, 0},       // ⌊4 / 32⌋: small disks get no heads at all
      {32, 32, false, 0, 1024, 0},
      {31, 32, false, 1, 0, 0},            // below 32 sectors: one head, ⌊31 / 32⌋ cylinders
      {20, 63, true, 1, 0, 63},
      {8388607, 32, false, 255, 1024, 0},  // ⌊8191 / 32⌋ = 255
      {8388608, 32, false, 255, 1024, 0},  // 256 does not fit 8 bits: capped
      {0xFFFFFFFF, 32, true, 255, 1024, 32},
  };
  for (const Case& c : cases) {
    FormatDiskRecord disk{.sectorCount = c.sectorCount};
    UsbFormatOptions options;
    options.mbrSize = c.mbrSize;
    // Bootable replaces the whole options object, so the track size is passed again along with the
    // mode.
    if (c.hardDisk) options = Bootable(BootMode::Hdd, c.mbrSize, options);
    ApplyDiskGeometry(disk, options);
    EXPECT_EQ(disk.sectorsPerTrack, c.mbrSize) << c.sectorCount;
    EXPECT_EQ(disk.heads, c.heads) << c.sectorCount << " sectors, track " << c.mbrSize;
    EXPECT_EQ(disk.cylinders, c.cylinders) << c.sectorCount;
    // For a hard disk boot the hidden sectors equal the partition start, so they match mbrSize;
    // without a master boot record they are 0 whatever mbrSize says.
    EXPECT_EQ(disk.hiddenSectors, c.hiddenSectors) << c.sectorCount;
  }
}

// mbrSize alone doesn't move the volume. The plain options carry 63 and still start at 0, and so
// does FDD boot, because neither has a master boot record ahead of the volume.
TEST(DiskGeometryTest, PartitionStartOnlyWithAMasterBootRecord) {
  UsbFormatOptions plain;
  plain.mbrSize = 63;
  EXPECT_EQ(PartitionStartFor(plain), 0u);
  EXPECT_EQ(PartitionStartFor(Bootable(BootMode::Fdd, 63, {})), 0u);
  EXPECT_EQ(PartitionStartFor(Bootable(BootMode::Hdd, 63, {})), 63u);
  EXPECT_EQ(PartitionStartFor(Bootable(BootMode::Zip, 32, {})), 32u);
}

// Fat12 and Fat16 both stand for a layout that was built; the other two are separate refusals, and
// each takes its own path through the test.
enum class Expect { Fat12, Fat16, TooManyClusters, TooSmall };

// How many fields count depends on the expected outcome. A TooSmall row is checked for nothing but
// the verdict and the planned type, so its zeros are fillers. A TooManyClusters row adds fatSize
// and suggestion, and a built row uses the numeric fields but not the suggestion.
struct LayoutCase {
  const char* name;
  std::uint32_t sectorCount;
  UsbFormatOptions options;
  Expect expect;
  // Worked out as (volume - 1 - root sectors) / (256 * sectors per cluster + FATs), rounded up.
  // For 32768 sectors, one-sector clusters, two FATs and 16 root sectors that is 32751 / 258, so
  // 127.
  std::uint16_t fatSize;      // BPB_FATSz16
  std::uint32_t clusters;     // from the written fields, for built layouts
  // A total goes into the 16-bit field if it fits and otherwise into the 32-bit one, with the
  // unused field 0. So 32768 lands here and 65536 in totSec32.
  std::uint16_t totSec16;
  std::uint32_t totSec32;
  // Small disks can have 0 here, as the 4096-sector row does, because the heads come from the
  // rounded-down geometry.
  std::uint16_t heads;
  std::uint32_t hidden;
  const char* suggestion;     // English, for refusals by cluster count
};

// The partition start a case's options give, as the format passes it.
std::uint32_t StartOf(const UsbFormatOptions& options) { return PartitionStartFor(options); }

const LayoutCase kLayoutCases[] = {
    {"3.75 GiB, 512-byte clusters: refused, the recommendation quoted without a space", 7864320,
     Options(0, 2, 256), Expect::TooManyClusters, 30482, 0, 0, 0, 0, 0, "The allocation unit is not less65536"},
    {"3.75 GiB, 65536-byte clusters: the largest FAT16 class", 7864320, Options(7, 2, 256), Expect::Fat16, 240,
     61436, 0, 7864320, 240, 0, nullptr},
    {"16 MiB, 512-byte clusters", 32768, Options(0, 2, 256), Expect::Fat16, 127, 32497, 32768, 0, 1, 0, nullptr},
    {"exactly 65536 sectors go to BPB_TotSec32", 65536, Options(0, 2, 256), Expect::Fat16, 254, 65011, 0, 65536, 2,
     0, nullptr},
    {"2 MiB, 1-sector clusters: FAT12, FAT still sized for 16-bit entries", 4096, Options(0, 2, 256), Expect::Fat12,
     16, 4047, 4096, 0, 0, 0, nullptr},
    {"X = 65524 is FAT16", 66053, Options(0, 2, 256), Expect::Fat16, 256, 65524, 0, 66053, 2, 0, nullptr},
    {"X = 65525 is refused", 66054, Options(0, 2, 256), Expect::TooManyClusters, 256, 0, 0, 0, 0, 0,
     "The allocation unit is not less2048"},
    {"data sectors an exact multiple of 65536: quoted with a space", 132113, Options(0, 2, 256),
     Expect::TooManyClusters, 512, 0, 0, 0, 0, 0, "The allocation unit is not less 1024"},
    {"root 100 stored as 112, 7 root sectors", 32768, Options(0, 2, 100), Expect::Fat16, 127, 32506, 32768, 0, 1, 0,
     nullptr},
    {"one FAT", 32768, Options(0, 1, 256), Expect::Fat16, 128, 32623, 32768, 0, 1, 0, nullptr},
    {"root 0 builds (the root directory write refuses it)", 32768, Options(0, 2, 0), Expect::Fat16, 128, 32511,
     32768, 0, 1, 0, nullptr},
    {"HDD boot, MBR 63, 2,000,000 sectors", 2000000, Bootable(BootMode::Hdd, 63, Options(5, 2, 256)), Expect::Fat16,
     245, 62482, 0, 1999937, 31, 63, nullptr},
    {"ZIP boot, MBR 32", 2000000, Bootable(BootMode::Zip, 32, Options(5, 2, 256)), Expect::Fat16, 245, 62483, 0,
     1999968, 61, 32, nullptr},
    {"FDD boot keeps the volume at sector 0", 2000000, Bootable(BootMode::Fdd, 63, Options(5, 2, 256)),
     Expect::Fat16, 245, 62484, 0, 2000000, 31, 0, nullptr},
    {"20 sectors: room for exactly one cluster", 20, Options(0, 2, 256), Expect::Fat12, 1, 1, 20, 0, 1, 0, nullptr},
    {"19 sectors: no room for a cluster", 19, Options(0, 2, 256), Expect::TooSmall, 0, 0, 0, 0, 0, 0, nullptr},
    {"no sectors at all", 0, Options(0, 2, 256), Expect::TooSmall, 0, 0, 0, 0, 0, 0, nullptr},
    {"HDD boot on a disk no larger than the partition start", 63, Bootable(BootMode::Hdd, 63, Options(0, 2, 16)),
     Expect::TooSmall, 0, 0, 0, 0, 0, 0, nullptr},
    {"largest sector count: the 32-bit FAT size wraps, still refused", 0xFFFFFFFF, Options(7, 2, 256),
     Expect::TooManyClusters, 0, 0, 0, 0, 0, 0, "The allocation unit is not less65536"},
    {"4 GiB with 65536-byte clusters: 65531 clusters, refused", 8388608, Options(7, 2, 256),
     Expect::TooManyClusters, 256, 0, 0, 0, 0, 0, "The allocation unit is not less65536"},
};

// Each table row becomes a test of its own, so a fatal assertion in one row doesn't stop the
// others.
class BootSectorLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BootSectorLayoutTest, FieldsTypeAndVerdict) {
  const LayoutCase& c = GetParam();
  FormatDiskRecord disk{.sectorCount = c.sectorCount};
  ApplyDiskGeometry(disk, c.options);
  BootSectorImage image{};
  // The start sector is passed separately from the disk record. The volume is what remains after
  // it: 2000000 sectors with a start of 63 leave 1999937 in the total field.
  const LayoutVerdict verdict = BuildBootSector(StartOf(c.options), DosVersion::Dos622, c.options, disk, image);

  switch (c.expect) {
    case Expect::TooSmall:
      EXPECT_EQ(verdict.result, LayoutResult::TooSmall);
      // A refusal must leave the planned type of the fresh record at 0, so that 0 means no layout
      // was accepted.
      EXPECT_EQ(disk.plannedFatType, 0);
      return;
    case Expect::TooManyClusters:
      ASSERT_EQ(verdict.result, LayoutResult::TooManyClusters);
      // The FAT size is already in the image when the cluster count is refused. For 0xFFFFFFFF
      // sectors the rounded-up division wraps in 32 bits: 4294967278 + 32769 becomes 32751, and
      // 32751 / 32770 is 0, the value expected here.
      EXPECT_EQ(GetLe16(image, 0x16), c.fatSize);
      // The space before the number is part of the expected text. It appears when the data sectors
      // are an exact multiple of 65536, as with 132113 sectors: 132113 - 1 - 16 - 1024 = 131072.
      EXPECT_EQ(SuggestionText(verdict, kEnglish), c.suggestion);
      EXPECT_EQ(disk.plannedFatType, 0);
      return;
    case Expect::Fat12:
    case Expect::Fat16:
      break;
  }
  // This must stop the test on failure, because the checks below read fields that have meaning
  // only in an accepted layout.
  ASSERT_EQ(verdict.result, LayoutResult::Built);
  const bool fat12 = c.expect == Expect::Fat12;
  // In the disk record 1 stands for FAT12 and 2 for FAT16.
  EXPECT_EQ(disk.plannedFatType, fat12 ? 1 : 2);
  // The type field is eight bytes wide and padded with spaces, so the blanks in the literals
  // count.
  EXPECT_EQ(std::string(image.begin() + 0x36, image.begin() + 0x3E), fat12 ? "FAT12   " : "FAT16   ");
  // The volume probe must reach the same type as the layout from the written bytes. Its Fat12 and
  // Fat16 are constants of its own, not the members of Expect, which need their prefix.
  EXPECT_EQ(ClassifyBootSector(image), fat12 ? Fat12 : Fat16);

  // The largest index, 7, gives 128 sectors per cluster, which still fits this one-byte field.
  EXPECT_EQ(image[0x0D], 1u << c.options.clusterSizeIndex);
  EXPECT_EQ(image[0x10], c.options.fatCount);
  // The integer division has to come before the multiplication to round up to whole sectors of 16
  // entries: 100 + 15 is 115, 115 / 16 is 7, and 7 * 16 is 112.
  EXPECT_EQ(GetLe16(image, 0x11), (c.options.rootEntries + 15) / 16 * 16) << "whole root sectors";
  EXPECT_EQ(GetLe16(image, 0x13), c.totSec16);
  EXPECT_EQ(GetLe32(image, 0x20), c.totSec32);
  EXPECT_EQ(GetLe16(image, 0x16), c.fatSize);
  EXPECT_EQ(GetLe16(image, 0x18), c.options.mbrSize);
  EXPECT_EQ(GetLe16(image, 0x1A), c.heads);
  EXPECT_EQ(GetLe32(image, 0x1C), c.hidden);

  // The cluster count as a FAT reader derives it from the fields just checked.
  const std::uint32_t volume = c.totSec16 != 0 ? c.totSec16 : c.totSec32;
  // The requested entry count gives the same sectors as the rounded one: 100 entries need 3200
  // bytes, so 7 sectors, and the 112 stored fill exactly 7.
  const std::uint32_t rootSectors = (c.options.rootEntries * 32 + 511) / 512;
  // The shift drops a last partial cluster. In the HDD row 1999937 - 1 - 490 - 16 leaves 1999430
  // sectors, and a shift by 5 gives 62482 clusters. The subtraction can't wrap here, since a built
  // layout has room for at least one cluster.
  EXPECT_EQ((volume - 1 - c.options.fatCount * c.fatSize - rootSectors) >> c.options.clusterSizeIndex, c.clusters);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, BootSectorLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           // Test names allow no spaces or punctuation, so the row's position is
                           // used instead of its description. Inserting a row renumbers those
                           // after it.
                           return "Case" + std::to_string(info.index);
                         });

// A disk this small keeps its total in the 16-bit field, so the 32-bit total must be 0. Every byte
// ahead of the loader is compared, including the serial number, which therefore has to come out
// the same on each build.
TEST(BootSectorBytesTest, SixteenMebibyteDiskByteForByte) {
  FormatDiskRecord disk{.sectorCount = 32768};
  const UsbFormatOptions options = Options(0, 2, 256);
  ApplyDiskGeometry(disk, options);
  BootSectorImage image{};
  ASSERT_EQ(BuildBootSector(0, DosVersion::Dos622, options, disk, image).result, LayoutResult::Built);

  // Multi-byte values are little-endian: 0x00, 0x80 is 0x8000, or 32768. The jump is two bytes
  // long and its distance counts from its end, so 2 + 0x3C reaches 0x3E, where the loader begins.
  const std::vector<std::uint8_t> head{
      0xEB, 0x3C, 0x90,                                // jump to 0x3E
      'M', 'S', 'D', 'O', 'S', '5', '.', '0',          // OEM name
      0x00, 0x02,                                      // 0x0B bytes per sector
      0x01,                                            // 0x0D sectors per cluster
      0x01, 0x00,                                      // 0x0E reserved sectors
      0x02,                                            // 0x10 FATs
      0x00, 0x01,                                      // 0x11 root entries 256
      0x00, 0x80,                                      // 0x13 total sectors 32768
      0xF8,                                            // 0x15 media
      0x7F, 0x00,                                      // 0x16 sectors per FAT 127
      0x20, 0x00,                                      // 0x18 sectors per track 32
      0x01, 0x00,                                      // 0x1A heads 1
      0x00, 0x00, 0x00, 0x00,                          // 0x1C hidden sectors
      0x00, 0x00, 0x00, 0x00,                          // 0x20 total sectors (32-bit)
      0x00,                                            // 0x24 drive number
      0x00,                                            // 0x25 reserved
      0x29,                                            // 0x26 extended boot signature
      0x68, 0x06, 0x73, 0x84,                          // 0x27 volume serial number
      'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' ',  // 0x2B
      'F', 'A', 'T', '1', '6', ' ', ' ', ' ',          // 0x36
  };
  // Checks the table itself first, so a byte left out of it shows up as a wrong length and not as
  // a confusing mismatch in the image.
  ASSERT_EQ(head.size(), 0x3Eu);
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 0x3E), head);
  // The last two bytes of the 512-byte sector hold the boot signature, which has to stay intact
  // behind the loader.
  EXPECT_EQ(image[0x1FE], 0x55);
  EXPECT_EQ(image[0x1FF], 0xAA);
}

TEST(BootSectorBytesTest, LoaderByDosVersion) {
  struct Case {
    DosVersion dosVersion;
    BootProgram loader;
  };
  // 6.22 takes the 6.x-style loader; 7.1 and any value outside the list the 7.x-style one.
  const Case cases[] = {{DosVersion::Dos622, BootProgramB()},
                        {DosVersion::Dos71, BootProgramA()},
                        {static_cast<DosVersion>(0), BootProgramA()},
                        {static_cast<DosVersion>(7), BootProgramA()}};
  for (const Case& c : cases) {
    FormatDiskRecord disk{.sectorCount = 32768};
    const UsbFormatOptions options = Options(0, 2, 256);
    ApplyDiskGeometry(disk, options);
    BootSectorImage image{};
    ASSERT_EQ(BuildBootSector(0, c.dosVersion, options, disk, image).result, LayoutResult::Built);
    // The loader sits where the jump at the start of the sector lands. The comparison runs for the
    // loader's own length, so the bytes between its end and the signature are not checked here.
    EXPECT_TRUE(std::equal(c.loader.begin(), c.loader.end(), image.begin() + 0x3E)) << "DOS version " << static_cast<int>(c.dosVersion);
  }
}

// The whole text must be hexadecimal digits. A prefix, a leading blank and a sign are refused,
// although the C library's strtoul would skip the blank and accept the minus. Longer numbers are
// cut down: 0x1E5 is 485, and 485 - 256 is 229, or 0xE5.
TEST(FillByteTest, HexadecimalLowEightBits) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> value;
  };
  const Case cases[] = {
      {"E5", 0xE5}, {"e5", 0xE5}, {"0", 0x00}, {"F6", 0xF6}, {"7", 0x07}, {"FF", 0xFF},
      {"1E5", 0xE5},  // only the low 8 bits count
      {"", std::nullopt}, {"G1", std::nullopt}, {"0x", std::nullopt}, {" 5", std::nullopt}, {"-1", std::nullopt},
  };
  // Comparing optionals keeps a parsed zero apart from a refusal: "0" must give a value, the empty
  // text none.
  for (const Case& c : cases) EXPECT_EQ(ParseFillByte(c.text), c.value) << "'" << c.text << "'";
}

// The check is stricter than the layout. BuildBootSector accepts a root directory of 0 entries,
// but these options refuse it, so a caller that skips the check can get a layout this test calls
// invalid.
TEST(FormatOptionsTest, OnlyWhatThePageCanProduce) {
  struct Case {
    const char* name;
    UsbFormatOptions options;
    bool valid;
  };
  // Eleven characters is the width of the label field in the boot sector, 0x2B to 0x35, so the two
  // labels sit on either side of the limit.
  UsbFormatOptions longLabel;
  longLabel.label = "TWELVE CHARS";
  UsbFormatOptions elevenLabel;
  elevenLabel.label = "ELEVEN CHAR";
  UsbFormatOptions track40;
  track40.mbrSize = 40;
  UsbFormatOptions dos3;
  dos3.dosVersion = static_cast<DosVersion>(3);
  UsbFormatOptions mode3;
  mode3.bootMode = static_cast<BootMode>(3);
  // Each refused row departs from valid options in a single field, so a failure points to the rule
  // for that field. The limits are tried from both sides where it matters: cluster index 7 and 8,
  // root entries 0 and 1, 512 and 513.
  const Case cases[] = {
      {"defaults", UsbFormatOptions{}, true},
      {"cluster index 7", Options(7, 2, 256), true},
      {"cluster index 8", Options(8, 2, 256), false},
      {"three FATs", Options(0, 3, 256), false},
      {"no FAT", Options(0, 0, 256), false},
      {"root 0", Options(0, 2, 0), false},
      {"root 1", Options(0, 2, 1), true},
      {"root 512", Options(0, 2, 512), true},
      {"root 513", Options(0, 2, 513), false},
      {"11-character label", elevenLabel, true},
      {"12-character label", longLabel, false},
      {"MBR size 40", track40, false},
      {"DOS version 3", dos3, false},
      {"boot mode 3", mode3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUsbFormatOptions(c.options), c.valid) << c.name;
}

// A size must be a power of two, and multiples of a sector are not enough: 1536 is three sectors
// and is refused. 131072 would be 256 sectors, one more than the one-byte boot sector field can
// hold.
TEST(ClusterSizeIndexTest, PowersOfTwoFrom512To65536) {
  EXPECT_EQ(ClusterSizeIndexForBytes(512), 0u);
  EXPECT_EQ(ClusterSizeIndexForBytes(4096), 3u);
  EXPECT_EQ(ClusterSizeIndexForBytes(65536), 7u);
  EXPECT_EQ(ClusterSizeIndexForBytes(131072), std::nullopt);
  EXPECT_EQ(ClusterSizeIndexForBytes(1536), std::nullopt);
  EXPECT_EQ(ClusterSizeIndexForBytes(256), std::nullopt);
}

// The texts are compared character for character, line breaks and %d included, so a change of
// wording has to be made here too. The title is the same in both languages.
TEST(FormatTextsTest, EnglishAndChineseByLanguageFlag) {
  struct Case {
    TextId text;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {TextId::OverLimitNotice, "The total number of allocation units is more than FAT16 supports!",
       "当前分配单元总数超过了FAT16所能支持的最大数目！"},
      {TextId::TooSmallNotice,
       "The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!",
       "U盘容量太小，放不下本次格式化的引导扇区、FAT表、根目录和一个分配单元！"},
      {TextId::SuggestionSpaced, "The allocation unit is not less %d", "分配单元不小于 %d"},
      {TextId::SuggestionJoined, "The allocation unit is not less%d", "分配单元不小于%d"},
      {TextId::FormatUsbDiskTitle, "Format usb disk", "Format usb disk"},
      {TextId::RootEntriesRefused, "the direction number is not greater than 32 fans (512),\r\n please re-setting again!",
       "根目录项数不能大于512，\r\n请重新设置！"},
      {TextId::ClusterTooLarge, "The current setted clusters is too large, please re-setting again!",
       "当前设置的分配单元太大，请重新设置！"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextIn(c.text, kEnglish), c.english);
    EXPECT_EQ(TextIn(c.text, kChinese), c.chinese) << c.english;
    // The language is treated as a flag, not as an index into a list, so a value other than the
    // two constants still picks a text.
    EXPECT_EQ(TextIn(c.text, 2), TextIn(c.text, kChinese)) << "any non-zero flag is Chinese";
  }
}

// The verdict carries the size and a flag that chooses between the two templates; true selects the
// one with a space before the number.
TEST(FormatTextsTest, SuggestionsFormatTheirSize) {
  LayoutVerdict joined{LayoutResult::TooManyClusters, 65536, false};
  LayoutVerdict spaced{LayoutResult::TooManyClusters, 1024, true};
  EXPECT_EQ(SuggestionText(joined, kEnglish), "The allocation unit is not less65536");
  EXPECT_EQ(SuggestionText(spaced, kEnglish), "The allocation unit is not less 1024");
  EXPECT_EQ(SuggestionText(joined, kChinese), "分配单元不小于65536");
  EXPECT_EQ(SuggestionText(spaced, kChinese), "分配单元不小于 1024");
}

// The largest FAT16 volume at each cluster size: the layout builds it as FAT16 and refuses
// one sector more, for every FAT count, root size and partition start.
TEST(LargestVolumeTest, BuiltAtTheLimitAndRefusedOneSectorPast) {
  // The loops cross the inputs that move the limit. Root 100 is there because it doesn't fill
  // whole sectors, and start 63 because the volume then begins behind a master boot record.
  for (std::uint32_t k = 0; k <= kMaxClusterSizeIndex; ++k) {
    for (const std::uint32_t fats : {1u, 2u}) {
      for (const std::uint32_t root : {16u, 100u, 512u}) {
        for (const std::uint32_t start : {0u, 63u}) {
          SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(fats) + " FATs, root " + std::to_string(root) +
                       ", start " + std::to_string(start));
          UsbFormatOptions options = Options(k, fats, root);
          // Using the start as the MBR size keeps the options in step with the start passed to
          // BuildBootSector below.
          if (start != 0) options = Bootable(BootMode::Hdd, start, options);
          const std::uint32_t largest = LargestFat16VolumeSectors(options);
          FormatDiskRecord disk;
          // The disk is made as large as the counter allows, so that volumeSectors sets the limit
          // and not the disk.
          disk.sectorCount = 0xFFFFFFFF;
          ApplyDiskGeometry(disk, options);
          BootSectorImage image{};
          // Gives the volume an explicit size. The other tests leave this field at its default and
          // get the whole disk behind the partition start.
          options.volumeSectors = largest;
          const LayoutVerdict built = BuildBootSector(start, DosVersion::Dos622, options, disk, image);
          ASSERT_EQ(built.result, LayoutResult::Built);
          EXPECT_EQ(disk.plannedFatType, 2);
          // The size read back from the image excludes the partition start, so the same limit
          // holds for start 0 and start 63.
          EXPECT_EQ(RegionsOf(image).volumeSectors, largest);
          options.volumeSectors = largest + 1;
          // One more sector completes cluster 65525, the first count that is no longer FAT16.
          EXPECT_EQ(BuildBootSector(start, DosVersion::Dos622, options, disk, image).result, LayoutResult::TooManyClusters);
        }
      }
    }
  }
  // The limit includes the sectors of an unfinished last cluster: 65525 * 128 - 1 is 8387199, and
  // 512 FAT sectors, 16 root sectors and 1 reserved sector make 8387728.
  EXPECT_EQ(LargestFat16VolumeSectors(Options(7, 2, 256)), 8387728u) << "65524 clusters of 65536 bytes";
  EXPECT_EQ(LargestFat16VolumeSectors(Options(0, 2, 256)), 66053u) << "65524 clusters of 512 bytes";
}

// The limit is the largest volume at 65536-byte clusters with the same FATs and root, so 8387728
// still passes and 8387729 doesn't. An empty disk is not too large; the layout refuses it as too
// small.
TEST(LargestVolumeTest, OnlyDisksPastTheLargestClustersAreTooLargeForFat16) {
  const std::pair<std::uint32_t, bool> cases[] = {
      {8387728, false}, {8387729, true}, {4194304, false}, {16777216, true}, {0xFFFFFFFF, true}, {0, false}};
  for (const auto& [sectors, tooLarge] : cases) EXPECT_EQ(TooLargeForFat16(sectors, 2, 256), tooLarge) << sectors;
}

}  // namespace
}  // namespace quorvex
