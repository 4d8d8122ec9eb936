/*
 * Writes bootable floppies and copies DOS system files onto disks held in memory, then checks the
 * result byte by byte at the sector offsets that FAT12 and FAT16 give. SystemFiles creates the
 * source folder and points the process-wide folder setting at it, so it has to be set up before
 * the write or copy that reads it. Floppy registers the memory disk and opens a device on it, with
 * read or write faults injected on request. The tests then compare disk contents, recorded writes,
 * the fault report and captured trace lines. One test uses an image file and outside tools
 * instead.
 */
#include "fat12/bootable_floppy.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "app/texts.h"
#include "disk/bytes.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/boot_programs.h"
#include "platform/image/image_backend.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryDisk;
using testing::RegisteredMemoryDevice;
using testing::RunCommand;
using testing::ScratchDirectory;

// A fixed time for the writes, so a result cannot depend on when the test runs.
const LocalTime kNoon{2024, 5, 6, 12, 0, 0};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// Offset and count are in bytes, so callers multiply sectors by 512. Nothing is checked against
// the disk's size: offset plus count must stay within it.
std::vector<std::uint8_t> Slice(const MemoryDisk& disk, std::size_t offset, std::size_t count) {
  return {disk.bytes.begin() + offset, disk.bytes.begin() + offset + count};
}

// A SysFile folder with sources of the given sizes; byte i of file f is (f * 37 + i) & 0xFF.
class SystemFiles {
 public:
  // Files are named prefix plus A, B or C, so at most three sizes may be given. Fewer sizes leave
  // the later files absent, which the refusal tests rely on: {10} creates only the A file.
  SystemFiles(const std::string& prefix, std::vector<std::size_t> sizes) {
    folder_ = scratch_.File("SysFile");
    std::filesystem::create_directory(folder_);
    const char letters[] = {'A', 'B', 'C'};
    for (std::size_t f = 0; f < sizes.size(); ++f) {
      std::vector<std::uint8_t> content(sizes[f]);
      // The factor 37 sets the files apart: file 0 starts with byte 0, file 1 with 37 and file 2
      // with 74, so content that lands in another file's clusters fails the comparison.
      for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(f * 37 + i);
      contents_.push_back(content);
      testing::WriteWholeFile(folder_ / (prefix + letters[f]), content);
    }
    SetSystemFileFolder(folder_);
  }
  // Both settings outlive this object unless cleared. The attribute reader is cleared here too,
  // although the tests install it themselves, so a test that sets one needs a SystemFiles alive
  // and no cleanup of its own. AScopedFolderPutsBackTheOneBefore asserts that the setting is empty
  // when it starts.
  ~SystemFiles() {
    SetSystemFileFolder({});
    SetSystemFileAttributeReader({});
  }
  const std::vector<std::uint8_t>& Content(std::size_t f) const { return contents_[f]; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  ScratchDirectory scratch_;
  std::filesystem::path folder_;
  std::vector<std::vector<std::uint8_t>> contents_;
};

// The disk starts as 0xEE throughout, so a byte nobody wrote can be told from a written zero.
// Member order matters: the registration needs the disk, and the device is opened by name only
// once that name is registered. Destruction runs the other way, so the device goes before its
// registration. The default of 2880 sectors is a 1.44M diskette.
struct Floppy {
  explicit Floppy(std::size_t sectors = 2880, Faults faults = {})
      : disk(std::make_shared<MemoryDisk>(sectors * 512, 0xEE)),
        registration("bootdisk", disk, faults),
        device(OpenSectorDevice("bootdisk")) {}
  std::shared_ptr<MemoryDisk> disk;
  RegisteredMemoryDevice registration;
  SectorDevice device;
};

// Each line is copied into a string, because the view is only handed over for the call. The vector
// is declared before the capture and so outlives it.
std::vector<std::string> Trace(const std::function<void()>& action) {
  std::vector<std::string> lines;
  ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
  action();
  return lines;
}

// Matches a part of a line, so the expected text may leave out whatever the trace puts before or
// after it.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Clusters are one sector here, so 1000, 513 and 512 bytes take 2, 2 and 1 clusters: 2-3, 4-5 and
// 6. The FAT bytes, directory entries and data sectors checked below all follow from that.
TEST(BootableFloppyTest, PlacesThreeFilesOnA144MFloppyFor622) {
  SystemFiles files("OS6", {1000, 513, 512});
  Floppy floppy;
  ASSERT_TRUE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon)));
  const MemoryDisk& disk = *floppy.disk;

  // 0x3E is where the boot code begins in a FAT12 boot sector, right after the extended boot
  // record: 36 + 26 = 62. The whole program is compared, not only its start.
  const auto boot = BootProgramB();
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), disk.bytes.begin() + 0x3E)) << "1.44M for 6.22 carries the 6.x loader";

  // FAT12 packs two 12-bit entries into three bytes, low bits first. F0 FF FF holds entries 0 and
  // 1 (FF0, FFF). 03 F0 FF makes entry 2 point to 3 and ends the chain at 3. 05 F0 FF does the
  // same for 4 and 5. The last FF 0F is entry 6, a chain of one cluster, with the high half of the
  // last byte belonging to the free entry 7.
  const auto fat = Bytes({0xF0, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0x05, 0xF0, 0xFF, 0xFF, 0x0F});
  EXPECT_EQ(Slice(disk, 1 * 512, 11), fat);
  EXPECT_EQ(Slice(disk, 10 * 512, 11), fat);
  EXPECT_EQ(disk.bytes[1 * 512 + 11], 0x00) << "entries past the chains stay free";

  struct Entry {
    std::size_t slot;
    const char* name;
    std::uint16_t cluster;
    std::uint32_t size;
    std::uint8_t attributes;
  };
  // Attribute 0x07 is read-only, hidden and system together, and 0x20 is archive. Each cluster is
  // the previous file's first cluster plus its cluster count: 2, 2 + 2 = 4, 4 + 2 = 6.
  const Entry entries[] = {
      {0, "IO      SYS", 2, 1000, 0x07}, {1, "MSDOS   SYS", 4, 513, 0x07}, {2, "COMMAND COM", 6, 512, 0x20}};
  for (const Entry& e : entries) {
    // The root starts at sector 19, after the boot sector and two FATs of 9 sectors, and each
    // entry takes 32 bytes.
    const auto entry = std::span<const std::uint8_t>(disk.bytes).subspan(19 * 512 + e.slot * 32, 32);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), e.name);
    EXPECT_EQ(entry[11], e.attributes) << e.name;
    // Bytes 12 to 25 include the time and date fields. They are expected to be zero even though
    // the write was given a clock.
    EXPECT_TRUE(std::all_of(entry.begin() + 12, entry.begin() + 26, [](std::uint8_t b) { return b == 0; })) << e.name;
    EXPECT_EQ(GetLe16(entry, 26), e.cluster) << e.name;
    EXPECT_EQ(GetLe32(entry, 28), e.size) << e.name;
  }
  EXPECT_EQ(disk.bytes[19 * 512 + 3 * 32], 0x00) << "no fourth entry";

  // IO.SYS in data sectors 33-34, MSDOS.SYS 35-36, COMMAND.COM 37; the rest of a last
  // cluster is zero.
  EXPECT_EQ(Slice(disk, 33 * 512, 1000), files.Content(0));
  EXPECT_EQ(Slice(disk, 33 * 512 + 1000, 24), std::vector<std::uint8_t>(24, 0));
  EXPECT_EQ(Slice(disk, 35 * 512, 513), files.Content(1));
  EXPECT_EQ(Slice(disk, 35 * 512 + 513, 511), std::vector<std::uint8_t>(511, 0));
  EXPECT_EQ(Slice(disk, 37 * 512, 512), files.Content(2));
  // Sector 38 is cluster 7, the first one after the files. Finding 0xF6 and not the disk's initial
  // 0xEE shows that the format had filled the data area before the copy.
  EXPECT_EQ(disk.bytes[38 * 512], 0xF6) << "data fill after the files";
}

