// The FAT12 floppy writer: on-disk bytes, write order, traces, failures, and what
// independent FAT checkers make of the result.
#include "fat12/floppy_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "disk/clock.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryBackend;
using testing::MemoryDisk;

constexpr std::uint8_t kMarker = 0x5A;  // what the disk held before the writer ran
// Sector size used to turn the byte positions and lengths that the memory disk records into sector
// numbers, and sector counts into image sizes.
constexpr std::uint64_t kBytes = 512;

// 10:20:45 on 14 October 2008: DIR_WrtTime 0x5296, DIR_WrtDate 0x394E.
const LocalTime kWriteTime{2008, 10, 14, 10, 20, 45};

// Copies the characters without a terminating zero, so the length of the literal is the length of
// the on-disk field; blanks used as padding have to be in the literal itself.
std::vector<std::uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

// Takes `a` by value and appends to that copy, so a caller's vector changes only when the result
// is assigned back to it.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The fields that differ between formats, as bytes in disk order.
struct FormatBytes {
  std::uint8_t sectorsPerCluster;
  // Two-byte fields are spelled low byte first instead of being computed, so the expected bytes do
  // not depend on the host's byte order or on any packing code of the writer.
  std::array<std::uint8_t, 2> rootEntries;
  std::array<std::uint8_t, 2> totalSectors;
  std::uint8_t media;
  std::array<std::uint8_t, 2> sectorsPerFat;
  std::array<std::uint8_t, 2> sectorsPerTrack;
};

// Read low byte first: 0x0070 is 112 root entries, which at 32 bytes each fill 7 sectors; 0x05A0
// is 1440 sectors in all; 3 sectors per FAT; 9 sectors per track.
constexpr FormatBytes k720KBytes{0x02, {0x70, 0x00}, {0xA0, 0x05}, 0xF9, {0x03, 0x00}, {0x09, 0x00}};
constexpr FormatBytes k1200KBytes{0x02, {0xE0, 0x00}, {0x60, 0x09}, 0xF9, {0x07, 0x00}, {0x0F, 0x00}};
// 0x0B40 is 2880 sectors, with 9 sectors per FAT and 18 per track. The root directory is 14
// sectors, as for 1.2M, but a cluster is a single sector.
constexpr FormatBytes k1440KBytes{0x01, {0xE0, 0x00}, {0x40, 0x0B}, 0xF0, {0x09, 0x00}, {0x12, 0x00}};

// Sector numbers of each region, relative to the floppy's first sector.
struct FloppyRegions {
  // Both ends of a range are inclusive. The regions follow each other without a gap after the boot
  // sector at 0, so a change to a FAT or root size moves everything behind it.
  std::uint32_t fat1First, fat1Last, fat2First, fat2Last;
  std::uint32_t rootFirst, rootLast;
  std::uint32_t fillFirst, fillLast;
  std::uint32_t lastSector;  // never written
};

// Follows from k720KBytes: the boot sector, two FATs of 3 sectors and a root directory of 7 make 1
// + 3 + 3 + 7 = 14, the first data sector. The fill ends at 1438, one short of the last sector,
// 1439.
constexpr FloppyRegions k720KRegions{1, 3, 4, 6, 7, 13, 14, 1438, 1439};
constexpr FloppyRegions k1200KRegions{1, 7, 8, 14, 15, 28, 29, 2398, 2399};
constexpr FloppyRegions k1440KRegions{1, 9, 10, 18, 19, 32, 33, 2878, 2879};

// Bytes 0x00..0x3D of the boot sector: jump, OEM name, BPB and extended BPB.
std::vector<std::uint8_t> BootSectorHead(const FormatBytes& f, std::string_view volumeLabel) {
  // The short jump lands at 2 + 0x3C = 0x3E, just behind the header built here, which is where the
  // boot program starts.
  std::vector<std::uint8_t> head{0xEB, 0x3C, 0x90};
  head = Concat(head, Text("MSDOS5.0"));
  const std::vector<std::uint8_t> bpb{
      0x00, 0x02,                                    // 0x0B bytes per sector
      f.sectorsPerCluster,                           // 0x0D
      0x01, 0x00,                                    // 0x0E reserved sectors
      0x02,                                          // 0x10 FATs
      f.rootEntries[0], f.rootEntries[1],            // 0x11
      f.totalSectors[0], f.totalSectors[1],          // 0x13
      f.media,                                       // 0x15
      f.sectorsPerFat[0], f.sectorsPerFat[1],        // 0x16
      f.sectorsPerTrack[0], f.sectorsPerTrack[1],    // 0x18
      0x02, 0x00,                                    // 0x1A heads
      0x00, 0x00, 0x00, 0x00,                        // 0x1C hidden sectors
      0x00, 0x00, 0x00, 0x00,                        // 0x20 total sectors (32-bit)
      0x00,                                          // 0x24 drive number
      0x00,                                          // 0x25 reserved
      0x29,                                          // 0x26 boot signature
      0x68, 0x06, 0x73, 0x84,                        // 0x27 volume serial number
  };
  // The jump and OEM name take 11 bytes, so this block starts at 0x0B; its 32 bytes end at 0x2A
  // and put the label at 0x2B.
  head = Concat(head, bpb);
  // The label must come in already padded to 11 bytes: a shorter one would pull the file system
  // name forward from 0x36 and make the head shorter than 0x3E.
  head = Concat(head, Text(volumeLabel));  // 0x2B, 11 bytes
  head = Concat(head, Text("FAT12   "));   // 0x36
  return head;
}

