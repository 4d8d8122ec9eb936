// The boot code booted for real: floppies, FAT16 partitions behind our master boot
// record and FAT16 sticks, in qemu-system-i386 without a display. A stand-in IO.SYS
// (test_io_sys.asm) checks the hand-over against values this file computes from the
// image and reports PASS or what differs on the debug console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "disk/bytes.h"
#include "disk/sector_device.h"
#include "fat12/boot_programs.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"
#include "fat16/fat16_formatter.h"
#include "fat16/fat16_layout.h"
#include "fat16/master_boot_record.h"
#include "fat16/usb_format_page_view.h"
#include "platform/image/image_backend.h"
#include "tests/boot/boot_harness.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Attachment;
using testing::BiosGeometry;
using testing::BootImage;
using testing::BootResult;
using testing::Machine;
using testing::ReadImageSector;
using testing::RunCommand;
using testing::ScratchDirectory;
using testing::WriteImageBytes;
namespace fs = std::filesystem;

// Directory with the assembled test_io_sys_6x.bin, test_io_sys_7x.bin and boot_probe.bin, set by
// the build.
const fs::path kBinaries = QUORVEX_BOOT_TEST_BINARIES;
const LocalTime kNoon{2024, 5, 6, 12, 0, 0};

// Messages of the loaders and the master boot record.
constexpr const char* kInvalidSystemDisk = "Invalid system disk";
constexpr const char* kDiskIoError = "Disk I/O error";
constexpr const char* kReplaceTheDisk = "Replace the disk, and then press any key";
constexpr const char* kNonSystemDisk = "Non-System disk or disk error";
constexpr const char* kReplaceAndPress = "Replace and press any key when ready";
constexpr const char* kInvalidPartitionTable = "Invalid partition table";
constexpr const char* kErrorLoading = "Error loading operating system";
constexpr const char* kMissingOperatingSystem = "Missing operating system";

// The expectation block of the stand-in IO.SYS, at file offset 100h.
constexpr std::size_t kExpectationOffset = 0x100;
// The jump, the BPB and the extended fields of a FAT12 or FAT16 boot sector, 00h to 3Dh; the
// loader's code begins right after them.
constexpr std::size_t kExpectedBootSectorBytes = 0x3E;

constexpr std::uint32_t kDiskSectors = 65536;  // 32 MiB sticks and disks
constexpr std::size_t kRootEntrySize = 32;

#define QUORVEX_REQUIRE_BOOT_TOOLS()      \
  do {                                    \
    QUORVEX_REQUIRE_TOOL(testing::kQemu); \
    QUORVEX_REQUIRE_TOOL("mcopy");        \
    QUORVEX_REQUIRE_TOOL("mattrib");      \
  } while (0)

std::vector<std::uint8_t> TestIoSys(DosVersion dosVersion) {
  return testing::ReadWholeFile(
      kBinaries / (dosVersion == DosVersion::Dos71 ? "test_io_sys_7x.bin" : "test_io_sys_6x.bin"));
}

// Byte i is seed + 7 * i modulo 256, so Filler(3, 1) gives 1, 8, 15. Different seeds keep the
// contents of the copied files apart.
std::vector<std::uint8_t> Filler(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Takes four bits at a time from the top digit down: Hex(0x7BE, 4) shifts by 12, 8, 4 and 0 and
// gives 07BE. Bits above the requested digits are dropped.
std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    text += kDigits[(value >> shift) & 0xF];
  return text;
}

// The INT 1Eh vector the BIOS sets up, read once by booting the probe as a floppy.
std::optional<std::uint32_t> BiosDisketteVector() {
  static std::once_flag once;
  static std::optional<std::uint32_t> vector;
  // The probe is booted once per process, however many tests ask. A failed probe leaves the vector
  // empty for the rest of the process, and WriteExpectation then fails in each test that gets that
  // far.
  std::call_once(once, [] {
    ScratchDirectory scratch;
    const fs::path image = scratch.File("probe.img");
    std::vector<std::uint8_t> bytes(2880 * 512, 0);
    const auto probe = testing::ReadWholeFile(kBinaries / "boot_probe.bin");
    std::copy(probe.begin(), probe.end(), bytes.begin());
    testing::WriteWholeFile(image, bytes);
    const BootResult run = BootImage(image, Machine{Attachment::Floppy, {}}, scratch.Path());
    const auto at = run.debugConsole.find("VECTOR ");
    if (at == std::string::npos || run.debugConsole.size() < at + 16) return;
    const std::string text = run.debugConsole.substr(at + 7, 9);  // ssss:oooo
    // Segment in the high half, offset in the low half: F000:EFC7 becomes F000EFC7h.
    // WriteExpectation takes it apart again the same way.
    vector = static_cast<std::uint32_t>(std::stoul(text.substr(0, 4), nullptr, 16) << 16 |
                                        std::stoul(text.substr(5, 4), nullptr, 16));
  });
  return vector;
}

// A FAT volume on an image, seen through its boot sector.
struct Volume {
  fs::path image;
  // Sector of the image that holds the boot sector: 0 for a floppy or a disk without a master boot
  // record. The sector numbers computed below include it.
  std::uint32_t firstSector = 0;
  // A copy taken when the Volume is made; later writes to the image do not change it.
  std::vector<std::uint8_t> bootSector;