// With a label, slot 0 holds an entry with attribute 0x08, the volume label, and the three files
// move to slots 1 to 3 in unchanged order.
TEST(BootableFloppyTest, LabelEntryKeepsSlotZero) {
  SystemFiles files("OS7", {1000, 513, 512});
  Floppy floppy;
  ASSERT_TRUE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos71, .label = "FLPPY0"}, FixedClock(kNoon)));
  const auto& bytes = floppy.disk->bytes;
  EXPECT_EQ(std::string(bytes.begin() + 19 * 512, bytes.begin() + 19 * 512 + 6), "FLPPY0");
  EXPECT_EQ(bytes[19 * 512 + 11], 0x08);
  for (std::size_t slot = 1; slot <= 3; ++slot) {
    const std::string name(bytes.begin() + 19 * 512 + slot * 32, bytes.begin() + 19 * 512 + slot * 32 + 11);
    const char* expected[] = {"IO      SYS", "MSDOS   SYS", "COMMAND COM"};
    EXPECT_EQ(name, expected[slot - 1]);
  }
  const auto boot = BootProgramA();
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), bytes.begin() + 0x3E)) << "7.1 floppies carry the 7.x loader";
}

TEST(BootableFloppyTest, BootProgramByFormatAndVersion) {
  struct Case {
    FloppyType format;
    DosVersion dosVersion;
    bool programB;
  };
  const Case cases[] = {
      {FloppyType::Size720K, DosVersion::Dos622, false}, {FloppyType::Size1200K, DosVersion::Dos622, false},
      {FloppyType::Size1440K, DosVersion::Dos622, true},  {FloppyType::Size720K, DosVersion::Dos71, false},
      {FloppyType::Size1200K, DosVersion::Dos71, false},  {FloppyType::Size1440K, DosVersion::Dos71, false},
  };
  for (const Case& c : cases) {
    const auto expected = c.programB ? BootProgramB() : BootProgramA();
    const auto chosen = BootProgramFor(c.format, c.dosVersion);
    // Compares addresses, not contents, so BootProgramA and BootProgramB must hand out the same
    // stored bytes on each call, and a chosen copy with equal bytes would fail.
    EXPECT_EQ(chosen.data(), expected.data()) << GeometryOf(c.format).name << " dos " << static_cast<int>(c.dosVersion);
  }
}