// Entry 0 of the first root sector for a label written at kWriteTime.
std::vector<std::uint8_t> LabelEntry(const std::vector<std::uint8_t>& name11) {
  // Expects exactly 11 name bytes. The attribute 0x08 (volume label) then falls at offset 11, and
  // the zeros run up to the write time at offset 22. The tail holds time 0x5296 and date 0x394E
  // low byte first, then a zero start cluster and a zero size, for 32 bytes in all.
  std::vector<std::uint8_t> entry = name11;
  entry.push_back(0x08);
  entry.resize(22, 0x00);
  const std::vector<std::uint8_t> tail{0x96, 0x52, 0x4E, 0x39, 0, 0, 0, 0, 0, 0};
  return Concat(entry, tail);
}

std::shared_ptr<MemoryDisk> MarkedDisk(std::uint64_t sectors) {
  // Filling with the marker lets a test tell a sector that was never written from one written with
  // zeros.
  return std::make_shared<MemoryDisk>(sectors * kBytes, kMarker);
}

// The disk is shared, not handed over: the test keeps its own pointer and reads the bytes and the
// list of write calls after the writer has used the device. Without faults given, the default ones
// apply.
SectorDevice MemoryDevice(std::shared_ptr<MemoryDisk> disk, Faults faults = {}) {
  return SectorDevice(std::make_unique<MemoryBackend>(std::move(disk), faults), "memory");
}

// Sectors first..last (inclusive) hold `value` throughout.
::testing::AssertionResult SectorsHold(const MemoryDisk& disk, std::uint64_t first,
                                       std::uint64_t last, std::uint8_t value) {
  // Stops at the first wrong byte and names its sector and offset, which says more than a failed
  // comparison of whole regions.
  for (std::uint64_t sector = first; sector <= last; ++sector) {
    const auto bytes = disk.Sector(sector);
    const auto wrong = std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != value; });
    if (wrong != bytes.end()) {
      return ::testing::AssertionFailure()
             << "sector " << sector << " byte " << (wrong - bytes.begin()) << " is 0x" << std::hex
             << int(*wrong) << ", expected 0x" << int(value);
    }
  }
  return ::testing::AssertionSuccess();
}

// The sector begins with `prefix` and holds `rest` after it.
::testing::AssertionResult SectorBegins(const MemoryDisk& disk, std::uint64_t sector,
                                        const std::vector<std::uint8_t>& prefix, std::uint8_t rest) {
  const auto bytes = disk.Sector(sector);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Compares the whole sector: bytes past the prefix must equal `rest`, so stray data behind a
    // short header is caught too.
    const std::uint8_t want = i < prefix.size() ? prefix[i] : rest;
    if (bytes[i] != want) {
      return ::testing::AssertionFailure() << "sector " << sector << " byte 0x" << std::hex << i
                                           << " is 0x" << int(bytes[i]) << ", expected 0x" << int(want);
    }
  }
  return ::testing::AssertionSuccess();
}

// Names a table row in test output.
template <typename Case>
  requires requires(const Case& c) { c.name; }
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case types. The constraint limits it to types with a `name` member; Extent and TimeCase
// have none and keep the default printing.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Collects trace lines for the lifetime of the object.
struct TraceLines {
  // Declared before the capture, so it is built first and destroyed last, and the callback has a
  // live vector to append to for as long as the capture exists.
  std::vector<std::string> lines;
  // The lambda holds `this`, so the object must stay where it was made; a copy or move would still
  // collect into the first one.
  ScopedTraceCapture capture{[this](std::string_view line) { lines.emplace_back(line); }};
};

// ---------------------------------------------------------------------------------------
// Whole-floppy layouts, byte for byte.

struct LayoutCase {
  const char* name;
  FloppyType format;
  std::uint32_t startSector;
  // The label as the caller passes it. What reaches the boot sector and the root directory is
  // listed separately below, because the two differ in padding and, for 1.2M, in content.
  std::string_view label;
  const FormatBytes* formatBytes;
  const FloppyRegions* regions;
  std::string_view bootLabel;         // BS_VolLab, 11 bytes
  std::vector<std::uint8_t> entryName;  // 11 bytes; empty: no label entry
};

// Pads with zero bytes, unlike the boot sector's label, which is padded with blanks. Text longer
// than 11 characters would be cut by the resize.
std::vector<std::uint8_t> Name11(std::string_view text) {
  std::vector<std::uint8_t> name = Text(text);
  name.resize(11, 0x00);
  return name;
}