  std::uint32_t SectorsPerCluster() const { return bootSector[0x0D]; }
  // Reserved sectors, then the FATs: a 1.44 MB floppy has 0 + 1 + 2 * 9 = 19.
  std::uint32_t RootSector() const {
    return firstSector + GetLe16(bootSector, 0x0E) + bootSector[0x10] * GetLe16(bootSector, 0x16);
  }
  // The root directory is rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or
  // 14 sectors, so a 1.44 MB floppy's data starts at 19 + 14 = 33.
  std::uint32_t DataStart() const {
    return RootSector() + (GetLe16(bootSector, 0x11) * kRootEntrySize + 511) / 512;
  }
  // Data clusters are numbered from 2, so cluster must be at least 2; cluster 2 of a 1.44 MB
  // floppy is at 33 * 512 = 16896.
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return (static_cast<std::uint64_t>(DataStart()) + (cluster - 2) * SectorsPerCluster()) * 512;
  }
  // The mtools form for a file system inside an image, with the offset in bytes: first sector 63
  // gives @@32256.
  std::string MtoolsImage() const {
    return image.string() + "@@" + std::to_string(static_cast<std::uint64_t>(firstSector) * 512);
  }
};

// Files by DOS name, with their contents, in the order they are copied.
using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

struct DirectoryEntry {
  std::size_t index = 0;
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
};

// Looks at the 16 entries of the first root sector and no further, the reach the loaders have too.
// The name is the 11-byte form stored on disk, padded with blanks and without a dot, as in "IO
// SYS"; a name of another length never matches.
std::optional<DirectoryEntry> FindInFirstRootSector(const Volume& volume, std::string_view name) {
  const auto root = ReadImageSector(volume.image, volume.RootSector());
  for (std::size_t index = 0; index < 16; ++index) {
    const std::size_t at = index * kRootEntrySize;
    if (std::string_view(reinterpret_cast<const char*>(&root[at]), 11) == name) {
      // index counts all slots before the match, including those of a label, deleted or long-name
      // entries.
      return DirectoryEntry{index, GetLe16(root, at + 26), GetLe32(root, at + 28)};
    }
  }
  return std::nullopt;
}

// Copies files onto the volume in order with mtools; IO.SYS and MSDOS.SYS get the
// read-only, hidden and system attributes DOS gives them.
void CopyWithMtools(const Volume& volume, const Files& files, const fs::path& scratch) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  // The copy order decides the directory slots and, on an empty volume, the clusters, which
  // several tests depend on.
  for (const auto& [name, content] : files) {
    const fs::path source = scratch / ("source-" + name);
    testing::WriteWholeFile(source, content);
    const auto copy =
        RunCommand({"mcopy", "-i", volume.MtoolsImage(), source.string(), "::" + name});
    // An ASSERT in a helper returns from the helper alone, so the tests check HasFatalFailure()
    // before they boot the image.
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    if (name == "IO.SYS" || name == "MSDOS.SYS") {
      const auto attrib =
          RunCommand({"mattrib", "-i", volume.MtoolsImage(), "+r", "+h", "+s", "::" + name});
      ASSERT_EQ(attrib.exitCode, 0) << attrib.output;
    }
  }
}

// IO.SYS goes first, so on a fresh volume it takes the first free slot of the root directory.
void CopySystemFiles(const Volume& volume, DosVersion dosVersion, const fs::path& scratch) {
  CopyWithMtools(volume,
                 {{"IO.SYS", TestIoSys(dosVersion)},
                  {"MSDOS.SYS", Filler(700, 1)},
                  {"COMMAND.COM", Filler(3000, 2)}},
                 scratch);
}

// Fills the expectation block of the IO.SYS copied onto the volume, in place.
void WriteExpectation(const Volume& volume, std::uint8_t drive, bool hardDisk) {
  const auto io = FindInFirstRootSector(volume, "IO      SYS");
  const auto msdos = FindInFirstRootSector(volume, "MSDOS   SYS");
  // Checked before io and msdos are dereferenced below. Files pushed into a later root sector fail
  // here as well.
  ASSERT_TRUE(io && msdos) << "the system files are not in the first root sector";
  const auto vector = BiosDisketteVector();
  ASSERT_TRUE(vector) << "the boot probe did not report the BIOS's INT 1Eh vector";

  // 14h bytes of single values, then the 3Eh boot sector bytes: 52h in all.
  std::vector<std::uint8_t> block(0x14 + kExpectedBootSectorBytes);
  PutText(block, 0, "QVXP");
  block[4] = drive;
  block[5] = hardDisk ? 1 : 0;  // a hard disk's geometry comes from the BIOS
  PutLe32(block, 6, volume.DataStart());
  PutLe16(block, 10, io->cluster);
  PutLe16(block, 12, msdos->cluster);
  PutLe16(block, 14, static_cast<std::uint16_t>(io->size));
  // Offset first, then segment, the order in which a real-mode vector lies in memory: C7 EF 00 F0
  // for F000:EFC7.
  PutLe16(block, 16, static_cast<std::uint16_t>(*vector));
  PutLe16(block, 18, static_cast<std::uint16_t>(*vector >> 16));
  // The boot sector as the system must find it: the BIOS's drive, and the 16-bit sector
  // count also in the 32-bit field.
  std::copy_n(volume.bootSector.begin(), kExpectedBootSectorBytes, block.begin() + 0x14);
  block[0x14 + 0x24] = drive;
  const std::uint16_t total16 = GetLe16(volume.bootSector, 0x13);
  // When the 16-bit count is 0, the 32-bit field already holds the real one and stays as it is.
  if (total16 != 0) PutLe16(block, 0x14 + 0x20, total16);

  // The block starts 100h bytes into the file and is 52h long, so it stays inside the first sector
  // of IO.SYS, whose first cluster begins on a sector boundary.
  const std::uint64_t at = volume.ClusterOffset(io->cluster) + kExpectationOffset;
  // The test IO.SYS must already have a Q at this offset. Finding it shows that the cluster
  // arithmetic leads into the file before anything is overwritten.
  ASSERT_EQ(ReadImageSector(volume.image, at / 512)[at % 512], 'Q')
      << "IO.SYS is not where its entry says";
  WriteImageBytes(volume.image, at, block);
}