// A 720K cluster is 1024 bytes, so 1000 bytes take one cluster and 1500 take two. The empty file
// takes none and its entry holds cluster 0, which lets the third file start at 3. In the FAT
// bytes, FF 4F 00 is entry 2 as the end of a chain and entry 3 pointing to 4.
TEST(BootableFloppyTest, TwoSectorClustersAndAnEmptyFile) {
  SystemFiles files("OS6", {1000, 0, 1500});
  Floppy floppy(1440);
  ASSERT_TRUE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size720K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon)));
  const MemoryDisk& disk = *floppy.disk;
  // IO.SYS: one cluster (2); MSDOS.SYS: empty, cluster 0; COMMAND.COM: clusters 3-4.
  EXPECT_EQ(Slice(disk, 512, 8), Bytes({0xF9, 0xFF, 0xFF, 0xFF, 0x4F, 0x00, 0xFF, 0x0F}));
  // The root is at sector 7, after the boot sector and two FATs of 3 sectors. Offsets below count
  // from there: 32 + 26 is the cluster field of the second entry.
  const auto root = std::span<const std::uint8_t>(disk.bytes).subspan(7 * 512);
  EXPECT_EQ(GetLe16(root, 26), 2);
  EXPECT_EQ(GetLe16(root, 32 + 26), 0);
  EXPECT_EQ(GetLe32(root, 32 + 28), 0u);
  EXPECT_EQ(GetLe16(root, 64 + 26), 3);
  // Data starts at sector 14; cluster 3 is sectors 16-17.
  EXPECT_EQ(Slice(disk, 14 * 512, 1000), files.Content(0));
  EXPECT_EQ(Slice(disk, 16 * 512, 1500), files.Content(2));
}

TEST(BootableFloppyTest, MissingFolderIsRefusedBeforeAnyWrite) {
  ScratchDirectory scratch;
  const ScopedSystemFileFolder systemFileFolder(scratch.File("SysFile"));
  Floppy floppy;
  // Starts as true, so the check below passes only if the call really returned false.
  bool result = true;
  SystemFileReport report;
  const auto lines = Trace([&] {
    result = WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos71}, FixedClock(kNoon), &report);
  });
  EXPECT_FALSE(result);
  const std::string path = (scratch.File("SysFile") / "OS7A").string();
  EXPECT_EQ(report.fault, SystemFileFault::Missing);
  EXPECT_EQ(SystemFileFaultText(report, kEnglish), "System file " + path + " is missing.");
  EXPECT_TRUE(Contains(lines, "System files refused: System file " + path + " is missing."));
  EXPECT_TRUE(floppy.disk->writes.empty());
  EXPECT_TRUE(std::all_of(floppy.disk->bytes.begin(), floppy.disk->bytes.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST(BootableFloppyTest, UnknownDosVersionOpensNothing) {
  SystemFiles files("OS6", {10, 10, 10});
  Floppy floppy;
  // The floppy is formatted first so that the copy is given a valid volume and the DOS version is
  // the only thing out of the ordinary.
  ASSERT_EQ(WriteFloppy(floppy.device, 0, FloppyType::Size1440K, "", FixedClock(kNoon)), 1);
  const auto boot = BuildFloppyBootSector(FloppyType::Size1440K, "", BootProgramA());
  int result = -1;
  const auto lines = Trace([&] { result = CopyDosSystemFiles(floppy.device, 0, static_cast<DosVersion>(3), boot); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Contains(lines, "Open file:"));
}

// Mode 0444 takes write permission away, so for an ordinary user this fails if the copy opens its
// sources for anything more than reading.
TEST(BootableFloppyTest, ReadOnlySourceStillCopies) {
  SystemFiles files("OS6", {700, 300, 100});
  ::chmod((files.Folder() / "OS6A").c_str(), 0444);
  Floppy floppy;
  ASSERT_TRUE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon)));
  EXPECT_EQ(std::string(floppy.disk->bytes.begin() + 19 * 512, floppy.disk->bytes.begin() + 19 * 512 + 11), "IO      SYS");
}