// Rows pair each format with labels that are missing, short and exactly 11 characters long. The
// 1.2M rows expect \"NO NAME    \" in the boot sector whatever the label, while their root entry
// still carries it; the other two formats expect the label itself, or 11 blanks when there is
// none.
const LayoutCase kLayoutCases[] = {
    {"Floppy1440KLabelFLPPY3", FloppyType::Size1440K, 0, "FLPPY3", &k1440KBytes, &k1440KRegions,
     "FLPPY3     ", Name11("FLPPY3")},
    // The second block of a 720K layout: still no hidden sectors in the BPB.
    {"Floppy720KAtSector2048", FloppyType::Size720K, 2048, "FLPPY1", &k720KBytes, &k720KRegions,
     "FLPPY1     ", Name11("FLPPY1")},
    {"Floppy1200KLabelABC", FloppyType::Size1200K, 0, "ABC", &k1200KBytes, &k1200KRegions,
     "NO NAME    ", Name11("ABC")},
    {"Floppy1440KNoLabel", FloppyType::Size1440K, 0, "", &k1440KBytes, &k1440KRegions,
     "           ", {}},
    {"Floppy720KNoLabel", FloppyType::Size720K, 0, "", &k720KBytes, &k720KRegions,
     "           ", {}},
    {"Floppy1200KNoLabelAtSector3072", FloppyType::Size1200K, 3072, "", &k1200KBytes,
     &k1200KRegions, "NO NAME    ", {}},
    {"Floppy1440KElevenCharacters", FloppyType::Size1440K, 0, "ABCDEFGHIJK", &k1440KBytes,
     &k1440KRegions, "ABCDEFGHIJK", Text("ABCDEFGHIJK")},
    {"Floppy1200KElevenCharacters", FloppyType::Size1200K, 0, "ABCDEFGHIJK", &k1200KBytes,
     &k1200KRegions, "NO NAME    ", Text("ABCDEFGHIJK")},
    // Characters go in unchanged: no case change, no check.
    {"Floppy720KLowerCaseAndBlank", FloppyType::Size720K, 0, "blk 7", &k720KBytes, &k720KRegions,
     "blk 7      ", Name11("blk 7")},
};

class FloppyLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Walks the floppy region by region from the start sector, so that each sector from the boot
// sector to the one behind the floppy is compared with a known value.
TEST_P(FloppyLayoutTest, WritesEveryRegionAndLeavesTheLastSector) {
  const LayoutCase& c = GetParam();
  const FloppyRegions& r = *c.regions;
  const std::uint64_t s = c.startSector;
  // One sector of slack on either side shows that nothing outside the floppy is touched.
  auto disk = MarkedDisk(s + r.lastSector + 2);
  SectorDevice device = MemoryDevice(disk);

  // A result of 1 means success and 0 failure. The clock is fixed because the label entry holds
  // the time of writing.
  ASSERT_EQ(WriteFloppy(device, c.startSector, c.format, c.label, FixedClock(kWriteTime)), 1);

  // A floppy at sector 0 has no sector before it, and s - 1 would wrap around in the unsigned
  // type.
  if (s > 0) {
    EXPECT_TRUE(SectorsHold(*disk, s - 1, s - 1, kMarker));
  }
  const std::vector<std::uint8_t> head = BootSectorHead(*c.formatBytes, c.bootLabel);
  // Guards the comparison below: a head of any other length would leave header bytes unchecked or
  // run into the boot program.
  ASSERT_EQ(head.size(), 0x3Eu);
  const auto boot = disk->Sector(s);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), boot.begin()))
      << "boot sector bytes 0x00..0x3D differ";
  const BootProgram program = FloppyBootProgram();
  // The program fills 0x3E to 0x1FD, 448 bytes, and ends right before the 0x55 0xAA signature.
  EXPECT_TRUE(std::equal(program.begin(), program.end(), boot.begin() + 0x3E));
  EXPECT_EQ(boot[0x1FE], 0x55);
  EXPECT_EQ(boot[0x1FF], 0xAA);

  // These three bytes are the first two 12-bit FAT entries, which belong to no cluster. For media
  // 0xF0 they read 0xFF0 and 0xFFF; the zeros after them mark all clusters as free.
  const std::vector<std::uint8_t> fatHead{c.formatBytes->media, 0xFF, 0xFF};
  EXPECT_TRUE(SectorBegins(*disk, s + r.fat1First, fatHead, 0x00));
  EXPECT_TRUE(SectorsHold(*disk, s + r.fat1First + 1, s + r.fat1Last, 0x00));
  EXPECT_TRUE(SectorBegins(*disk, s + r.fat2First, fatHead, 0x00));
  EXPECT_TRUE(SectorsHold(*disk, s + r.fat2First + 1, s + r.fat2Last, 0x00));

  // Without a label the root directory has no entry at all, not an entry with an empty name.
  if (c.entryName.empty()) {
    EXPECT_TRUE(SectorsHold(*disk, s + r.rootFirst, s + r.rootLast, 0x00));
  } else {
    EXPECT_TRUE(SectorBegins(*disk, s + r.rootFirst, LabelEntry(c.entryName), 0x00));
    EXPECT_TRUE(SectorsHold(*disk, s + r.rootFirst + 1, s + r.rootLast, 0x00));
  }
  EXPECT_TRUE(SectorsHold(*disk, s + r.fillFirst, s + r.fillLast, 0xF6));
  // Covers two sectors: the floppy's own last one, which the fill stops short of, and the slack
  // sector behind the floppy.
  EXPECT_TRUE(SectorsHold(*disk, s + r.lastSector, s + r.lastSector + 1, kMarker));
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FloppyLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloppyBootSectorTest, CarriesTheNotASystemDiskMessages) {
  // Builds the sector in memory without a device, so the messages are looked for only in the
  // program area, from 0x3E up to but not including the signature at 0x1FE.
  const auto sector = BuildFloppyBootSector(FloppyType::Size1440K, "", FloppyBootProgram());
  const std::string program(sector.begin() + 0x3E, sector.begin() + 0x1FE);
  EXPECT_NE(program.find("Invalid system disk"), std::string::npos);
  EXPECT_NE(program.find("Replace the disk, and then press any key"), std::string::npos);
}