Volume WriteFloppyImage(const fs::path& image, FloppyType format, std::string_view label,
                        BootProgram program) {
  const FloppyGeometry& geometry = GeometryOf(format);
  // EXPECT rather than ASSERT, because ASSERT works only in functions that return void and this
  // one returns the Volume.
  EXPECT_EQ(
      CreateSparseImage(image.string(), static_cast<std::uint64_t>(geometry.totalSectors) * 512),
      0);
  SectorDevice device(OpenImageBackend(image.string()), image.string());
  EXPECT_EQ(WriteFloppyWithBootProgram(device, 0, format, label, program, FixedClock(kNoon)), 1);
  // Closed before the boot sector is read back from the same file, so that the copy in the Volume
  // is the finished one.
  EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  return Volume{image, 0, ReadImageSector(image, 0)};
}

constexpr std::string_view kGeometryLine = "BIOS geometry heads/sectors ";

// The hand-over passed: the stand-in's only other line is the hard-disk geometry.
void ExpectPass(const BootResult& run) {
  std::string verdict = run.debugConsole;
  // If the geometry line has no end, find gives npos, npos + 1 is 0, nothing is cut and the
  // comparison fails.
  if (verdict.starts_with(kGeometryLine)) verdict.erase(0, verdict.find('\n') + 1);
  EXPECT_EQ(verdict, "PASS\r\n") << run.Describe();
  EXPECT_LT(run.seconds, 5.0) << "the boot took too long";
}

// The geometry INT 13h AH=08h reported to the stand-in IO.SYS, as {heads, sectors}.
std::optional<std::pair<unsigned, unsigned>> ReportedGeometry(const BootResult& run) {
  if (!run.debugConsole.starts_with(kGeometryLine)) return std::nullopt;
  // Hexadecimal with four digits each: 0010/003F gives 16 heads and 63 sectors.
  const std::string text = run.debugConsole.substr(kGeometryLine.size(), 9);  // hhhh/ssss
  return std::pair{static_cast<unsigned>(std::stoul(text.substr(0, 4), nullptr, 16)),
                   static_cast<unsigned>(std::stoul(text.substr(5, 4), nullptr, 16))};
}

void ExpectScreen(const BootResult& run, std::initializer_list<const char*> lines) {
  for (const char* line : lines)
    EXPECT_NE(run.screen.find(line), std::string::npos) << line << "\n" << run.Describe();
}

std::string FormatName(FloppyType format) { return std::string(GeometryOf(format).name); }

// ---- floppies -----------------------------------------------------------------------

TEST(PlainFloppyBoot, EachFormatShowsTheNotASystemDiskMessage) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  for (FloppyType format :
       {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K}) {
    SCOPED_TRACE(FormatName(format));
    ScratchDirectory scratch;
    const Volume volume =
        WriteFloppyImage(scratch.File("floppy.img"), format, "FLPPY1", BootProgramA());
    // The run stops at the last line of the message, so the lines above it are on the screen by
    // then.
    const BootResult run = BootImage(volume.image, Machine{}, scratch.Path(), kReplaceTheDisk);
    ExpectScreen(run, {kInvalidSystemDisk, kReplaceTheDisk});
  }
}

TEST(PlainFloppyBoot, TheSixStyleLoaderShowsItsOwnMessage) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  ScratchDirectory scratch;
  const Volume volume =
      WriteFloppyImage(scratch.File("floppy.img"), FloppyType::Size1440K, "", BootProgramB());
  const BootResult run = BootImage(volume.image, Machine{}, scratch.Path(), kReplaceAndPress);
  ExpectScreen(run, {kNonSystemDisk, kReplaceAndPress});
}

struct FloppyCase {
  FloppyType format;
  DosVersion dosVersion;
  const char* label;
};

// googletest finds PrintTo by the type's namespace and uses it to print the parameter in failure
// messages.
void PrintTo(const FloppyCase& c, std::ostream* out) {
  *out << GeometryOf(c.format).name << (c.dosVersion == DosVersion::Dos71 ? " DOS 7.1" : " DOS 6.22")
       << " label \"" << c.label << "\"";
}

// Inside quorvex, testing:: means quorvex::testing with the harness; googletest has to be written
// ::testing. The plain tests below share this suite name without clashing, because the
// parameterised suite is registered as Formats/BootableFloppyBoot.
class BootableFloppyBoot : public ::testing::TestWithParam<FloppyCase> {};

// The boot program the bootable-floppy writer picks for the format and version.
TEST_P(BootableFloppyBoot, HandsOverToIoSys) {
  QUORVEX_REQUIRE_BOOT_TOOLS();
  const FloppyCase& c = GetParam();
  ScratchDirectory scratch;
  const Volume volume = WriteFloppyImage(scratch.File("floppy.img"), c.format, c.label,
                                         BootProgramFor(c.format, c.dosVersion));
  CopySystemFiles(volume, c.dosVersion, scratch.Path());
  const auto io = FindInFirstRootSector(volume, "IO      SYS");
  ASSERT_TRUE(io);
  EXPECT_EQ(io->index, *c.label ? 1u : 0u) << "the label entry comes first";
  // 00h is the BIOS's number for the first floppy drive; false, as no geometry from the BIOS is
  // expected here.
  WriteExpectation(volume, 0x00, false);
  if (HasFatalFailure()) return;
  ExpectPass(BootImage(volume.image, Machine{}, scratch.Path()));
}