TEST(BootableFloppyTest, AttributeReaderOverridesDefaults) {
  SystemFiles files("OS7", {10, 10, 10});
  // Returning nullopt leaves a file its default attributes. Only OS7A is answered for, so the
  // first entry gets 0x22 (hidden and archive) while the second keeps 0x07.
  SetSystemFileAttributeReader([](const std::filesystem::path& path) -> std::optional<std::uint8_t> {
    if (path.filename() == "OS7A") return 0x22;
    return std::nullopt;
  });
  Floppy floppy;
  ASSERT_TRUE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos71}, FixedClock(kNoon)));
  EXPECT_EQ(floppy.disk->bytes[19 * 512 + 11], 0x22);
  EXPECT_EQ(floppy.disk->bytes[19 * 512 + 32 + 11], 0x07);
}

// A pipe put in a system file's place after the check, while the copy is under way (here
// once the first file is open): the copy looks again before it opens the file, so it stops
// at once, naming it, instead of waiting on the pipe for ever. The job runs in a child
// process that an alarm ends, so a copy that waits fails the test.
TEST(BootableFloppyTest, APipeThatTakesASystemFilesPlaceDuringTheCopyStopsIt) {
  SystemFiles files("OS6", {1000, 513, 512});
  const std::filesystem::path second = files.Folder() / "OS6B";
  // The attribute reader serves as a hook into the running copy. It is asked about OS6A after the
  // opening check has accepted all three files, so swapping OS6B at that moment gets past that
  // check and only a second look can catch it.
  SetSystemFileAttributeReader([&second](const std::filesystem::path& path) -> std::optional<std::uint8_t> {
    if (path.filename() == "OS6A") {
      std::filesystem::remove(second);
      ::mkfifo(second.c_str(), 0600);
    }
    return std::nullopt;
  });
  // The child inherits the folder setting and the reader. It must leave through _exit: a normal
  // return would go on running the test program in the child and destroy the scratch folder that
  // the parent still owns. The alarm is not handled, so it kills the child after ten seconds.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    Floppy floppy;
    SystemFileReport report;
    const bool written =
        WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622},
                            FixedClock(kNoon), &report);
    const bool named =
        SystemFileFaultText(report, kEnglish) == "System file " + second.string() + " is not a regular file.";
    ::_exit(written ? 1 : !named ? 2 : report.fault != SystemFileFault::NotRegularFile ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by the alarm has no exit status, so this has to come before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status)) << "the copy waited on the pipe (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written anyway, 2: the text does not name the file, 3: another fault";
}

// Two FAT sectors are 1024 bytes, or 682 whole 12-bit entries. Entries 0 and 1 are reserved, which
// leaves 680 clusters.
TEST(BootableFloppyTest, FilesBeyondTheFatWindowAreRefusedBeforeAnyWrite) {
  // 680 clusters of 512 bytes (clusters 2 to 681) fit the two-sector window of a 1.44M FAT;
  // one byte more does not.
  {
    SystemFiles files("OS6", {678 * 512, 512, 512});
    Floppy floppy;
    ASSERT_TRUE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon)));
    // 678 + 1 clusters come before COMMAND.COM, so it gets cluster 2 + 679 = 681, the last one in
    // the window.
    EXPECT_EQ(GetLe16(std::span<const std::uint8_t>(floppy.disk->bytes), 19 * 512 + 64 + 26), 681);
  }
  {
    SystemFiles files("OS6", {678 * 512, 512, 513});
    Floppy floppy;
    SystemFileReport report;
    EXPECT_FALSE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon), &report));
    EXPECT_EQ(report.fault, SystemFileFault::TooLargeForFatWindow);
    // The report's size is the third file's own and its room is what the first two leave. 513
    // bytes need two clusters, but 680 - 679 leaves one, of 512 bytes.
    EXPECT_EQ(report.size, 513u);
    EXPECT_EQ(report.room, 512u) << "one cluster is left in the window";
    EXPECT_TRUE(floppy.disk->writes.empty()) << "not even the floppy is written";
  }
}