TEST(FloppyBootSectorTest, TakesTheBootProgramItIsGiven) {
  std::array<std::uint8_t, 448> program{};
  // Since 7 is odd, the low byte takes 256 different values before it repeats, so a program that
  // was shifted or partly copied would not match.
  for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto disk = MarkedDisk(2881);
  SectorDevice device = MemoryDevice(disk);
  ASSERT_EQ(WriteFloppyWithBootProgram(device, 0, FloppyType::Size1440K, "", BootProgram(program),
                                       FixedClock(kWriteTime)),
            1);
  const auto boot = disk->Sector(0);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), boot.begin() + 0x3E));
  // This byte and the signature are the neighbours of the program on either side; both intact
  // shows that it was placed without spilling over.
  EXPECT_EQ(boot[0x3D], ' ');  // last byte of "FAT12   "
  EXPECT_EQ(boot[0x1FE], 0x55);
}

struct TimeCase {
  LocalTime time;
  // Hours sit from bit 11, minutes from bit 5 and seconds halved in the low five bits: 10:20:45
  // gives 20480 + 640 + 22 = 0x5296.
  std::uint16_t wrtTime;
  // Years since 1980 sit from bit 9, the month from bit 5 and the day in the low bits: 14 October
  // 2008 gives 14336 + 320 + 14 = 0x394E.
  std::uint16_t wrtDate;
};

TEST(DirectoryTimeTest, PacksHoursMinutesAndHalfSeconds) {
  // The rows include rounding down (one second is stored as 0) and both ends of the year range:
  // 1980 is stored as 0 and 2107 as 127, the most that seven bits hold.
  const TimeCase cases[] = {
      {{2008, 10, 14, 10, 20, 45}, 0x5296, 0x394E},  // 45 s is stored as 22
      {{2008, 10, 14, 23, 59, 59}, 0xBF7D, 0x394E},
      {{1980, 1, 1, 0, 0, 1}, 0x0000, 0x0021},
      {{2107, 12, 31, 0, 0, 0}, 0x0000, 0xFF9F},  // the last date the field holds
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(DirectoryTime(c.time), c.wrtTime) << c.time.hour << ":" << c.time.minute;
    EXPECT_EQ(DirectoryDate(c.time), c.wrtDate) << c.time.year << "-" << c.time.month;
  }
}

TEST(DirectoryTimeTest, LabelEntryTakesTheClockAtWriteTime) {
  auto disk = MarkedDisk(2881);
  SectorDevice device = MemoryDevice(disk);
  ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "T",
                        FixedClock({2008, 10, 14, 23, 59, 59})),
            1);
  // Sector 19 is the first root sector of a 1.44M floppy, after the boot sector and two FATs of 9.
  // Offsets 22 to 25 of the entry hold time and date low byte first, here 0xBF7D and 0x394E.
  const auto entry = disk->Sector(19);
  EXPECT_EQ(entry[22], 0x7D);
  EXPECT_EQ(entry[23], 0xBF);
  EXPECT_EQ(entry[24], 0x4E);
  EXPECT_EQ(entry[25], 0x39);
}

// ---------------------------------------------------------------------------------------
// Write order, counts and traces.

struct Extent {
  // Both members count sectors, not bytes; the sector number is absolute on the device, not
  // relative to the floppy.
  std::uint64_t sector;
  std::uint64_t sectors;
  bool operator==(const Extent&) const = default;
};

struct OrderCase {
  const char* name;
  FloppyType format;
  std::uint32_t startSector;
  std::string_view label;
  // zeros where the boot sector goes, FAT area, FAT 1 head, FAT 2 head, root, [label],
  // then the boot sector itself
  std::vector<Extent> metadata;
  // Absolute as well, so it includes the start sector: 6144 + 33 = 6177 for the first row.
  std::uint64_t fillFirst;
  // What remains after the system area, less the untouched last sector: 2880 - 33 - 1 = 2846 for
  // 1.44M.
  std::uint64_t fillSectors;
  std::vector<std::string> trace;
};

// The start sector comes first and last in each metadata list: it is blanked before anything else
// and gets its real content once the rest is in place. A row without a label lacks the one-sector
// write to the root directory. Of these rows, only the 1.44M one expects trace lines.
const OrderCase kOrderCases[] = {
    {"Floppy1440KAtSector6144",
     FloppyType::Size1440K,
     6144,
     "FLPPY2",
     {{6144, 1}, {6145, 18}, {6145, 1}, {6154, 1}, {6163, 14}, {6163, 1}, {6144, 1}},
     6177,
     2846,
     {"StartingOffset:6144", "FirstFATSecNum:6145", "RootDirSectNum:6163"}},
    {"Floppy720KAtSector2048NoLabel",
     FloppyType::Size720K,
     2048,
     "",
     {{2048, 1}, {2049, 6}, {2049, 1}, {2052, 1}, {2055, 7}, {2048, 1}},
     2062,
     1425,
     {}},
    {"Floppy1200KLabelABC",
     FloppyType::Size1200K,
     0,
     "ABC",
     {{0, 1}, {1, 14}, {1, 1}, {8, 1}, {15, 14}, {15, 1}, {0, 1}},
     29,
     2370,
     {}},
};

class FloppyWriteOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FloppyWriteOrderTest, MetadataOneSectorAtATimeThenTheDataFill) {
  const OrderCase& c = GetParam();
  // The first fill sector is absolute, so this ends the disk exactly with the floppy: the one
  // extra sector is the last one, which stays unwritten.
  auto disk = MarkedDisk(c.fillFirst + c.fillSectors + 1);
  SectorDevice device = MemoryDevice(disk);
  TraceLines trace;

  ASSERT_EQ(WriteFloppy(device, c.startSector, c.format, c.label, FixedClock(kWriteTime)), 1);

  std::vector<Extent> written;
  for (const auto& call : disk->writes) written.push_back({call.position / kBytes, call.bytes / kBytes});
  // Must be fatal: the iterators below step past the metadata writes and would leave the vector if
  // there were fewer. It also demands at least one fill write.
  ASSERT_GT(written.size(), c.metadata.size());
  EXPECT_EQ(std::vector<Extent>(written.begin(), written.begin() + c.metadata.size()), c.metadata);

  // The data fill: contiguous runs of at most 40 sectors, one sector short of the end.
  std::uint64_t next = c.fillFirst;
  for (auto it = written.begin() + c.metadata.size(); it != written.end(); ++it) {
    EXPECT_EQ(it->sector, next);
    EXPECT_LE(it->sectors, 40u);
    // The next run has to start where this one ended, so a gap, an overlap or a change of order
    // fails the check above.
    next = it->sector + it->sectors;
  }
  EXPECT_EQ(next - c.fillFirst, c.fillSectors);
  // Rounded up, this is the least number of runs of 40 that can cover the area: 2846 sectors take
  // (2846 + 39) / 40 = 72 writes, 71 full ones and a last one of 6 sectors.
  EXPECT_EQ(written.size() - c.metadata.size(), (c.fillSectors + 39) / 40);