std::vector<FloppyCase> FloppyCases() {
  std::vector<FloppyCase> cases;
  for (FloppyType format :
       {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K}) {
    for (DosVersion dosVersion : {DosVersion::Dos622, DosVersion::Dos71}) {
      for (const char* label : {"", "FLPPY3"}) cases.push_back({format, dosVersion, label});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, BootableFloppyBoot, ::testing::ValuesIn(FloppyCases()),
                         [](const ::testing::TestParamInfo<FloppyCase>& info) {
                           std::string name =
                               FormatName(info.param.format) +
                               (info.param.dosVersion == DosVersion::Dos71 ? "_Dos71" : "_Dos622") +
                               (*info.param.label ? "_Label" : "_NoLabel");
                           // googletest accepts letters, digits and underscores in a test name, so
                           // a dot in the format's name has to go.
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

// The loaders take the entries from wherever they are in the first root sector, here
// behind another file with MSDOS.SYS ahead of IO.SYS, so IO.SYS is not at cluster 2.
TEST(BootableFloppyBoot, SystemFilesBehindOtherFilesInAnyOrder) {
  QUORVEX_REQUIRE_BOOT_TOOLS();
  struct Case {
    const char* name;
    DosVersion dosVersion;
    BootProgram program;
  };
  for (const Case& c :
       {Case{"A with 7.x", DosVersion::Dos71, BootProgramA()}, Case{"A with 6.x", DosVersion::Dos622, BootProgramA()},
        Case{"B with 6.x", DosVersion::Dos622, BootProgramB()}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const Volume volume =
        WriteFloppyImage(scratch.File("floppy.img"), FloppyType::Size1440K, "DATA", c.program);
    CopyWithMtools(volume,
                   {{"README.TXT", Filler(1500, 3)},
                    {"MSDOS.SYS", Filler(700, 1)},
                    {"IO.SYS", TestIoSys(c.dosVersion)}},
                   scratch.Path());
    const auto io = FindInFirstRootSector(volume, "IO      SYS");
    ASSERT_TRUE(io);
    // Label in slot 0, README.TXT in 1, MSDOS.SYS in 2, IO.SYS in 3.
    EXPECT_EQ(io->index, 3u);
    // With 512-byte clusters, README.TXT takes three from cluster 2 on and MSDOS.SYS two, so
    // IO.SYS would start at 7.
    EXPECT_NE(io->cluster, 2u);
    WriteExpectation(volume, 0x00, false);
    if (HasFatalFailure()) return;
    ExpectPass(BootImage(volume.image, Machine{}, scratch.Path()));
  }
}

// The whole product path: the bootable-floppy writer with its own system-file copy.
TEST(BootableFloppyBoot, WrittenByTheBootableFloppyWriter) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  for (const FloppyCase& c : {FloppyCase{FloppyType::Size1440K, DosVersion::Dos622, "FLPPY0"},
                              FloppyCase{FloppyType::Size720K, DosVersion::Dos71, "FLPPY1"}}) {
    SCOPED_TRACE(FormatName(c.format));
    ScratchDirectory scratch;
    const fs::path folder = scratch.File("SysFile");
    fs::create_directory(folder);
    const std::string prefix = c.dosVersion == DosVersion::Dos71 ? "OS7" : "OS6";
    testing::WriteWholeFile(folder / (prefix + "A"), TestIoSys(c.dosVersion));
    testing::WriteWholeFile(folder / (prefix + "B"), Filler(700, 1));
    testing::WriteWholeFile(folder / (prefix + "C"), Filler(3000, 2));
    SetSystemFileFolder(folder);

    const fs::path image = scratch.File("floppy.img");
    ASSERT_EQ(
        CreateSparseImage(image.string(),
                          static_cast<std::uint64_t>(GeometryOf(c.format).totalSectors) * 512),
        0);
    SectorDevice device(OpenImageBackend(image.string()), image.string());
    EXPECT_TRUE(WriteBootableFloppy(device, 0, {.format = c.format, .dosVersion = c.dosVersion, .label = c.label}, FixedClock(kNoon)));
    EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
    SetSystemFileFolder({});

    const Volume volume{image, 0, ReadImageSector(image, 0)};
    WriteExpectation(volume, 0x00, false);
    if (HasFatalFailure()) return;
    ExpectPass(BootImage(volume.image, Machine{}, scratch.Path()));
  }
}

// What the loaders say when they cannot start a system.
TEST(FloppyBootFailure, ReportsMissingOrUnreadableSystemFiles) {
  QUORVEX_REQUIRE_BOOT_TOOLS();
  const Files io7 = {{"IO.SYS", TestIoSys(DosVersion::Dos71)}};
  const Files io6 = {{"IO.SYS", TestIoSys(DosVersion::Dos622)}};
  const Files system7 = {{"IO.SYS", TestIoSys(DosVersion::Dos71)}, {"MSDOS.SYS", Filler(700, 1)}};
  const Files system6 = {{"IO.SYS", TestIoSys(DosVersion::Dos622)}, {"MSDOS.SYS", Filler(700, 1)}};
  // An empty file owns no cluster: its entry holds cluster 0 and size 0.
  const Files emptyIo = {{"IO.SYS", {}}, {"MSDOS.SYS", Filler(700, 1)}};
  Files pushedOut;  // sixteen files fill the first root sector
  // The floppy has no label, so these take slots 0 to 15, and IO.SYS and MSDOS.SYS land in slots
  // 16 and 17, in the second root sector.
  for (int i = 0; i < 16; ++i)
    pushedOut.push_back({"FILE" + std::to_string(i) + ".TXT", Filler(10, 4)});
  pushedOut.insert(pushedOut.end(), system7.begin(), system7.end());
  const std::vector<const char*> messageA = {kInvalidSystemDisk, kReplaceTheDisk};
  const std::vector<const char*> ioErrorA = {kDiskIoError, kReplaceTheDisk};
  // Program B shows the same text for missing files and for a failed read; program A tells them
  // apart.
  const std::vector<const char*> messageB = {kNonSystemDisk, kReplaceAndPress};

  struct Case {
    const char* name;
    char program;
    // A reference, so the lists above must outlive the cases.
    const Files& files;
    bool pastTheMedium;  // IO.SYS's entry points past the end of the floppy
    const std::vector<const char*>& lines;
  };
  const Case cases[] = {
      {"A without MSDOS.SYS", 'A', io7, false, messageA},
      {"B without MSDOS.SYS", 'B', io6, false, messageB},
      {"A with an empty IO.SYS", 'A', emptyIo, false, messageA},
      {"B with an empty IO.SYS", 'B', emptyIo, false, messageB},
      {"A with the files past the first root sector", 'A', pushedOut, false, messageA},
      {"A with IO.SYS past the medium", 'A', system7, true, ioErrorA},
      {"B with IO.SYS past the medium", 'B', system6, true, messageB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const Volume volume = WriteFloppyImage(scratch.File("floppy.img"), FloppyType::Size1440K, "",
                                           c.program == 'A' ? BootProgramA() : BootProgramB());
    CopyWithMtools(volume, c.files, scratch.Path());
    if (HasFatalFailure()) return;
    if (c.pastTheMedium) {
      // Changes just the start cluster in the directory entry, at byte 26, so the loader finds the
      // file and then fails to read it. With IO.SYS in slot 0 that is byte 19 * 512 + 26 = 9754.
      const auto io = FindInFirstRootSector(volume, "IO      SYS");
      ASSERT_TRUE(io);
      std::vector<std::uint8_t> cluster(2);
      PutLe16(cluster, 0, 4000);  // sector 4031 of a 2880-sector floppy
      WriteImageBytes(volume.image,
                      static_cast<std::uint64_t>(volume.RootSector()) * 512 + io->index * 32 + 26,
                      cluster);
    }
    const BootResult run = BootImage(volume.image, Machine{}, scratch.Path(), c.lines.back());
    for (const char* line : c.lines)
      EXPECT_NE(run.screen.find(line), std::string::npos) << line << "\n" << run.Describe();
  }
}

// ---- hard disks and sticks ----------------------------------------------------------

struct DiskLayout {
  std::uint32_t partitionStart = 63;  // 0: no master boot record, the volume at sector 0
  // Written to the BPB and to the end of the partition entry, and the number that HeadsFor divides
  // by.
  std::uint16_t sectorsPerTrack = 63;
  const char* label = "";
};

// 65536 sectors are 64 units of 1024; 64 / 63 gives 1 head, 64 / 32 gives 2. More than 64 sectors
// per track would give 0.
std::uint16_t HeadsFor(std::uint16_t sectorsPerTrack) {
  return static_cast<std::uint16_t>((kDiskSectors / 1024 / sectorsPerTrack) & 0xFF);
}

// A 32 MiB disk holding one FAT16 volume with the writers' BPB choices (drive byte 0,
// hidden sectors = the volume's start, sectors per track = the MBR size, heads from the
// disk size), `loader` at 0x3E, and, when the volume does not start at 0, our master
// boot record with one active type-06h entry.
Volume WriteDiskImage(const fs::path& image, const DiskLayout& layout, BootProgram loader) {
  EXPECT_EQ(CreateSparseImage(image.string(), static_cast<std::uint64_t>(kDiskSectors) * 512), 0);
  const std::uint32_t start = layout.partitionStart;
  const std::uint16_t heads = HeadsFor(layout.sectorsPerTrack);
  // 4-sector clusters, 512 root entries, one reserved sector, two FATs, media F8h.
  std::vector<std::string> mkfs = {"mkfs.fat", "-F", "16", "-s", "4", "-r", "512", "-R", "1"};
  mkfs.insert(mkfs.end(), {"-f", "2", "-M", "0xF8", "-D", "0x00", "-h", std::to_string(start)});
  mkfs.insert(mkfs.end(),
              {"-g", std::to_string(heads) + "/" + std::to_string(layout.sectorsPerTrack)});
  if (start != 0) mkfs.insert(mkfs.end(), {"--offset", std::to_string(start)});
  if (*layout.label) mkfs.insert(mkfs.end(), {"-n", layout.label});
  // mkfs.fat counts in blocks of 1024 bytes, so the sectors are halved: (65536 - 63) / 2 = 32736,
  // leaving the odd sector out.
  mkfs.insert(mkfs.end(), {image.string(), std::to_string((kDiskSectors - start) / 2)});
  const auto made = RunCommand(mkfs);
  EXPECT_EQ(made.exitCode, 0) << made.output;

  auto boot = ReadImageSector(image, start);
  boot[0x24] = 0x00;
  // The loader replaces mkfs.fat's own boot code, while the BPB that mkfs.fat wrote in front of it
  // stays.
  std::copy(loader.begin(), loader.end(), boot.begin() + kBootProgramOffset);
  WriteImageBytes(image, static_cast<std::uint64_t>(start) * 512, boot);

  if (start != 0) {
    std::vector<std::uint8_t> mbr(512, 0);
    const MasterBootCode code = MasterBootRecordCode();
    std::copy(code.begin(), code.end(), mbr.begin());
    // Active, starting at C0 H1 S1, type 06h, ending at the last head, sector and cylinder.
    const std::uint8_t endHead = static_cast<std::uint8_t>(heads - 1);
    // The sector number is in the low six bits and the top two bits of the cylinder are above
    // them: 63 gives FFh, 32 gives E0h. With FFh in the next byte the cylinder is 1023, the
    // largest the field can hold.
    const std::uint8_t endSector = static_cast<std::uint8_t>(layout.sectorsPerTrack | 0xC0);
    // For a volume at 63, C0 H1 S1 names the right sector when the BIOS has 63 sectors per track;
    // under a 64x32 geometry it is sector 32. The 32-bit start below does not depend on the
    // geometry.
    const std::uint8_t entry[8] = {0x80, 0x01, 0x01, 0x00, 0x06, endHead, endSector, 0xFF};
    std::copy(std::begin(entry), std::end(entry), mbr.begin() + 0x1BE);
    PutLe32(mbr, 0x1BE + 8, start);
    PutLe32(mbr, 0x1BE + 12, kDiskSectors - start);
    // The signature the BIOS looks for before it starts the sector.
    mbr[0x1FE] = 0x55;
    mbr[0x1FF] = 0xAA;
    WriteImageBytes(image, 0, mbr);
  }
  return Volume{image, start, boot};
}

// The master boot record as a BIOS without INT 13h extensions sees it: its extension
// check (AH=41h) answers "absent", so it reads with CHS.
void DisableExtensionCheck(const fs::path& image) {
  auto mbr = ReadImageSector(image, 0);
  const std::uint8_t check[] = {0xBB, 0xAA, 0x55};  // mov bx, 55AAh
  // Searches the code area alone, so that bytes of the partition table cannot match.
  auto at = std::search(mbr.begin(), mbr.begin() + kMasterBootCodeSize, std::begin(check),
                        std::end(check));
  ASSERT_NE(at, mbr.begin() + kMasterBootCodeSize);
  const std::uint8_t interrupt[] = {0xCD, 0x13};
  // Continues from the match, so this is the first INT 13h after the check value is loaded, not an
  // earlier one.
  at = std::search(at, mbr.begin() + kMasterBootCodeSize, std::begin(interrupt),
                   std::end(interrupt));
  ASSERT_NE(at, mbr.begin() + kMasterBootCodeSize);
  // One byte for STC and one for NOP replace the two bytes of INT 13h, so the code behind them
  // keeps its place.
  at[0] = 0xF9;  // stc: the call failed
  at[1] = 0x90;
  WriteImageBytes(image, 0, mbr);
}

struct DiskCase {
  const char* name;
  DosVersion dosVersion;
  char program;
  Machine machine;
  DiskLayout layout;
  bool withoutExtensions;    // the master boot record reads with CHS
  bool biosGeometryDiffers;  // from the BPB's, so that CHS reads by the BPB would fail
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class DiskBoot : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskBoot, HandsOverToIoSys) {
  QUORVEX_REQUIRE_BOOT_TOOLS();
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  const DiskCase& c = GetParam();
  ScratchDirectory scratch;
  const Volume volume = WriteDiskImage(scratch.File("disk.img"), c.layout,
                                       c.program == 'A' ? BootProgramA() : BootProgramB());
  if (c.withoutExtensions) DisableExtensionCheck(volume.image);
  CopySystemFiles(volume, c.dosVersion, scratch.Path());
  // The BIOS numbers the first disk 80h, whether it is an IDE disk or a USB stick.
  WriteExpectation(volume, 0x80, true);
  if (HasFatalFailure()) return;
  const BootResult run = BootImage(volume.image, c.machine, scratch.Path());
  ExpectPass(run);
  const auto geometry = ReportedGeometry(run);
  ASSERT_TRUE(geometry) << run.Describe();
  // Heads at 1Ah and sectors per track at 18h of the boot sector, in the order ReportedGeometry
  // uses: {1, 63} for the default layout.
  const std::pair<unsigned, unsigned> written{GetLe16(volume.bootSector, 0x1A),
                                              GetLe16(volume.bootSector, 0x18)};
  // Guards the premise of the case: with equal geometries, a loader that computed its CHS reads
  // from the BPB would pass too. The flag being false demands nothing.
  if (c.biosGeometryDiffers) {
    EXPECT_NE(*geometry, written) << "the BIOS reports the geometry the volume was written with";
  }
}

// The BPB says 63 sectors x 1 head (32 x 2 for the volume at 32 or 0); SeaBIOS reports
// 16 x 63 of its own unless told a geometry, except that it takes 2 x 32 from a partition
// table whose entry ends on such a cylinder.
const Machine kIde{Attachment::IdeDisk, {}};
// 32 * 64 * 32 = 65536 sectors, exactly the disk.
const Machine kIdeZipGeometry{Attachment::IdeDisk, BiosGeometry{32, 64, 32}};
// 4 * 255 * 63 = 64260 sectors, so the last 1276 of the disk are beyond this geometry.
const Machine kIdeLargeGeometry{Attachment::IdeDisk, BiosGeometry{4, 255, 63}};
const Machine kXhciStick{Attachment::UsbXhci, {}};
const Machine kEhciStick{Attachment::UsbEhci, {}};

// {} as the layout means a volume at sector 63, 63 sectors per track and no label. Start32 is the
// one case where the geometries may agree: its partition entry makes SeaBIOS take the 2 x 32 that
// the BPB has too. NoMbr has the same BPB values but no table to take them from.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiskBoot,
    ::testing::Values(
        DiskCase{"Ide_A_Dos71", DosVersion::Dos71, 'A', kIde, {}, false, true},
        DiskCase{"Ide_A_Dos622", DosVersion::Dos622, 'A', kIde, {}, false, true},
        DiskCase{"Ide_B_Dos622", DosVersion::Dos622, 'B', kIde, {}, false, true},
        DiskCase{"Xhci_A_Dos71", DosVersion::Dos71, 'A', kXhciStick, {}, false, true},
        DiskCase{"Ehci_B_Dos622", DosVersion::Dos622, 'B', kEhciStick, {}, false, true},
        DiskCase{"Ide64x32_A_Dos71_ChsMbr", DosVersion::Dos71, 'A', kIdeZipGeometry, {}, true, true},
        DiskCase{"Ide64x32_B_Dos622_ChsMbr", DosVersion::Dos622, 'B', kIdeZipGeometry, {}, true, true},
        DiskCase{"Ide255x63_A_Dos622_ChsMbr", DosVersion::Dos622, 'A', kIdeLargeGeometry, {}, true, true},
        DiskCase{
            "Ide64x32_A_Dos71_Label", DosVersion::Dos71, 'A', kIdeZipGeometry, {63, 63, "DATA"}, false, true},
        DiskCase{"Xhci_A_Dos71_Start32", DosVersion::Dos71, 'A', kXhciStick, {32, 32, ""}, false, false},
        DiskCase{"Xhci_B_Dos622_NoMbr", DosVersion::Dos622, 'B', kXhciStick, {0, 32, ""}, false, true}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

TEST(DiskBootFailure, LoadersReportAVolumeWithoutSystemFiles) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  for (char program : {'A', 'B'}) {
    SCOPED_TRACE(program);
    ScratchDirectory scratch;
    const Volume volume = WriteDiskImage(scratch.File("disk.img"), {},
                                         program == 'A' ? BootProgramA() : BootProgramB());
    // The last line the loader prints, so that the run ends when its message is complete.
    const char* last = program == 'A' ? kReplaceTheDisk : kReplaceAndPress;
    const BootResult run = BootImage(volume.image, kXhciStick, scratch.Path(), last);
    ExpectScreen(run, {program == 'A' ? kInvalidSystemDisk : kNonSystemDisk, last});
  }
}

// The master boot record hands over the BIOS's drive and DS:SI = BP -> the active entry
// in its moved copy, wherever the entry is in the table.
TEST(MasterBootRecordBoot, PassesTheDriveAndTheActiveEntry) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  const auto probe = testing::ReadWholeFile(kBinaries / "boot_probe.bin");
  for (const Machine& machine : {kIde, kXhciStick}) {
    for (std::size_t slot : {0u, 2u, 3u}) {
      SCOPED_TRACE("entry " + std::to_string(slot + 1) +
                   (machine.attachment == Attachment::IdeDisk ? " IDE" : " USB"));
      ScratchDirectory scratch;
      const Volume volume = WriteDiskImage(scratch.File("disk.img"), {}, BootProgramA());
      // The probe takes the loader's place at the start of the volume and reports the registers
      // the master boot record hands it.
      WriteImageBytes(volume.image, static_cast<std::uint64_t>(volume.firstSector) * 512, probe);
      auto mbr = ReadImageSector(volume.image, 0);
      const std::size_t at = 0x1BE + slot * 16;
      // Moves the entry and clears its old slot, so that there is still exactly one active entry.
      if (slot != 0) {
        std::copy_n(mbr.begin() + 0x1BE, 16, mbr.begin() + at);
        std::fill_n(mbr.begin() + 0x1BE, 16, 0);
      }
      WriteImageBytes(volume.image, 0, mbr);

      const BootResult run = BootImage(volume.image, machine, scratch.Path());
      // The master boot record's moved copy is at 0600h, so the entries are expected at 07BE, 07DE
      // and 07EE for the slots 0, 2 and 3.
      const std::string entry = Hex(static_cast<unsigned>(0x0600 + at), 4);  // in the moved copy
      std::string expected = "DL=80 DS:SI=0000:" + entry + " BP=" + entry + " AT=";
      for (std::size_t i = 0; i < 16; ++i) expected += " " + Hex(mbr[at + i], 2);
      // Searched for rather than compared, as the probe also reports its VECTOR line.
      EXPECT_NE(run.debugConsole.find(expected), std::string::npos) << expected << "\n"
                                                                    << run.Describe();
    }
  }
}

TEST(MasterBootRecordFailure, ReportsWhatIsWrong) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  struct Case {
    const char* name;
    // Changes the sectors in memory; the loop below writes both back, whichever was changed.
    std::function<void(std::vector<std::uint8_t>& mbr, std::vector<std::uint8_t>& bootSector)>
        damage;
    const char* message;
  };
  // The entries begin at 1BEh and take 16 bytes each, so 1CEh is the status byte of the second.
  // The partition past the end starts at 65536 + 1000 = 66536, while the disk's last sector is
  // 65535, so its boot sector cannot be read.
  const std::vector<Case> cases = {
      {"two active entries",
       [](auto& mbr, auto&) { std::copy_n(mbr.begin() + 0x1BE, 16, mbr.begin() + 0x1CE); },
       kInvalidPartitionTable},
      {"a status byte other than 00h and 80h", [](auto& mbr, auto&) { mbr[0x1CE] = 0x01; },
       kInvalidPartitionTable},
      {"a boot sector without its signature", [](auto&, auto& boot) { boot[0x1FE] = 0; },
       kMissingOperatingSystem},
      {"a partition past the end of the disk",
       [](auto& mbr, auto&) { PutLe32(mbr, 0x1BE + 8, kDiskSectors + 1000); }, kErrorLoading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const Volume volume = WriteDiskImage(scratch.File("disk.img"), {}, BootProgramA());
    auto mbr = ReadImageSector(volume.image, 0);
    auto boot = ReadImageSector(volume.image, volume.firstSector);
    c.damage(mbr, boot);
    WriteImageBytes(volume.image, 0, mbr);
    WriteImageBytes(volume.image, static_cast<std::uint64_t>(volume.firstSector) * 512, boot);
    const BootResult run = BootImage(volume.image, kIde, scratch.Path(), c.message);
    ExpectScreen(run, {c.message});
  }
}

TEST(MasterBootRecordFailure, WithoutAnActiveEntryTheBiosTakesOver) {
  QUORVEX_REQUIRE_TOOL(testing::kQemu);
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  ScratchDirectory scratch;
  const Volume volume = WriteDiskImage(scratch.File("disk.img"), {}, BootProgramA());
  auto mbr = ReadImageSector(volume.image, 0);
  // Clears the active mark and leaves the rest of the entry as it was, so the missing mark is the
  // one thing at fault.
  mbr[0x1BE] = 0x00;
  WriteImageBytes(volume.image, 0, mbr);
  const BootResult run = BootImage(volume.image, kIde, scratch.Path(), "No bootable device");
  ExpectScreen(run, {"No bootable device"});
  // The message must come from the BIOS alone: a table without an active entry is not an invalid
  // one.
  EXPECT_EQ(run.screen.find(kInvalidPartitionTable), std::string::npos) << run.Describe();
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// The formatter reports to a page view. This one ignores the calls, so no message box can hold up
// the test.
class SilentPage : public UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view) override {}
  void ShowMessageBox(std::string_view, std::string_view, MessageIcon, MessageButtons) override {}
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

struct FormatterCase {
  const char* name;
  DosVersion dosVersion;
  BootMode bootMode;
  std::uint32_t mbrSize;
  Attachment attachment;
};

void PrintTo(const FormatterCase& c, std::ostream* out) { *out << c.name; }

class FormatterBoot : public ::testing::TestWithParam<FormatterCase> {};

// A whole stick as the USB-disk formatter writes it, system files from its own copy.
TEST_P(FormatterBoot, HandsOverToIoSys) {
  QUORVEX_REQUIRE_BOOT_TOOLS();
  const FormatterCase& c = GetParam();
  ScratchDirectory scratch;
  const fs::path folder = scratch.File("SysFile");
  fs::create_directory(folder);
  const std::string prefix = c.dosVersion == DosVersion::Dos71 ? "OS7" : "OS6";
  testing::WriteWholeFile(folder / (prefix + "A"), TestIoSys(c.dosVersion));
  testing::WriteWholeFile(folder / (prefix + "B"), Filler(700, 1));
  testing::WriteWholeFile(folder / (prefix + "C"), Filler(3000, 2));
  // Declared after scratch, so it is destroyed first and the setting is undone before the scratch
  // directory object goes away.
  const ScopedSystemFileFolder systemFileFolder(folder);

  // 131072 sectors, more than a 16-bit sector count can hold.
  constexpr std::uint32_t kSectors = 64 * 2048;  // 64 MiB
  const fs::path image = scratch.File("stick.img");
  ASSERT_EQ(CreateSparseImage(image.string(), std::uint64_t{kSectors} * 512), 0);
  UsbFormatOptions options;
  options.clusterSizeIndex = 2;
  options.label = "BOOTSTICK";
  options.dosBootable = true;
  options.dosVersion = c.dosVersion;
  options.bootMode = c.bootMode;
  options.mbrSize = c.mbrSize;
  FormatDiskRecord disk;
  disk.sectorCount = kSectors;
  SilentPage page;
  bool succeeded = false;
  FormatUsbDisk(disk, options, SectorDevice(OpenImageBackend(image.string()), image.string()), page,
                succeeded);
  ASSERT_TRUE(succeeded);

  // In Fdd mode the boot sector is expected at sector 0 whatever mbrSize says; otherwise mbrSize
  // sectors come before it, 63 or 32 here.
  const std::uint32_t start = c.bootMode == BootMode::Fdd ? 0 : c.mbrSize;
  const Volume volume{image, start, ReadImageSector(image, start)};
  // In the cases below the image is attached as a disk or stick even when formatted in Fdd mode,
  // so the expected drive is 80h throughout.
  const bool hardDisk = c.attachment != Attachment::Floppy;
  WriteExpectation(volume, hardDisk ? 0x80 : 0x00, hardDisk);
  if (HasFatalFailure()) return;
  ExpectPass(BootImage(volume.image, Machine{c.attachment, {}}, scratch.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FormatterBoot,
    ::testing::Values(FormatterCase{"Hdd63_Dos622", DosVersion::Dos622, BootMode::Hdd, 63, Attachment::IdeDisk},
                      FormatterCase{"Hdd63_Dos71", DosVersion::Dos71, BootMode::Hdd, 63, Attachment::UsbXhci},
                      FormatterCase{"Zip32_Dos71", DosVersion::Dos71, BootMode::Zip, 32, Attachment::IdeDisk},
                      FormatterCase{"Fdd_Dos622", DosVersion::Dos622, BootMode::Fdd, 32, Attachment::IdeDisk},
                      FormatterCase{"Fdd_Dos71", DosVersion::Dos71, BootMode::Fdd, 32, Attachment::UsbXhci}),
    [](const ::testing::TestParamInfo<FormatterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