// Every way the system files can fail to fit a bootable floppy, each refused before the
// first write with a text that names the file and the room.
TEST(BootableFloppyTest, SystemFilesThatCannotBeCopiedAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    FloppyType format;
    std::vector<std::size_t> sizes;
    // Runs after the files exist and before the write, to put something other than a regular file
    // in a free place. Empty when the sizes alone cause the fault.
    std::function<void(const std::filesystem::path& folder)> change;
    SystemFileFault fault;
    std::string text;  // %F: the folder
  };
  // The room in each text is the window's 680 clusters less those of the files before. For the
  // first file alone it is 680 * 512 = 348160 against 681 * 512 = 348672. On 720K, 679 clusters
  // are gone and 1025 bytes need two more.
  const Case cases[] = {
      {"1.44M, the third file one byte past the FAT window", FloppyType::Size1440K, {678 * 512, 512, 513}, {},
       SystemFileFault::TooLargeForFatWindow,
       "System file %F/OS6C (513 bytes) does not fit: the first FAT sectors leave room for 512 bytes."},
      {"1.44M, the first file alone past the window", FloppyType::Size1440K, {681 * 512, 0, 0}, {},
       SystemFileFault::TooLargeForFatWindow,
       "System file %F/OS6A (348672 bytes) does not fit: the first FAT sectors leave room for 348160 bytes."},
      {"720K, 2-sector clusters: 680 clusters of 1024 bytes in the window", FloppyType::Size720K,
       {679 * 1024, 1024 + 1, 0}, {}, SystemFileFault::TooLargeForFatWindow,
       "System file %F/OS6B (1025 bytes) does not fit: the first FAT sectors leave room for 1024 bytes."},
      {"a folder where a file should be", FloppyType::Size1440K, {10, 10},
       [](const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "OS6C"); },
       SystemFileFault::NotRegularFile, "System file %F/OS6C is not a regular file."},
      {"a pipe where a file should be", FloppyType::Size1440K, {10},
       [](const std::filesystem::path& folder) { ::mkfifo((folder / "OS6B").c_str(), 0600); },
       SystemFileFault::NotRegularFile, "System file %F/OS6B is not a regular file."},
      {"the second file missing", FloppyType::Size1440K, {10}, {}, SystemFileFault::Missing,
       "System file %F/OS6B is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFiles files("OS6", c.sizes);
    if (c.change) c.change(files.Folder());
    Floppy floppy;
    SystemFileReport report;
    EXPECT_FALSE(WriteBootableFloppy(floppy.device, 0, {.format = c.format, .dosVersion = DosVersion::Dos622, .label = "FLPPY0"}, FixedClock(kNoon), &report));
    EXPECT_EQ(report.fault, c.fault);
    std::string text = c.text;
    // Replaces the first %F only. Each case text must contain one, since replace throws when find
    // returns npos.
    text.replace(text.find("%F"), 2, files.Folder().string());
    EXPECT_EQ(SystemFileFaultText(report, kEnglish), text);
    EXPECT_EQ(CheckDosSystemFilesFor(c.format, DosVersion::Dos622).fault, c.fault) << "the check alone says the same";
    EXPECT_TRUE(floppy.disk->writes.empty());
  }
}

TEST(BootableFloppyTest, AnOverlongPathIsRefusedWithTheLimit) {
  ScratchDirectory scratch;
  // 250 characters stay within the usual 255-byte limit for one name, while the scratch path in
  // front and /OS7A behind bring the whole path past 259. The folder is never created, so the
  // length has to be judged before the existence for this fault to be reported.
  const std::filesystem::path folder = scratch.Path() / std::string(250, 'd');
  const ScopedSystemFileFolder systemFileFolder(folder);
  const SystemFileReport report = CheckDosSystemFilesFor(FloppyType::Size1440K, DosVersion::Dos71);
  EXPECT_EQ(report.fault, SystemFileFault::PathTooLong);
  EXPECT_EQ(SystemFileFaultText(report, kEnglish),
            "The path of system file " + (folder / "OS7A").string() + " is longer than 259 characters.");
}

