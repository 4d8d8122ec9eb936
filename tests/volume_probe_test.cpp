// The volume probes: FAT type by cluster count, storage descriptor, capacity and first
// partition, on memory disks and on image files.
#include "disk/volume_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "disk/clock.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "fat12/floppy_writer.h"
#include "platform/image/image_backend.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryBackend;
using testing::MemoryDisk;
using testing::RegisteredMemoryDevice;

using Sector = std::array<std::uint8_t, 512>;

// Names a table row in test output.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Stores the low 16 bits with the low byte first, the order FAT uses on disk, whatever the host's
// own order: 512 becomes 00 02.
void Put16(Sector& sector, std::size_t offset, std::uint32_t value) {
  sector[offset] = static_cast<std::uint8_t>(value);
  sector[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first as well, so 2,048 is stored as 00 08 00 00. Working byte by byte also allows
// offsets that are not aligned.
void Put32(Sector& sector, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) sector[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The defaults are those of a 1.44 MB floppy, except that both total sizes and both FAT sizes are
// zero, so a case has to set the ones it needs. Cases name only the fields they change, and must
// name them in the order declared here, as designated initialisers require.
struct Bpb {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t reserved = 1;
  std::uint8_t fats = 2;
  std::uint16_t rootEntries = 224;
  std::uint16_t totalSectors16 = 0;
  std::uint16_t fatSize16 = 0;
  std::uint32_t totalSectors32 = 0;
  std::uint32_t fatSize32 = 0;
  std::array<std::uint8_t, 2> signature{0x55, 0xAA};
};

// A boot sector holding just the fields the classification reads.
Sector BootSectorWith(const Bpb& bpb) {
  Sector sector{};
  // A short jump and a no-operation, the usual start of a FAT boot sector.
  sector[0] = 0xEB;
  sector[1] = 0x3C;
  sector[2] = 0x90;
  Put16(sector, 11, bpb.bytesPerSector);
  sector[13] = bpb.sectorsPerCluster;
  Put16(sector, 14, bpb.reserved);
  sector[16] = bpb.fats;
  Put16(sector, 17, bpb.rootEntries);
  Put16(sector, 19, bpb.totalSectors16);
  Put16(sector, 22, bpb.fatSize16);
  Put32(sector, 32, bpb.totalSectors32);
  Put32(sector, 36, bpb.fatSize32);
  // The two bytes are separate so that a case can swap or clear them.
  sector[510] = bpb.signature[0];
  sector[511] = bpb.signature[1];
  return sector;
}

// 2,880 sectors, 1 per cluster, 1 reserved, 2 FATs of 9, 224 root entries: 2,847 clusters.
const Bpb kFloppy1440K{.totalSectors16 = 2880, .fatSize16 = 9};

// Works on a copy, so kFloppy1440K stays as it is for the other rows. The change is a plain
// function pointer, which means the lambda passed in cannot capture anything.
Bpb With(Bpb bpb, void (*change)(Bpb&)) {
  change(bpb);
  return bpb;
}

// The name becomes the end of the test's name, so it has to be unique in the table and hold only
// letters, digits and underscores.
struct ClassifyCase {
  const char* name;
  Sector sector;
  FatType expected;
};

// The count is the total less the reserved, FAT and root sectors, divided by the sectors per
// cluster. Up to 4,084 clusters is FAT12, up to 65,524 is FAT16, and more is FAT32; the Clusters
// rows sit on both sides of each limit. Some rows tip over if one step is wrong: with 4,096-byte
// sectors, 16 root entries cost one sector, giving 1 + 4 + 1 = 6 and 4,084 clusters. Rounded down
// to none, the count would be 4,085 and the answer FAT16.
const ClassifyCase kClassifyCases[] = {
    {"Floppy1440K", BootSectorWith(kFloppy1440K), Fat12},
    // 1,440 sectors, 2 per cluster, 2 FATs of 3, 112 root entries: 713 clusters.
    {"Floppy720K",
     BootSectorWith({.sectorsPerCluster = 2, .rootEntries = 112, .totalSectors16 = 1440, .fatSize16 = 3}),
     Fat12},
    // 1 reserved + 2 x 12 FAT + 14 root sectors around the data.
    {"Clusters4084", BootSectorWith({.totalSectors16 = 4084 + 39, .fatSize16 = 12}), Fat12},
    {"Clusters4085", BootSectorWith({.totalSectors16 = 4085 + 39, .fatSize16 = 12}), Fat16},
    {"OneFatCountedOnce",
     BootSectorWith({.fats = 1, .totalSectors16 = 4085 + 27, .fatSize16 = 12}), Fat16},
    // 1 reserved + 2 x 256 FAT + 32 root sectors; the totals need the 32-bit field.
    {"Clusters65524",
     BootSectorWith({.rootEntries = 512, .fatSize16 = 256, .totalSectors32 = 65524 + 545}), Fat16},
    {"Clusters65525",
     BootSectorWith({.rootEntries = 512, .fatSize16 = 256, .totalSectors32 = 65525 + 545}), Fat32},
    // 262,099 data sectors in clusters of 4 are 65,524 whole clusters.
    {"PartClusterNotCounted",
     BootSectorWith({.sectorsPerCluster = 4, .rootEntries = 512, .fatSize16 = 256,
                     .totalSectors32 = 65525 * 4 - 1 + 545}),
     Fat16},
    // 16 entries fill an eighth of a 4,096-byte sector, which still costs a whole sector.
    {"RootDirectoryRoundsUpToASector",
     BootSectorWith({.bytesPerSector = 4096, .rootEntries = 16, .totalSectors16 = 4084 + 6, .fatSize16 = 2}),
     Fat12},
    {"ThirtyTwoBitFields",
     BootSectorWith({.sectorsPerCluster = 8, .reserved = 32, .rootEntries = 0, .totalSectors32 = 8388608,
                     .fatSize32 = 8177}),
     Fat32},
    // Without the 32-bit FAT size the count would be 66,036: FAT32.
    {"ThirtyTwoBitFatSizeUsed",
     BootSectorWith({.rootEntries = 512, .totalSectors32 = 65524 + 545, .fatSize32 = 256}), Fat16},
    {"SixteenBitFieldsWinWhenSet",
     BootSectorWith(With(kFloppy1440K, [](Bpb& b) { b.totalSectors32 = b.fatSize32 = 0xFFFFFFFF; })), Fat12},
    // Reserved, FAT and root sectors beyond the total wrap round to a huge count.
    {"LayoutLargerThanVolume", BootSectorWith({.totalSectors16 = 100, .fatSize16 = 200}), Fat32},
    {"ZeroSector", Sector{}, FatNone},
    {"SignatureOnly", BootSectorWith({.bytesPerSector = 0, .sectorsPerCluster = 0, .reserved = 0, .fats = 0,
                                      .rootEntries = 0}),
     FatNone},
    {"ZeroBytesPerSector", BootSectorWith(With(kFloppy1440K, [](Bpb& b) { b.bytesPerSector = 0; })), FatNone},
    {"ZeroSectorsPerCluster", BootSectorWith(With(kFloppy1440K, [](Bpb& b) { b.sectorsPerCluster = 0; })),
     FatNone},
    {"NoSignature", BootSectorWith(With(kFloppy1440K, [](Bpb& b) { b.signature = {0, 0}; })), FatNone},
    {"SignatureBytesSwapped", BootSectorWith(With(kFloppy1440K, [](Bpb& b) { b.signature = {0xAA, 0x55}; })),
     FatNone},
};

class ClassifyBootSectorTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyBootSectorTest, CountsClusters) {
  EXPECT_EQ(ClassifyBootSector(GetParam().sector), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(BootSectors, ClassifyBootSectorTest, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ties the classification to the sectors the floppy writer really builds, for each geometry in its
// table, rather than to fields set by hand.
TEST(ClassifyWrittenFloppyTest, EveryFloppyTheWriterMakesIsFat12) {
  for (const FloppyGeometry& geometry : kFloppyGeometries) {
    const auto sector = BuildFloppyBootSector(geometry.type, "LABEL", FloppyBootProgram());
    EXPECT_EQ(ClassifyBootSector(sector), Fat12) << geometry.name;
  }
}

// ---------------------------------------------------------------------------------------
// ProbeFatType: open, read sector 0, close.

std::shared_ptr<MemoryDisk> DiskWithSector0(const Sector& sector0, std::size_t sectors = 16) {
  auto disk = std::make_shared<MemoryDisk>(sectors * 512);
  std::copy(sector0.begin(), sector0.end(), disk->bytes.begin());
  return disk;
}

TEST(ProbeFatTypeTest, ClassifiesSector0OfTheNamedVolume) {
  // 4,085 clusters is the smallest FAT16 count, so this result cannot come from a floppy default.
  auto disk = DiskWithSector0(BootSectorWith({.totalSectors16 = 4085 + 39, .fatSize16 = 12}));
  RegisteredMemoryDevice volume("E:", disk);
  EXPECT_EQ(ProbeFatType("E:"), Fat16);
  // One read at the start and no write: probing must leave the volume as it was.
  EXPECT_EQ(disk->reads, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(disk->writes.empty());
}

// A partition's volume, by the sector it starts at on the disk.
TEST(ProbeFatTypeTest, ClassifiesTheVolumeAtAGivenSector) {
  auto disk = std::make_shared<MemoryDisk>(128 * 512);
  const Sector floppy = BootSectorWith(kFloppy1440K);
  // Only sector 63 gets a boot sector, so a probe that ignored the start it was given would find
  // nothing.
  std::copy(floppy.begin(), floppy.end(), disk->bytes.begin() + 63 * 512);
  RegisteredMemoryDevice registration("disk1", disk);
  // Sector 127 is the last on this disk of 128 sectors and holds no boot sector, 128 is the first
  // past the end, and 2^32 does not fit in a 32-bit sector number.
  const std::pair<std::uint64_t, FatType> cases[] = {
      {63, Fat12}, {0, FatNone}, {127, FatNone}, {128, FatNone}, {std::uint64_t{1} << 32, FatNone}};
  for (const auto& [sector, type] : cases) EXPECT_EQ(ProbeFatTypeAt("disk1", sector), type) << "sector " << sector;
  EXPECT_TRUE(disk->writes.empty());
}

TEST(ProbeFatTypeTest, UnreadableOrMissingVolumeIsFatNone) {
  // A boot sector that would classify as FAT12, so in the first three blocks FatNone can come only
  // from the fault. Each registration lives just as long as its block, which lets the next one use
  // the name again.
  const Sector floppy = BootSectorWith(kFloppy1440K);
  {
    RegisteredMemoryDevice volume("F:", DiskWithSector0(floppy), Faults{.failRead = 1});
    EXPECT_EQ(ProbeFatType("F:"), FatNone) << "read fails";
  }
  {
    RegisteredMemoryDevice volume("F:", DiskWithSector0(floppy), Faults{.shortRead = 1});
    EXPECT_EQ(ProbeFatType("F:"), FatNone) << "short read";
  }
  {
    RegisteredMemoryDevice volume("F:", DiskWithSector0(floppy), Faults{.failSeek = 1});
    EXPECT_EQ(ProbeFatType("F:"), FatNone) << "seek fails";
  }
  {
    auto tiny = std::make_shared<MemoryDisk>(100);
    RegisteredMemoryDevice volume("F:", tiny);
    EXPECT_EQ(ProbeFatType("F:"), FatNone) << "volume smaller than a sector";
  }
  EXPECT_EQ(ProbeFatType("Q:"), FatNone) << "no such volume";
  EXPECT_EQ(ProbeFatType(""), FatNone) << "empty name";
}

// The classification agrees with what mkfs.fat made of each size.
struct MkfsCase {
  const char* name;
  // Text, because it goes to the command line as it is.
  const char* fatBits;
  std::uint64_t imageBytes;
  FatType expected;
};

class ProbeFatTypeOracleTest : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(ProbeFatTypeOracleTest, AgreesWithMkfsFat) {
  // A skip returns from the function it stands in, so this check has to be in the test body and
  // come before the tool is run.
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  const MkfsCase& c = GetParam();
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("volume.img").string();
  // mkfs.fat takes the volume's size from the file, so the file must already have its full length.
  ASSERT_EQ(CreateSparseImage(image, c.imageBytes), 0);
  // One sector per cluster keeps the count close to the sector count: 16 MiB has 32,768 sectors,
  // within FAT16, and 80 MiB has 163,840, far above the FAT32 limit even after its FATs are taken
  // off.
  const testing::CommandOutput mkfs = testing::RunCommand({"mkfs.fat", "-F", c.fatBits, "-s", "1", image});
  ASSERT_EQ(mkfs.exitCode, 0) << mkfs.output;
  const SectorDeviceRegistration registered = RegisterImageDevice("G:", image);
  EXPECT_EQ(ProbeFatType("G:"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProbeFatTypeOracleTest,
                         ::testing::Values(MkfsCase{"Fat12", "12", 1474560, Fat12},
                                           MkfsCase{"Fat16", "16", 16 << 20, Fat16},
                                           MkfsCase{"Fat32", "32", 80 << 20, Fat32}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// QueryStorageDescriptor.

TEST(QueryStorageDescriptorTest, PassesThePlatformAnswerOn) {
  auto disk = std::make_shared<MemoryDisk>(512);
  disk->descriptor = StorageDescriptor{kBusTypeUsb, true, "VENDOR  ", "PRODUCT         "};
  SectorDevice device(std::make_unique<MemoryBackend>(disk), "memory");
  StorageDescriptor answer;
  ASSERT_TRUE(QueryStorageDescriptor(device, answer));
  // Compared with the number, not the constant, so a changed constant would be noticed. Windows
  // uses 7 for USB in its storage bus types.
  EXPECT_EQ(answer.busType, 7u);
  EXPECT_TRUE(answer.removableMedia);
  // The padding has to come through: the strings are passed on untrimmed.
  EXPECT_EQ(answer.vendorId, "VENDOR  ");
  EXPECT_EQ(answer.productId, "PRODUCT         ");
}

TEST(QueryStorageDescriptorTest, FailsWithoutAnAnswerOrADevice) {
  SectorDevice device(std::make_unique<MemoryBackend>(std::make_shared<MemoryDisk>(512)), "memory");
  StorageDescriptor answer;
  // The device is open but its disk was given no descriptor; the second check uses a device with
  // no backend at all.
  EXPECT_FALSE(QueryStorageDescriptor(device, answer));
  SectorDevice invalid;
  EXPECT_FALSE(QueryStorageDescriptor(invalid, answer));
}

// ---------------------------------------------------------------------------------------
// ProbeDiskCapacity.

constexpr std::uint32_t kUnsetBytesPerSector = 0xDEAD;
// Markers put in the outputs before a probe. Finding one afterwards shows that the probe left that
// output alone, which a zero could not show, since zero is also a real answer.
constexpr std::uint64_t kUnsetStart = 0x1111;
constexpr std::uint64_t kUnsetLength = 0x2222;

// Everything one probe gives back: the return value, the four outputs, which start from their
// markers, and the trace lines written meanwhile.
struct CapacityProbe {
  std::uint32_t result = 0;
  std::uint32_t bytesPerSector = kUnsetBytesPerSector;
  std::uint32_t sectorCount = 0x3333;
  std::uint64_t firstPartitionStart = kUnsetStart;
  std::uint64_t firstPartitionLength = kUnsetLength;
  std::vector<std::string> trace;
};

CapacityProbe Probe(const char* name) {
  CapacityProbe probe;
  // Must exist before the probe runs, and lasts until this function returns, so the lines belong
  // to this probe alone.
  ScopedTraceCapture capture([&](std::string_view line) { probe.trace.emplace_back(line); });
  probe.result = ProbeDiskCapacity(name, probe.bytesPerSector, probe.sectorCount, probe.firstPartitionStart,
                                   probe.firstPartitionLength);
  return probe;
}

struct CapacityCase {
  const char* name;
  // The eight bytes of a READ CAPACITY (10) answer: the last block's number, then the block
  // length, both high byte first. No value makes the query itself fail.
  std::optional<std::array<std::uint8_t, 8>> answer;
  std::uint32_t sectorCount;
  std::uint32_t bytesPerSector;
};

// The sector count is the last block's number plus one: 0x0B3F is 2,879, so the disk has 2,880
// sectors. For the same reason an answer of zeroes gives one sector of 0 bytes. When the query
// fails the count is set to 0, but the sector size keeps its marker.
const CapacityCase kCapacityCases[] = {
    {"Floppy1440K", std::array<std::uint8_t, 8>{0x00, 0x00, 0x0B, 0x3F, 0x00, 0x00, 0x02, 0x00}, 2880, 512},
    {"BigEndianFields", std::array<std::uint8_t, 8>{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x10, 0x00},
     0x01020305, 4096},
    // The SCSI status is not looked at: a refused command leaves the data area zero.
    {"RefusedCommand", std::array<std::uint8_t, 8>{}, 1, 0},
    {"PassThroughFails", std::nullopt, 0, kUnsetBytesPerSector},
};

class ProbeCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(ProbeCapacityTest, ReadCapacityAnswer) {
  const CapacityCase& c = GetParam();
  auto disk = std::make_shared<MemoryDisk>(512);
  disk->capacityAnswer = c.answer;
  RegisteredMemoryDevice drive("physicaldrive1", disk);
  const CapacityProbe probe = Probe("physicaldrive1");
  EXPECT_EQ(probe.sectorCount, c.sectorCount);
  // The count comes back twice, as the return value and as an output, and both have to agree.
  EXPECT_EQ(probe.result, c.sectorCount);
  EXPECT_EQ(probe.bytesPerSector, c.bytesPerSector);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProbeCapacityTest, ::testing::ValuesIn(kCapacityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffer sizes offered, in order: 136, then 296, then 128 more each time up to 2,472, which
// makes 19 tries.
const std::vector<std::size_t> kAllLayoutSizes{136,  296,  424,  552,  680,  808,  936,  1064, 1192, 1320,
                                               1448, 1576, 1704, 1832, 1960, 2088, 2216, 2344, 2472};

// One row sets how large the platform's answer is and lists the buffer sizes the probe should
// offer for it, the last of them being the one that fits, unless the query never succeeds.
struct LayoutCase {
  const char* name;
  // No value means the query fails for a reason other than a small buffer.
  std::optional<std::size_t> bytesNeeded;
  std::vector<std::size_t> sizesTried;
  bool succeeds;
};

// Ten entries need 328 bytes, so 136 and 296 are too small and 424 is the third try. An answer of
// 2,472 bytes just fits the last buffer, and one byte more uses up all the tries. A query that
// fails outright is not repeated.
const LayoutCase kLayoutCases[] = {
    {"FourEntriesFitAtOnce", 136, {136}, true},
    {"TenEntriesOnTheThirdTry", 328, {136, 296, 424}, true},
    {"LastTry", 2472, kAllLayoutSizes, true},
    {"MoreThanTheLastTry", 2473, kAllLayoutSizes, false},
    {"QueryFails", std::nullopt, {136}, false},
};

class ProbeLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProbeLayoutTest, GrowsTheBufferWhileItIsTooSmall) {
  const LayoutCase& c = GetParam();
  auto disk = std::make_shared<MemoryDisk>(512);
  disk->capacityAnswer = std::array<std::uint8_t, 8>{0x00, 0x00, 0x0B, 0x3F, 0x00, 0x00, 0x02, 0x00};
  disk->layoutBytesNeeded = c.bytesNeeded;
  // Given in bytes, while the probe reports sectors of 512 bytes.
  disk->firstPartition = {2048ull * 512, 30000ull * 512};
  RegisteredMemoryDevice drive("physicaldrive1", disk);

  const CapacityProbe probe = Probe("physicaldrive1");

  EXPECT_EQ(disk->layoutBufferSizes, c.sizesTried);
  // The capacity comes from a query of its own, so it has to be right even in the rows where the
  // layout fails.
  EXPECT_EQ(probe.result, 2880u);
  if (c.succeeds) {
    EXPECT_EQ(probe.firstPartitionStart, 2048u);
    EXPECT_EQ(probe.firstPartitionLength, 30000u);
    // The trace shows sector numbers in hexadecimal: 2,048 is 800 and 30,000 is 7530.
    EXPECT_EQ(probe.trace, std::vector<std::string>{" StartingOffset:800,PartitionLength:7530"});
  } else {
    // After a failed layout query both outputs keep their markers and no line is traced.
    EXPECT_EQ(probe.firstPartitionStart, kUnsetStart);
    EXPECT_EQ(probe.firstPartitionLength, kUnsetLength);
    EXPECT_TRUE(probe.trace.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProbeLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeDiskCapacityTest, LayoutWithoutPartitionsGivesZeroes) {
  auto disk = std::make_shared<MemoryDisk>(512);
  disk->layoutBytesNeeded = 136;
  RegisteredMemoryDevice drive("physicaldrive2", disk);
  const CapacityProbe probe = Probe("physicaldrive2");
  // The layout query succeeded, so zeroes are written over the markers and traced, unlike after a
  // failed query.
  EXPECT_EQ(probe.firstPartitionStart, 0u);
  EXPECT_EQ(probe.firstPartitionLength, 0u);
  EXPECT_EQ(probe.trace, std::vector<std::string>{" StartingOffset:0,PartitionLength:0"});
  // The capacity query failed: the partition answer stands on its own.
  EXPECT_EQ(probe.sectorCount, 0u);
  EXPECT_EQ(probe.bytesPerSector, kUnsetBytesPerSector);
}

TEST(ProbeDiskCapacityTest, KeepsSixtyFourBitsButTracesTheLowThirtyTwo) {
  auto disk = std::make_shared<MemoryDisk>(512);
  disk->layoutBytesNeeded = 136;
  // Byte values that are not whole sectors are cut down to whole sectors.
  disk->firstPartition = {0x1'0000'0800ull * 512 + 100, 0x2'0000'0010ull * 512 + 511};
  RegisteredMemoryDevice drive("physicaldrive3", disk);
  const CapacityProbe probe = Probe("physicaldrive3");
  EXPECT_EQ(probe.firstPartitionStart, 0x1'0000'0800u);
  EXPECT_EQ(probe.firstPartitionLength, 0x2'0000'0010u);
  // Only the low half of each sector number is printed: 0x100000800 shows as 800 and 0x200000010
  // as 10, while the outputs above keep the whole value.
  EXPECT_EQ(probe.trace, std::vector<std::string>{" StartingOffset:800,PartitionLength:10"});
}

TEST(ProbeDiskCapacityTest, OpenFailureWritesOnlyTheSectorCount) {
  // No device is registered under this name, so the open fails before any query. The count still
  // changes from its starting value to 0.
  const CapacityProbe probe = Probe("physicaldrive99");
  EXPECT_EQ(probe.result, 0u);
  EXPECT_EQ(probe.sectorCount, 0u);
  EXPECT_EQ(probe.bytesPerSector, kUnsetBytesPerSector);
  EXPECT_EQ(probe.firstPartitionStart, kUnsetStart);
  EXPECT_EQ(probe.firstPartitionLength, kUnsetLength);
  EXPECT_TRUE(probe.trace.empty());
}

// ---------------------------------------------------------------------------------------
// FirstPartitionOfSector0: how a disk without the platform's layout query answers.

constexpr std::uint64_t kDiskBytes = 16ull << 20;  // 32,768 sectors

// The fields of a partition table entry that these tests set, with start and length in sectors.
// The entry's cylinder, head and sector bytes are left at zero.
struct PartitionEntry {
  std::uint8_t status = 0x00;
  std::uint8_t type = 0x00;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// Builds sector 0 of a partitioned disk. The table starts at 0x1BE, which is 446, and its four
// entries of 16 bytes end at 510, just where the signature begins. Entries left out of the braces
// are all zero, which makes them empty.
Sector MasterBootRecord(const std::array<PartitionEntry, 4>& entries, bool signature = true) {
  Sector sector{};
  sector[0] = 0xFA;  // boot code starting with cli, as a partitioning tool leaves it
  sector[1] = 0x33;
  sector[2] = 0xC0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entry 1 starts at 0x1CE. Within an entry the status is at 0, the type at 4, the start at 8
    // and the length at 12.
    const std::size_t at = 0x1BE + 16 * i;
    sector[at] = entries[i].status;
    sector[at + 4] = entries[i].type;
    Put32(sector, at + 8, entries[i].start);
    Put32(sector, at + 12, entries[i].length);
  }
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

Sector FloppyBootSector() {
  const auto sector = BuildFloppyBootSector(FloppyType::Size1440K, "FLPPY0", FloppyBootProgram());
  Sector copy;
  std::copy(sector.begin(), sector.end(), copy.begin());
  return copy;
}

// A valid FAT boot sector whose bytes at 0x1BE also make a believable entry 0: status 0, type 6,
// and sectors 2,048 to 3,047, well inside the disk. The table alone could not rule it out, so the
// boot sector's own fields have to decide.
Sector FatBootSectorWithTableLikeCode() {
  Sector sector = BootSectorWith({.sectorsPerCluster = 4, .rootEntries = 512, .fatSize16 = 32,
                                  .totalSectors32 = 32768});
  sector[0x1BE + 4] = 0x06;
  Put32(sector, 0x1BE + 8, 2048);
  Put32(sector, 0x1BE + 12, 1000);
  return sector;
}

struct Sector0Case {
  const char* name;
  Sector sector0;
  // In bytes, unlike the entries, which count sectors.
  PartitionExtent expected;
};

// The answer whenever sector 0 gives no usable entry 0: one extent from the start to the end of
// the disk.
constexpr PartitionExtent kWholeDisk{0, kDiskBytes};

// The disk has 32,768 sectors, so an entry of 30,720 from 2,048 ends exactly at its end and is
// accepted, while 30,721 is one too many. Only entry 0 is reported: when it is empty, a good entry
// 1 does not take its place. Yet a bad status byte in entry 1 is enough to reject the whole table.
const Sector0Case kSector0Cases[] = {
    {"Entry0", MasterBootRecord({{{0x80, 0x0C, 2048, 10000}, {0x00, 0x83, 12048, 2000}}}),
     {2048ull * 512, 10000ull * 512}},
    {"Entry0EndsAtTheDiskEnd", MasterBootRecord({{{0x00, 0x06, 2048, 30720}}}),
     {2048ull * 512, 30720ull * 512}},
    {"Entry0RunsPastTheDisk", MasterBootRecord({{{0x80, 0x06, 2048, 30721}}}), kWholeDisk},
    {"Entry0Empty", MasterBootRecord({{{}, {0x00, 0x06, 2048, 1000}}}), kWholeDisk},
    {"BadStatusByte", MasterBootRecord({{{0x80, 0x06, 2048, 1000}, {0x01, 0x06, 4096, 1000}}}), kWholeDisk},
    {"NoSignature", MasterBootRecord({{{0x80, 0x06, 2048, 1000}}}, false), kWholeDisk},
    // A disk laid out as floppy blocks begins with a floppy's boot sector.
    {"FloppyBootSector", FloppyBootSector(), kWholeDisk},
    // Boot code may hold anything, including bytes that would pass for a partition entry.
    {"FatBootSectorWithTableLikeCode", FatBootSectorWithTableLikeCode(), kWholeDisk},
    {"ZeroSector", Sector{}, kWholeDisk},
};

class FirstPartitionTest : public ::testing::TestWithParam<Sector0Case> {};

TEST_P(FirstPartitionTest, Entry0OrTheWholeDisk) {
  const Sector0Case& c = GetParam();
  const PartitionExtent extent = FirstPartitionOfSector0(c.sector0, kDiskBytes);
  EXPECT_EQ(extent.startingOffset, c.expected.startingOffset);
  EXPECT_EQ(extent.partitionLength, c.expected.partitionLength);
}

INSTANTIATE_TEST_SUITE_P(Sector0, FirstPartitionTest, ::testing::ValuesIn(kSector0Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// An image file posing as a USB disk.

TEST(ImageProbeTest, ImageIsAUsbDisk) {
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  // 1,474,560 bytes are 2,880 sectors of 512, the size of a 1.44 MB floppy.
  ASSERT_EQ(CreateSparseImage(image, 1474560), 0);
  const SectorDeviceRegistration registered = RegisterImageDevice("physicaldrive4", image);
  SectorDevice device = OpenSectorDevice("physicaldrive4");
  ASSERT_TRUE(device);
  StorageDescriptor descriptor;
  EXPECT_TRUE(QueryStorageDescriptor(device, descriptor));
  EXPECT_EQ(descriptor.busType, 7u);
  // The wording of the names is left open; they only have to be there.
  EXPECT_FALSE(descriptor.vendorId.empty());
  EXPECT_FALSE(descriptor.productId.empty());
  static_cast<void>(CloseSectorDevice(device));
}

TEST(ImageProbeTest, FloppyImageIsOneWholeDiskPartition) {
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("floppy.img").string();
  ASSERT_EQ(CreateSparseImage(image, 1474560), 0);
  {
    // The block ends this device's life before the image is opened again by name, so the probe
    // works from what was written to the file.
    SectorDevice device(OpenImageBackend(image), image);
    ASSERT_TRUE(device);
    ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "FLPPY0", FixedClock({})), 1);
  }
  const SectorDeviceRegistration registered = RegisterImageDevice("physicaldrive5", image);
  const CapacityProbe probe = Probe("physicaldrive5");
  EXPECT_EQ(probe.result, 2880u);
  EXPECT_EQ(probe.bytesPerSector, 512u);
  // Sector 0 is a floppy boot sector and not a partition table, so the whole image counts as one
  // partition from sector 0. Its 2,880 sectors are b40 in the trace.
  EXPECT_EQ(probe.firstPartitionStart, 0u);
  EXPECT_EQ(probe.firstPartitionLength, 2880u);
  EXPECT_EQ(probe.trace, std::vector<std::string>{" StartingOffset:0,PartitionLength:b40"});
}

// A partitioned 8 MiB image, its table made by sfdisk, by mtools' mpartition or by hand.
enum class TableMaker { Sfdisk, Mpartition, ByHand };

class PartitionedImageTest : public ::testing::TestWithParam<TableMaker> {};

// A fatal assertion returns only from this helper, not from the test that called it, so the caller
// has to look at HasFatalFailure afterwards.
void RunOrFail(const std::vector<std::string>& argv) {
  const testing::CommandOutput made = testing::RunCommand(argv);
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

TEST_P(PartitionedImageTest, FirstPartitionComesFromTheTable) {
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("disk.img").string();
  // 8 MiB are 16,384 sectors, so a partition of 8,192 from sector 2,048 ends at 10,240 with room
  // to spare. The three makers are told to lay out that same partition, which lets one set of
  // checks serve them all.
  ASSERT_EQ(CreateSparseImage(image, 8u << 20), 0);
  switch (GetParam()) {
    case TableMaker::Sfdisk: {
      QUORVEX_REQUIRE_TOOL("sfdisk");
      const std::string script = scratch.File("table").string();
      const std::string text = "label: dos\nstart=2048, size=8192, type=6\n";
      testing::WriteWholeFile(script, std::vector<std::uint8_t>(text.begin(), text.end()));
      // The shell is here for the input redirection, which RunCommand does not offer. The paths go
      // in as $0 and $1 instead of being pasted into the script, so characters special to the
      // shell do no harm in them.
      RunOrFail({"sh", "-c", "sfdisk --no-reread --no-tell-kernel \"$0\" < \"$1\"", image, script});
      break;
    }
    case TableMaker::Mpartition: {
      QUORVEX_REQUIRE_TOOL("mpartition");
      const std::string config = scratch.File("mtoolsrc").string();
      // Gives mtools a drive letter that stands for the first partition of the image.
      const std::string text = "drive z: file=\"" + image + "\" partition=1\n";
      testing::WriteWholeFile(config, std::vector<std::uint8_t>(text.begin(), text.end()));
      // Running through env sets the variables for this one command, which points mtools at the
      // configuration written above.
      const std::vector<std::string> env{"env", "MTOOLSRC=" + config, "MTOOLS_SKIP_CHECK=1", "mpartition"};
      // The order counts: -I sets up the partition table, and only then can -c create a partition
      // in it, with its start after -b and its length after -l, both in sectors.
      const std::vector<std::vector<std::string>> steps{{"-I", "z:"},
                                                        {"-c", "-b", "2048", "-l", "8192", "z:"}};
      for (const std::vector<std::string>& arguments : steps) {
        // A fresh copy for each step, so the arguments of the first do not stay on the command
        // line of the second.
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunOrFail(argv);
      }
      break;
    }
    case TableMaker::ByHand: {
      SectorDevice device(OpenImageBackend(image), image);
      ASSERT_TRUE(device);
      // Needs no outside tool, so this variant runs where the other two are skipped.
      ASSERT_EQ(WriteSectors(device, 1, 0, MasterBootRecord({{{0x80, 0x06, 2048, 8192}}})), SectorResult::Ok);
      break;
    }
  }
  // Stops when a command in RunOrFail failed; otherwise the checks below would add failures that
  // only follow from the missing table.
  if (HasFatalFailure()) return;

  const SectorDeviceRegistration registered = RegisterImageDevice("physicaldrive6", image);
  const CapacityProbe probe = Probe("physicaldrive6");
  EXPECT_EQ(probe.result, 16384u);
  EXPECT_EQ(probe.bytesPerSector, 512u);
  // Taken from the table the maker wrote: a probe that fell back to the whole disk would give 0
  // and 16,384 here.
  EXPECT_EQ(probe.firstPartitionStart, 2048u);
  EXPECT_EQ(probe.firstPartitionLength, 8192u);
  EXPECT_EQ(probe.trace, std::vector<std::string>{" StartingOffset:800,PartitionLength:2000"});
}

INSTANTIATE_TEST_SUITE_P(Makers, PartitionedImageTest,
                         ::testing::Values(TableMaker::Sfdisk, TableMaker::Mpartition, TableMaker::ByHand),
                         [](const auto& info) {
                           switch (info.param) {
                             case TableMaker::Sfdisk: return std::string("Sfdisk");
                             case TableMaker::Mpartition: return std::string("Mpartition");
                             // Leaves the switch for the return below, so the function returns a
                             // name on every path.
                             case TableMaker::ByHand: break;
                           }
                           return std::string("ByHand");
                         });

}  // namespace
}  // namespace quorvex