  EXPECT_EQ(trace.lines, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Formats, FloppyWriteOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Failures.

constexpr std::string_view kWriteDbr = "WriteDBR:Last Err(";

struct FailureCase {
  const char* name;
  FloppyType format;
  std::string_view label;
  Faults faults;
  // Mostly the floppy's size plus one sector of slack; two rows use a smaller disk, so that a
  // write past its end is the failure instead of an injected fault.
  std::uint64_t diskSectors;
  // 0 when a step up to and including the final boot sector write fails, 1 when only the data fill
  // does.
  int result;
  std::size_t writes;               // write calls made, the failing one included
  std::vector<std::string> trace;   // a line equal to kWriteDbr matches by prefix
};

// Write calls are counted from one, so FailWrite(1) hits the zeros written over the boot sector.
// Members not named here keep their defaults.
Faults FailWrite(int n) { return Faults{.failWrite = n}; }
Faults ShortWrite(int n) { return Faults{.shortWrite = n}; }

// Write calls of a labelled 1.44M floppy: 1 zeros where the boot sector goes, 2 FAT area,
// 3 FAT 1 head, 4 FAT 2 head, 5 root directory, 6 label entry, 7 the boot sector (behind a
// flush), 8.. the data fill in runs of 40 sectors.
const FailureCase kFailureCases[] = {
    {"BootSectorWriteFails720K", FloppyType::Size720K, "", FailWrite(1), 1441, 0, 1,
     {std::string(kWriteDbr)}},
    {"BootSectorSeekFails720K", FloppyType::Size720K, "", Faults{.failSeek = 1}, 1441, 0, 0,
     {std::string(kWriteDbr)}},
    {"BootSectorShortWrite1200K", FloppyType::Size1200K, "A", ShortWrite(1), 2401, 0, 1,
     {std::string(kWriteDbr)}},
    {"BootSectorWriteFails1440K", FloppyType::Size1440K, "FLPPY0", FailWrite(1), 2881, 0, 1,
     {"StartingOffset:0", std::string(kWriteDbr)}},
    {"FatAreaFillFails", FloppyType::Size1440K, "FLPPY0", FailWrite(2), 2881, 0, 2,
     {"StartingOffset:0"}},
    {"FirstFatHeadFails1440K", FloppyType::Size1440K, "FLPPY0", FailWrite(3), 2881, 0, 3,
     {"StartingOffset:0", "FirstFATSecNum:1", "Write first FAT failure!\n"}},
    {"FirstFatHeadFails720K", FloppyType::Size720K, "FLPPY0", FailWrite(3), 1441, 0, 3,
     {"Write first FAT failure!\n"}},
    {"SecondFatHeadFails", FloppyType::Size1440K, "FLPPY0", FailWrite(4), 2881, 0, 4,
     {"StartingOffset:0", "FirstFATSecNum:1"}},
    {"RootDirectoryFillFails", FloppyType::Size1440K, "FLPPY0", FailWrite(5), 2881, 0, 5,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    {"LabelEntryWriteFails", FloppyType::Size1440K, "FLPPY0", FailWrite(6), 2881, 0, 6,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    {"LabelEntryShortWrite", FloppyType::Size1440K, "FLPPY0", ShortWrite(6), 2881, 0, 6,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    // The floppy is complete before the data fill; its outcome does not count.
    // The boot sector, written last, is what makes the floppy one.
    {"BootSectorWrittenLastFails", FloppyType::Size1440K, "FLPPY0", FailWrite(7), 2881, 0, 7,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19", std::string(kWriteDbr)}},
    {"DataFillFailsAtOnce", FloppyType::Size1440K, "FLPPY0", FailWrite(8), 2881, 1, 8,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    {"DataFillShortPartWay", FloppyType::Size1440K, "FLPPY0", ShortWrite(40), 2881, 1, 40,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    // A device too small for the floppy: the root directory runs past its end.
    {"DeviceEndsInRootDirectory", FloppyType::Size1440K, "FLPPY0", {}, 20, 0, 5,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    // ... or only the data area does.
    {"DeviceEndsInDataArea", FloppyType::Size1440K, "FLPPY0", {}, 40, 1, 8,
     {"StartingOffset:0", "FirstFATSecNum:1", "RootDirSectNum:19"}},
    {"LabelLongerThanEleven", FloppyType::Size1440K, "ABCDEFGHIJKL", {}, 2881, 0, 0, {}},
};

class FloppyFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Each row fixes the result, the number of write calls and the trace together, so it shows both
// where the writer stopped and that nothing was attempted afterwards.
TEST_P(FloppyFailureTest, StopsAtTheFirstFailedMetadataWrite) {
  const FailureCase& c = GetParam();
  auto disk = MarkedDisk(c.diskSectors);
  SectorDevice device = MemoryDevice(disk, c.faults);
  TraceLines trace;

  EXPECT_EQ(WriteFloppy(device, 0, c.format, c.label, FixedClock(kWriteTime)), c.result);

  EXPECT_EQ(disk->writes.size(), c.writes);
  // Fatal because the loop below indexes both lists by the same position.
  ASSERT_EQ(trace.lines.size(), c.trace.size()) << ::testing::PrintToString(trace.lines);
  for (std::size_t i = 0; i < c.trace.size(); ++i) {
    // The code and text of the system error follow this prefix, so such a line is compared only up
    // to the parenthesis.
    if (c.trace[i] == kWriteDbr) {
      EXPECT_TRUE(trace.lines[i].starts_with(kWriteDbr)) << trace.lines[i];
    } else {
      EXPECT_EQ(trace.lines[i], c.trace[i]);
    }
  }
  // A refused boot sector leaves the whole disk as it was.
  if (c.faults.shortWrite == 0 && c.writes <= 1 && c.result == 0) {
    // Applies to rows refused at the first write or before any, among them the label of 12
    // characters. Short writes are left out, since part of the sector may have been stored.
    EXPECT_TRUE(std::all_of(disk->bytes.begin(), disk->bytes.end(),
                            [](std::uint8_t b) { return b == kMarker; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, FloppyFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloppyWriteErrorTest, WriteDbrTraceNamesTheSystemError) {
  auto disk = MarkedDisk(1441);
  // The code 28 appears in hexadecimal in the trace, as 1c, followed directly by the text the
  // provider returns for it.
  SectorDevice device = MemoryDevice(disk, Faults{.failWrite = 1, .errorCode = 28});
  TraceLines trace;
  SetErrorTextProvider([](int code) { return code == 28 ? std::string("No room") : std::string(); });
  const int result = WriteFloppy(device, 0, FloppyType::Size720K, "", FixedClock(kWriteTime));
  // The provider is set for the whole process, so it is cleared before the checks and does not
  // carry over into later tests.
  SetErrorTextProvider({});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(trace.lines, std::vector<std::string>{"WriteDBR:Last Err(1c)No room"});
}

TEST(FloppyWriteErrorTest, DataFillStoppedPartWayLeavesTheRestAsItWas) {
  auto disk = MarkedDisk(2881);
  // Write 41 is the 34th run of the data fill: runs 1..33 cover sectors 33..1352.
  SectorDevice device = MemoryDevice(disk, FailWrite(41));
  // Still 1: the seven metadata writes went through, and a failure in the data fill does not
  // change the result.
  ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "FLPPY0", FixedClock(kWriteTime)), 1);
  EXPECT_TRUE(SectorBegins(*disk, 19, LabelEntry(Name11("FLPPY0")), 0x00));
  EXPECT_TRUE(SectorsHold(*disk, 33, 1352, 0xF6));
  // Runs from the start of the failed run through the slack sector at 2880, so it also shows that
  // no later run was tried after the failure.
  EXPECT_TRUE(SectorsHold(*disk, 1353, 2880, kMarker));
}

// ---------------------------------------------------------------------------------------
// Independent checkers on image files.

struct OracleCase {
  const char* name;
  FloppyType format;
  std::string_view label;
  std::uint64_t imageBytes;
  // Data sectors divided by the cluster size, rounded down: (1440 - 14) / 2 = 713 for 720K, and
  // 2880 - 33 = 2847 for 1.44M.
  std::uint32_t clusters;
  std::string_view bytesFree;  // as mdir prints it, blanks removed
};

// The free bytes are the clusters times the cluster size, as the volume is empty: 713 * 1024 =
// 730112, 1185 * 1024 = 1213440 and 2847 * 512 = 1457664. The label takes a root entry, not a
// cluster, so it does not change them.
const OracleCase kOracleCases[] = {
    {"Floppy720KLabelled", FloppyType::Size720K, "FLPPY3", 737280, 713, "730112"},
    {"Floppy720KNoLabel", FloppyType::Size720K, "", 737280, 713, "730112"},
    {"Floppy1200KLabelled", FloppyType::Size1200K, "FLPPY3", 1228800, 1185, "1213440"},
    {"Floppy1200KNoLabel", FloppyType::Size1200K, "", 1228800, 1185, "1213440"},
    {"Floppy1440KLabelled", FloppyType::Size1440K, "FLPPY3", 1474560, 2847, "1457664"},
    {"Floppy1440KNoLabel", FloppyType::Size1440K, "", 1474560, 2847, "1457664"},
    {"Floppy1440KElevenCharacters", FloppyType::Size1440K, "ABCDEFGHIJK", 1474560, 2847,
     "1457664"},
};

// Returns void because the ASSERT macros need it; a fatal failure leaves this helper, not the test
// that called it. Labels come as C strings, so they have to end in a zero.
void WriteImage(const std::string& path, std::uint64_t bytes,
                const std::vector<std::pair<std::uint32_t, const char*>>& floppies, FloppyType format) {
  ASSERT_EQ(CreateSparseImage(path, bytes), 0);
  SectorDevice device(OpenImageBackend(path), path);
  // Checks that the backend opened before anything is written through the device.
  ASSERT_TRUE(device);
  for (const auto& [start, label] : floppies) {
    ASSERT_EQ(WriteFloppy(device, start, format, label, FixedClock(kWriteTime)), 1);
  }
  // Closed here, with the result checked, so that the outside tools open an image the test no
  // longer holds.
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
}

// What fsck.fat -n says about a fresh floppy, its version line left out. A label entry whose
// name is shorter than 11 characters is padded with zero bytes (the block scan reads the
// identifier up to the first zero), which fsck.fat takes for an invalid label; an empty label
// leaves 11 blanks in the boot sector, which it also reports. Nothing else may appear.
std::string ExpectedFsckReport(const std::string& path, std::string_view format, std::string_view label,
                               std::uint32_t clusters) {
  std::string report;
  if (!label.empty()) {
    // A label of exactly 11 characters needs no padding, so no complaint is expected for it.
    if (label.size() < 11) {
      report = "Volume label '" + std::string(label) +
               "' stored in root directory is not valid.\n  Auto-removing label.\n";
    }
  } else if (format != "1.2M") {
    // The 1.2M format is exempt because its boot sector says \"NO NAME    \" even without a label,
    // so there is no blank field to report.
    report = "Label '' stored in boot sector is not valid.\n  Auto-removing label from boot sector.\n";
  }
  // The closing remark comes only after a complaint; a volume without one gets just the summary
  // line.
  if (!report.empty()) report += "\nLeaving filesystem unchanged.\n";
  // The label entry counts as a file but uses no cluster, so a labelled 1.44M image ends in \"1
  // files, 0/2847 clusters\".
  report += path + ": " + (label.empty() ? "0" : "1") + " files, 0/" + std::to_string(clusters) +
            " clusters\n";
  return report;
}

std::string WithoutVersionLine(const std::string& output) {
  // The version differs between machines, so the line is dropped before the exact comparison. If
  // there is no line end, npos + 1 wraps to 0 and the output comes back whole.
  if (output.starts_with("fsck.fat ")) return output.substr(output.find('\n') + 1);
  return output;
}

std::string WithoutBlanks(std::string text) {
  // The number of free bytes is printed with blanks between groups of digits; without them it can
  // be matched as one number.
  std::erase(text, ' ');
  return text;
}

testing::CommandOutput Mdir(const std::string& image) {
  // The variable turns off the mtools' own plausibility checks of the boot sector, and `::` names
  // the root of the image given with -i.
  return testing::RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", image, "::"});
}

void ExpectFsckReport(const std::string& image, FloppyType format, std::string_view label,
                      std::uint32_t clusters) {
  // With -n the tool only reports and changes nothing, so the image stays as the writer left it.
  const testing::CommandOutput fsck = testing::RunCommand({"fsck.fat", "-n", image});
  const std::string expected = ExpectedFsckReport(image, GeometryOf(format).name, label, clusters);
  EXPECT_EQ(WithoutVersionLine(fsck.output), expected);
  // The exit code is derived from the expected text, so the two cannot drift apart: 1 when a label
  // complaint is expected, otherwise 0.
  const bool complains = expected.find("not valid") != std::string::npos;
  EXPECT_EQ(fsck.exitCode, complains ? 1 : 0) << fsck.output;
}

class FloppyOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(FloppyOracleTest, FsckFatFindsOnlyTheLabel) {
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  const OracleCase& c = GetParam();
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("floppy.img").string();
  // Passing data() drops the view's length; it works because the labels in the table are whole
  // string literals, which end in a zero.
  WriteImage(image, c.imageBytes, {{0, c.label.data()}}, c.format);
  ExpectFsckReport(image, c.format, c.label, c.clusters);
}

TEST_P(FloppyOracleTest, MdirListsAnEmptyVolumeWithItsLabel) {
  QUORVEX_REQUIRE_TOOL("mdir");
  const OracleCase& c = GetParam();
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("floppy.img").string();
  WriteImage(image, c.imageBytes, {{0, c.label.data()}}, c.format);

  const testing::CommandOutput mdir = Mdir(image);
  EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
  if (c.label.empty()) {
    EXPECT_NE(mdir.output.find(" Volume in drive : has no label\n"), std::string::npos) << mdir.output;
  } else {
    EXPECT_NE(mdir.output.find(" Volume in drive : is " + std::string(c.label) + "\n"), std::string::npos)
        << mdir.output;
  }
  // The four serial bytes 68 06 73 84 in the boot sector, read low byte first, give 8473-0668.
  EXPECT_NE(mdir.output.find("Volume Serial Number is 8473-0668"), std::string::npos) << mdir.output;
  EXPECT_NE(mdir.output.find("No files"), std::string::npos) << mdir.output;
  EXPECT_NE(WithoutBlanks(mdir.output).find(std::string(c.bytesFree) + "bytesfree"), std::string::npos)
      << mdir.output;
}

TEST_P(FloppyOracleTest, BlkidSeesFat12WithSerialAndLabel) {
  QUORVEX_REQUIRE_TOOL("blkid");
  const OracleCase& c = GetParam();
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("floppy.img").string();
  WriteImage(image, c.imageBytes, {{0, c.label.data()}}, c.format);

  // With -p the tool probes the image itself instead of using its cache, and the export format
  // prints one KEY=value pair per line.
  const testing::CommandOutput blkid = testing::RunCommand({"blkid", "-p", "-o", "export", image});
  EXPECT_EQ(blkid.exitCode, 0) << blkid.output;
  // The line breaks on both sides tie the match to a whole line, so a longer key that merely ends
  // in TYPE does not count.
  EXPECT_NE(blkid.output.find("\nTYPE=vfat\n"), std::string::npos) << blkid.output;
  EXPECT_NE(blkid.output.find("\nVERSION=FAT12\n"), std::string::npos) << blkid.output;
  EXPECT_NE(blkid.output.find("\nUUID=8473-0668\n"), std::string::npos) << blkid.output;
  if (c.label.empty()) {
    // Also holds for the 1.2M row, whose boot sector reads \"NO NAME    \": that text must not be
    // reported as a label.
    EXPECT_EQ(blkid.output.find("\nLABEL="), std::string::npos) << blkid.output;
  } else {
    EXPECT_NE(blkid.output.find("\nLABEL=" + std::string(c.label) + "\n"), std::string::npos)
        << blkid.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FloppyOracleTest, ::testing::ValuesIn(kOracleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two floppies side by side, the second at a block stride, as the block layout places them.
struct OffsetCase {
  const char* name;
  FloppyType format;
  // Start of the second floppy in sectors, and the stride as well: it must be no less than the
  // format's sector count, or the second floppy would overwrite the end of the first.
  std::uint32_t secondStart;
  std::uint32_t clusters;
};

const OffsetCase kOffsetCases[] = {
    {"Floppy720KAtSector2048", FloppyType::Size720K, 2048, 713},
    {"Floppy1200KAtSector3072", FloppyType::Size1200K, 3072, 1185},
    {"Floppy1440KAtSector3072", FloppyType::Size1440K, 3072, 2847},
};

class FloppyAtOffsetOracleTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FloppyAtOffsetOracleTest, EachFloppyIsAVolumeOfItsOwn) {
  QUORVEX_REQUIRE_TOOL("mdir");
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  const OffsetCase& c = GetParam();
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("blocks.img").string();
  // Room for two strides, so the second floppy has the same space behind it as the first: 2 * 2048
  // * 512 = 2097152 bytes for 720K.
  const std::uint64_t imageBytes = 2ull * c.secondStart * kBytes;
  WriteImage(image, imageBytes, {{0, "FLPPY0"}, {c.secondStart, "FLPPY1"}}, c.format);

  const std::uint64_t offset = std::uint64_t{c.secondStart} * kBytes;
  // The `@@` suffix makes mtools read the volume from that byte offset, 1048576 for a start at
  // sector 2048.
  const testing::CommandOutput second = Mdir(image + "@@" + std::to_string(offset));
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find(" Volume in drive : is FLPPY1\n"), std::string::npos) << second.output;
  // Read after both were written, so it also shows that the second floppy left the first one's
  // label alone.
  const testing::CommandOutput first = Mdir(image);
  EXPECT_NE(first.output.find(" Volume in drive : is FLPPY0\n"), std::string::npos) << first.output;

  // The second floppy cut out on its own passes the same check as one written at sector 0.
  std::vector<std::uint8_t> tail(imageBytes - offset);
  std::ifstream file(image, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  // A short read fails here, before a partly filled buffer could be written out as the cut image.
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size())));
  const std::string cut = scratch.File("second.img").string();
  testing::WriteWholeFile(cut, tail);
  // The cut still has the unused rest of the stride behind the floppy. It needs no patching,
  // because the boot sector gives zero hidden sectors wherever the floppy was written.
  ExpectFsckReport(cut, c.format, "FLPPY1", c.clusters);
}

INSTANTIATE_TEST_SUITE_P(Formats, FloppyAtOffsetOracleTest, ::testing::ValuesIn(kOffsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