// Once the floppy is written, every write of the copy that fails fails the floppy, and
// the report names what stopped it.
TEST(BootableFloppyTest, ACopyThatStopsPartWayFailsTheFloppy) {
  SystemFiles files("OS6", {1000, 513, 512});
  std::size_t floppyWrites = 0;
  std::size_t allWrites = 0;
  {
    // A floppy without system files gives the number of writes the format alone makes. The
    // difference to a bootable one is the copy's share, 5 data pieces + 2 FATs + 1 root sector =
    // 8.
    Floppy plain;
    ASSERT_EQ(WriteFloppyWithBootProgram(plain.device, 0, FloppyType::Size1440K, "",
                                         BootProgramFor(FloppyType::Size1440K, DosVersion::Dos622), FixedClock(kNoon)),
              1);
    floppyWrites = plain.disk->writes.size();
    Floppy bootable;
    ASSERT_TRUE(WriteBootableFloppy(bootable.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon)));
    allWrites = bootable.disk->writes.size();
  }
  // Data pieces of 1 sector: 2 + 2 + 1, then both FATs and the root sector; they come
  // before the boot sector, which both floppies write last.
  ASSERT_EQ(allWrites - floppyWrites, 8u);
  // Faults count writes from 1. Both floppies end with the boot sector, so the copy's first write
  // takes the number that the plain floppy's boot sector had, floppyWrites, and its last is
  // allWrites - 1. Write allWrites is the boot sector, tried after the loop.
  for (std::size_t n = floppyWrites; n < allWrites; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    Floppy floppy(2880, {.failWrite = static_cast<int>(n)});
    SystemFileReport report;
    EXPECT_FALSE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon), &report));
    EXPECT_EQ(report.fault, SystemFileFault::VolumeWriteFailed);
    EXPECT_EQ(report.error, EIO);
    EXPECT_NE(SystemFileFaultText(report, kEnglish).find("Copying system files from "), std::string::npos);
    // The failed write is recorded as well, so a size of n means that it was the last one
    // attempted.
    EXPECT_EQ(floppy.disk->writes.size(), n) << "nothing written after the failure";
    // The first five numbers are the data pieces. The later ones are the FATs and the root sector
    // itself, for which the directory is not checked.
    if (n <= floppyWrites + 4) {
      EXPECT_EQ(floppy.disk->bytes[19 * 512], 0x00) << "no directory entry names a file with missing data";
    }
    // The disk began as 0xEE, so a zero here shows that the sector was cleared earlier and the
    // real boot sector never followed.
    EXPECT_EQ(floppy.disk->bytes[510], 0x00) << "no boot sector in front of a floppy without its system";
  }
  // The boot sector itself failing fails the floppy, which then is none.
  Floppy floppy(2880, {.failWrite = static_cast<int>(allWrites)});
  EXPECT_FALSE(WriteBootableFloppy(floppy.device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622}, FixedClock(kNoon)));
  EXPECT_EQ(floppy.disk->bytes[510], 0x00);
}

// FAT16 volumes built by hand at a start sector, as a partition or block would be.
struct Fat16Volume {
  std::uint32_t start = 63;
  std::uint8_t sectorsPerCluster = 4;
  std::uint8_t fats = 2;
  std::uint16_t fatSectors = 20;
  std::uint16_t rootEntries = 512;
  std::uint32_t totalSectors = 20000;

  // The start sector is not recorded in the hidden-sectors field, so callers pass it to the copy
  // separately.
  std::array<std::uint8_t, 512> BootSector() const {
    std::array<std::uint8_t, 512> sector{};
    sector[0] = 0xEB;
    sector[1] = 0x3C;
    sector[2] = 0x90;
    PutLe16(sector, 11, 512);
    sector[13] = sectorsPerCluster;
    PutLe16(sector, 14, 1);
    sector[16] = fats;
    PutLe16(sector, 17, rootEntries);
    // A total that fits 16 bits goes to offset 19. A larger one, such as 140000, goes to offset 32
    // and leaves offset 19 zero, which tells a reader to use the 32-bit field.
    if (totalSectors <= 0xFFFF) {
      PutLe16(sector, 19, static_cast<std::uint16_t>(totalSectors));
    } else {
      PutLe32(sector, 32, totalSectors);
    }
    sector[21] = 0xF8;
    PutLe16(sector, 22, fatSectors);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
  }
  // Fat1, Root and Data are sectors on the device, not within the volume, as start is already
  // added.
  std::uint32_t Fat1() const { return start + 1; }
  std::uint32_t Root() const { return Fat1() + fats * fatSectors; }
  // A 512-byte sector holds 16 entries of 32 bytes, so rootEntries has to be a multiple of 16 for
  // this to be exact.
  std::uint32_t Data() const { return Root() + rootEntries / 16; }
};

TEST(CopyDosSystemFilesTest, Fat16ClusterSizesAndFatCounts) {
  struct Case {
    std::uint8_t sectorsPerCluster;
    std::uint8_t fats;
    std::size_t writeSectors;  // sectors per data write
  };
  // A data write covers one cluster but no more than 4 sectors, so a 32-sector cluster goes out in
  // pieces of 4.
  const Case cases[] = {{1, 2, 1}, {4, 2, 4}, {4, 1, 4}, {32, 2, 4}};
  for (const Case& c : cases) {
    Fat16Volume volume;
    volume.sectorsPerCluster = c.sectorsPerCluster;
    volume.fats = c.fats;
    // With 32 sectors to a cluster, 40000 sectors would give too few clusters for FAT16. 140000
    // less 353 for the boot sector, FATs and root gives 4363, above the 4085 needed.
    volume.totalSectors = c.sectorsPerCluster == 32 ? 140000 : 40000;
    volume.fatSectors = 160;
    // One byte more than a cluster makes the first file take two, so there is a link to check in
    // the FAT. The empty third file must get no chain.
    SystemFiles files("OS7", {c.sectorsPerCluster * 512u + 1, 100, 0});
    Floppy disk(volume.start + volume.totalSectors);
    auto& bytes = disk.disk->bytes;
    // No format runs here, so the FATs and the root still hold 0xEE. Zeroing them makes the volume
    // look empty to the copy, which reads both before it writes.
    std::fill(bytes.begin() + volume.Fat1() * 512, bytes.begin() + volume.Data() * 512, 0);
    const auto boot = volume.BootSector();
    ASSERT_EQ(ClassifyBootSector(boot), Fat16) << int(c.sectorsPerCluster);
    disk.disk->writes.clear();
    ASSERT_EQ(CopyDosSystemFiles(disk.device, volume.start, DosVersion::Dos71, boot), 1) << int(c.sectorsPerCluster);

    // IO.SYS: clusters 2-3, MSDOS.SYS: 4, COMMAND.COM empty.
    const auto fat = Slice(*disk.disk, volume.Fat1() * 512, 10);
    // FAT16 entries are two bytes, low byte first: entry 2 points to 3, and entries 3 and 4 end
    // their chains. Entries 0 and 1 stay zero as found, so the copy fills in only the files'
    // chains.
    EXPECT_EQ(fat, Bytes({0, 0, 0, 0, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})) << int(c.sectorsPerCluster);
    if (c.fats == 2) {
      EXPECT_EQ(Slice(*disk.disk, (volume.Fat1() + volume.fatSectors) * 512, 10), fat);
    }
    const auto root = std::span<const std::uint8_t>(bytes).subspan(volume.Root() * 512);
    EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "IO      SYS");
    EXPECT_EQ(GetLe16(root, 32 + 26), 4);
    EXPECT_EQ(Slice(*disk.disk, volume.Data() * 512, files.Content(0).size()), files.Content(0));
    EXPECT_EQ(Slice(*disk.disk, (volume.Data() + 2 * c.sectorsPerCluster) * 512, 100), files.Content(1));
    for (const auto& call : disk.disk->writes) {
      const std::uint64_t sector = call.position / 512;
      if (sector >= volume.Data()) {
        // Holds for the 100-byte file too: a short last piece is written at full length.
        EXPECT_EQ(call.bytes, c.writeSectors * 512) << int(c.sectorsPerCluster);
      }
    }
    // Counts every write in front of the root, so a write to the volume's boot sector would also
    // show up as one too many.
    const std::size_t fatWrites = std::count_if(disk.disk->writes.begin(), disk.disk->writes.end(), [&](const auto& call) {
      return call.position / 512 < volume.Root();
    });
    EXPECT_EQ(fatWrites, c.fats) << "one FAT window write per FAT";
  }
}

TEST(CopyDosSystemFilesTest, DamagedBootSectorsNeverReachOutsideTheVolume) {
  struct Case {
    const char* what;
    std::function<void(std::array<std::uint8_t, 512>&)> damage;
    int expected;
  };
  const Case cases[] = {
      {"zero sectors per cluster", [](auto& s) { s[13] = 0; }, 0},
      {"three sectors per cluster", [](auto& s) { s[13] = 3; }, 0},
      {"1024-byte sectors", [](auto& s) { PutLe16(s, 11, 1024); }, 0},
      {"huge root count", [](auto& s) { PutLe16(s, 17, 0xFFF0); }, 0},
      {"FAT past the volume", [](auto& s) { PutLe16(s, 22, 0xFF00); }, 0},
      {"no signature", [](auto& s) { s[510] = 0; }, 0},
  };
  for (const Case& c : cases) {
    Fat16Volume volume;
    volume.totalSectors = 4000;
    SystemFiles files("OS7", {5000, 100, 100});
    // The device is larger than the volume: nothing may land past the volume's end.
    Floppy disk(volume.start + volume.totalSectors + 100000);
    auto boot = volume.BootSector();
    // Only the sector handed to the copy is damaged. The copy takes the volume's layout from that
    // argument, so nothing has to be put on the disk.
    c.damage(boot);
    disk.disk->writes.clear();
    EXPECT_EQ(CopyDosSystemFiles(disk.device, volume.start, DosVersion::Dos71, boot), c.expected) << c.what;
    for (const auto& call : disk.disk->writes) {
      // The left side is the first sector after the write, so a write ending exactly at the
      // volume's end is allowed.
      EXPECT_LE(call.position / 512 + call.bytes / 512, volume.start + volume.totalSectors) << c.what;
    }
  }
}

TEST(CopyDosSystemFilesTest, FailuresAreTracedInOrder) {
  struct Case {
    const char* what;
    Faults faults;
    int expected;
    const char* trace;
  };
  // Reads: root sector, FAT window. Writes: data pieces (3 files of 1 sector), FAT 1, FAT 2,
  // root. A copy that stops part-way fails: the volume lacks what was asked for.
  const Case cases[] = {
      {"root unreadable", {.failRead = 1}, 0, "read directory entry failure"},
      {"FAT unreadable", {.failRead = 2}, 0, "read fat failure"},
      {"data write", {.failWrite = 2}, 0, "WriteDataToDisk error,at Clus 0,actual written 100"},
      {"first FAT write", {.failWrite = 4}, 0, "Read first fat failure."},
      {"second FAT write", {.failWrite = 5}, 0, "Read second fat failure."},
      {"directory write", {.failWrite = 6}, 0, "Write directory entry failure"},
  };
  for (const Case& c : cases) {
    SystemFiles files("OS7", {100, 100, 100});
    // The floppy is deliberately not formatted: faults count from the disk's first access, so
    // write 1 has to be the copy's own first data piece. The layout comes from the boot sector
    // built below.
    Floppy floppy(2880, c.faults);
    const auto boot = BuildFloppyBootSector(FloppyType::Size1440K, "", BootProgramA());
    int result = -1;
    const auto lines = Trace([&] { result = CopyDosSystemFiles(floppy.device, 0, DosVersion::Dos71, boot); });
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_TRUE(Contains(lines, c.trace)) << c.what;
  }
}

// Called directly, the copy has no report to fill in, so the refusal shows only in the result 0
// and in the trace.
TEST(CopyDosSystemFilesTest, OverlongSourcePathIsRefusedWithTheOpenTrace) {
  ScratchDirectory scratch;
  const ScopedSystemFileFolder systemFileFolder(scratch.Path() / std::string(250, 'd'));
  Floppy floppy;
  const auto boot = BuildFloppyBootSector(FloppyType::Size1440K, "", BootProgramA());
  int result = -1;
  const auto lines = Trace([&] { result = CopyDosSystemFiles(floppy.device, 0, DosVersion::Dos71, boot); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Contains(lines, ":Last Err(24)"));
  EXPECT_TRUE(Contains(lines, "failure."));
}

// The bootable floppy as an independent checker reads it.
TEST(BootableFloppyTest, CheckersSeeTheSystemFiles) {
  QUORVEX_REQUIRE_TOOL("mcopy");
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  SystemFiles files("OS6", {3000, 700, 5000});
  ScratchDirectory scratch;
  const auto image = scratch.File("boot.img");
  testing::WriteWholeFile(image, std::vector<std::uint8_t>(1440 * 1024, 0));
  const SectorDeviceRegistration registered = RegisterImageDevice("bootimage", image.string());
  {
    SectorDevice device = OpenSectorDevice("bootimage");
    ASSERT_TRUE(device);
    ASSERT_TRUE(WriteBootableFloppy(device, 0, {.format = FloppyType::Size1440K, .dosVersion = DosVersion::Dos622, .label = "DISK1"}));
    // Closed before the tools run, so that they read a finished image, and the close itself has to
    // succeed.
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  const auto check = RunCommand({"fsck.fat", "-n", image.string()});
  EXPECT_EQ(check.output.find("Cluster"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("FATs differ"), std::string::npos) << check.output;
  // The label entry counts as a file; 3000, 700 and 5000 bytes take 6, 2 and 10 clusters.
  EXPECT_NE(check.output.find("4 files, 18/2847 clusters"), std::string::npos) << check.output;
  const auto out = scratch.File("COMMAND.COM");
  // MTOOLS_SKIP_CHECK relaxes the checks mtools makes on a disk's geometry, and -n keeps it from
  // asking before it overwrites a file.
  const auto copy = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", image.string(), "::COMMAND.COM", out.string()});
  ASSERT_EQ(copy.exitCode, 0) << copy.output;
  EXPECT_EQ(testing::ReadWholeFile(out), files.Content(2));
}

// A folder set for a while puts back what was there before, default or not, also when the
// code that set it leaves by an exception.
TEST(SystemFileFolderTest, AScopedFolderPutsBackTheOneBefore) {
  const std::filesystem::path outer = "/tmp/outer-folder";
  const std::filesystem::path inner = "/tmp/inner-folder";
  ASSERT_TRUE(SystemFileFolderSetting().empty());
  {
    const ScopedSystemFileFolder first(outer);
    // The exception destroys the inner object before the handler is entered, so the outer folder
    // is already back when it is checked below.
    try {
      const ScopedSystemFileFolder second(inner);
      EXPECT_EQ(SystemFileFolder(), inner);
      throw std::runtime_error("the job failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(SystemFileFolder(), outer);
  }
  // The setting is the raw value, empty when none was chosen, while SystemFileFolder gives the
  // folder in effect, which then is the default one.
  EXPECT_TRUE(SystemFileFolderSetting().empty());
  EXPECT_EQ(SystemFileFolder().filename(), "SysFile") << "the default again";
}

}  // namespace
}  // namespace quorvex
