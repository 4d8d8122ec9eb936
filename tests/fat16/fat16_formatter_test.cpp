// The FAT16 format on a disk in memory: what lands in which sector, the traces, what the
// page is shown, refusals, and a failing write at every mandatory step in turn.
#include "fat16/fat16_formatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/bytes.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"
#include "fat16/master_boot_record.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryDisk;
using testing::RegisteredMemoryDevice;
using testing::ScratchDirectory;

constexpr std::uint8_t kMarker = 0x5A;  // what the disk held before the format
// 14:37:45 on 2008-10-14: write time 0x74B6, write date 0x394E.
const LocalTime kStamp{2008, 10, 14, 14, 37, 45};

// The page as the worker sees it, recording every call. It also notes what the format
// had achieved when it said it was finished.
class RecordingPage : public UsbFormatPageView {
 public:
  std::vector<std::string> events;
  // Points at the success flag of the run. It has to be set before the format starts, because
  // FormatFinished dereferences it.
  const bool* flag = nullptr;
  std::shared_ptr<MemoryDisk> disk;
  bool flagAtFinish = false;
  // Stays -1 if the end is never announced, which differs from 0, announced without a flush.
  int flushesAtFinish = -1;
  std::size_t writesAtRefresh = 0;

  void SetStatusLine(std::string_view text) override { events.push_back("status: " + std::string(text)); }
  void ShowMessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                      MessageButtons buttons) override {
    const char* iconName = icon == MessageIcon::Information ? "information" : icon == MessageIcon::Error ? "error" : "warning";
    const char* buttonsName = buttons == MessageButtons::Ok ? "ok" : "other";
    events.push_back("box " + std::string(iconName) + "/" + buttonsName + " [" + std::string(title) + "]: " +
                     std::string(text));
  }
  void RefreshDriveList() override {
    events.push_back("refresh");
    // The number of writes at this moment shows whether anything reached the disk after the page
    // was told to refresh.
    writesAtRefresh = disk->writes.size();
  }
  void FormatFinished() override {
    events.push_back("finished");
    // Sampled inside the call, so a format that set its flag only after announcing the end would
    // be caught.
    flagAtFinish = *flag;
    flushesAtFinish = disk->flushes;
  }
};

// Holds everything a test looks at after a format. It is handed around by pointer because
// page.flag refers to its succeeded member, and a moved or copied run would leave that pointer
// aimed at the old object.
struct FormatRun {
  std::shared_ptr<MemoryDisk> disk;
  RecordingPage page;
  std::vector<std::string> traces;
  bool succeeded = false;

  std::span<const std::uint8_t> Sector(std::uint64_t sector) const { return disk->Sector(sector); }
  // Both ends are inclusive and must lie on the disk. A last sector one below the first is an
  // empty range and counts as true.
  bool SectorsAre(std::uint64_t first, std::uint64_t last, std::uint8_t value) const {
    return std::all_of(disk->bytes.begin() + first * 512, disk->bytes.begin() + (last + 1) * 512,
                       [value](std::uint8_t b) { return b == value; });
  }
};

// Formats a memory disk of `diskSectors` (default: the record's size) as the page's worker
// would: the record copy says `sectorCount`.
std::unique_ptr<FormatRun> Format(std::uint32_t sectorCount, const UsbFormatOptions& options, Faults faults = {},
                                  std::uint32_t diskSectors = 0, int language = kEnglish) {
  auto run = std::make_unique<FormatRun>();
  // The disk in memory may be smaller than the record claims. A test can thus format a
  // 2,000,000-sector record over 1024 sectors, as long as the writes stay within those.
  run->disk = std::make_shared<MemoryDisk>(std::size_t{diskSectors != 0 ? diskSectors : sectorCount} * 512, kMarker);
  // The page's pointers are set before the format runs, as its callbacks use both.
  run->page.disk = run->disk;
  run->page.flag = &run->succeeded;
  // The injected faults belong to this registration, which has to exist before the device is
  // opened by name.
  RegisteredMemoryDevice registration("usbdisk", run->disk, faults);
  SectorDevice device = OpenSectorDevice("usbdisk");
  UsbFormatContext context{language, FixedClock(kStamp), {}};
  // Collects the trace lines of this one format; the capture ends with the function.
  ScopedTraceCapture capture([&run](std::string_view line) { run->traces.emplace_back(line); });
  FormatUsbDisk(FormatDiskRecord{.sectorCount = sectorCount}, options, std::move(device), run->page, run->succeeded,
                context);
  return run;
}

// The cluster index is a power of two in sectors: 0 gives 512-byte clusters, 2 gives 4 sectors and
// 5 gives 32.
UsbFormatOptions Options(std::uint32_t clusterIndex, std::uint32_t fats, std::uint32_t root, std::string label = "") {
  UsbFormatOptions options;
  options.clusterSizeIndex = clusterIndex;
  options.fatCount = fats;
  options.rootEntries = root;
  options.label = std::move(label);
  return options;
}

// Wraps a finished option set, so calls can be nested with Options and Filled. In the HDD and ZIP
// modes mbrSize is the sector where the volume starts; in FDD mode the volume stays at sector 0.
UsbFormatOptions Bootable(BootMode mode, std::uint32_t mbrSize, UsbFormatOptions options) {
  options.dosBootable = true;
  options.bootMode = mode;
  options.mbrSize = mbrSize;
  return options;
}

// Without this wrapper the data area keeps its old bytes, which lets tests tell untouched sectors
// from written ones.
UsbFormatOptions Filled(std::uint8_t value, UsbFormatOptions options) {
  options.fillDataArea = true;
  options.fillByte = value;
  return options;
}

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count) {
  return {bytes.begin() + offset, bytes.begin() + offset + count};
}

// Points the system-file copy at a folder of its own for one test; with no sizes the folder
// is empty and the copy finds nothing.
class SystemFileFolder {
 public:
  // Creates OS6A, OS6B and OS6C in that order, one for each size, so three sizes at most. Two
  // sizes leave OS6C missing.
  explicit SystemFileFolder(std::vector<std::size_t> sizes = {}) {
    const char letters[] = {'A', 'B', 'C'};
    for (std::size_t f = 0; f < sizes.size(); ++f) {
      testing::WriteWholeFile(scratch_.File(std::string("OS6") + letters[f]),
                              std::vector<std::uint8_t>(sizes[f], static_cast<std::uint8_t>(0x30 + f)));
    }
    SetSystemFileFolder(scratch_.Path());
  }
  // The folder setting is global, so it is reset here or later tests would go on pointing at a
  // deleted folder. Two of these objects must not overlap, since the first one destroyed resets it
  // for both.
  ~SystemFileFolder() { SetSystemFileFolder({}); }

 private:
  ScratchDirectory scratch_;
};

// What the page hears when nothing is reported in words: success ends like this, and so do
// failures without a message.
const std::vector<std::string> kQuietEnd{"refresh", "finished"};

TEST(FormatUsbDiskTest, PlainSixteenMebibyteLayout) {
  // 32768 sectors with one-sector clusters need 127 sectors for each FAT. The FATs start at 1 and
  // 128, the root directory at 1 + 2 × 127 = 255, and 256 entries × 32 bytes fill 16 sectors, so
  // data starts at 271. The traces show these addresses in hexadecimal.
  const auto run = Format(32768, Options(0, 2, 256));
  EXPECT_TRUE(run->succeeded);
  EXPECT_TRUE(run->page.flagAtFinish);
  EXPECT_GE(run->page.flushesAtFinish, 1) << "flushed before the page hears of the end";
  EXPECT_EQ(run->page.events, kQuietEnd);
  EXPECT_EQ(run->traces, (std::vector<std::string>{"FatAddr:1", "FatAddr:80", "RootDirSectNum:ff"}));

  const auto boot = run->Sector(0);
  EXPECT_EQ(Bytes(boot, 0x1C, 4), (std::vector<std::uint8_t>{0, 0, 0, 0})) << "no hidden sectors";
  EXPECT_EQ(Bytes(boot, 0x16, 2), (std::vector<std::uint8_t>{0x7F, 0x00}));
  EXPECT_EQ(Bytes(boot, 0x1FE, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));

  // The two reserved 16-bit entries, 0xFFF8 with the media byte F8 in front and 0xFFFF, followed
  // by the first byte of a free entry.
  const std::vector<std::uint8_t> fatHead{0xF8, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(Bytes(run->Sector(1), 0, 5), fatHead);
  EXPECT_EQ(Bytes(run->Sector(128), 0, 5), fatHead) << "FAT 2 at 1 + 127";
  EXPECT_TRUE(std::all_of(run->Sector(1).begin() + 4, run->Sector(1).end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(run->SectorsAre(2, 127, 0x00));
  EXPECT_TRUE(run->SectorsAre(129, 254, 0x00));
  EXPECT_TRUE(run->SectorsAre(255, 270, 0x00)) << "root directory at 255, 16 sectors, no label";
  EXPECT_TRUE(run->SectorsAre(271, 32767, kMarker)) << "the data area is left alone without the fill";
}

TEST(FormatUsbDiskTest, HardDiskModeWritesMasterBootRecordAndMovesTheVolume) {
  SystemFileFolder systemFiles({100, 100, 100});
  // The record says 2,000,000 sectors; without a fill nothing past the system files'
  // clusters is written, so a small disk in memory holds all of it.
  const auto run = Format(2000000, Bootable(BootMode::Hdd, 63, Options(5, 2, 256)), {}, 1024);
  EXPECT_TRUE(run->succeeded);

  const auto mbr = run->Sector(0);
  // The boot code is compared from the start of the sector; signature, partition entries and end
  // mark are checked separately below.
  const MasterBootCode code = MasterBootRecordCode();
  EXPECT_TRUE(std::equal(code.begin(), code.end(), mbr.begin()));
  EXPECT_EQ(Bytes(mbr, 0x1B8, 6), std::vector<std::uint8_t>(6, 0)) << "no disk signature";
  // The volume starts at sector 63 (0x3F) and has 2,000,000 − 63 = 1,999,937 sectors (0x1E8441).
  // Heads are ⌊1953 / 63⌋ = 31, where 1953 is 2,000,000 / 1024 rounded down, so the end head is 30
  // (0x1E). The end bytes FF FF mean sector 63 and cylinder 1023.
  EXPECT_EQ(Bytes(mbr, 0x1BE, 16), (std::vector<std::uint8_t>{0x80, 0x01, 0x01, 0x00, 0x06, 0x1E, 0xFF, 0xFF,  //
                                                               0x3F, 0x00, 0x00, 0x00, 0x41, 0x84, 0x1E, 0x00}));
  EXPECT_EQ(Bytes(mbr, 0x1CE, 48), std::vector<std::uint8_t>(48, 0));
  EXPECT_EQ(Bytes(mbr, 0x1FE, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));
  EXPECT_TRUE(run->SectorsAre(1, 62, 0x00));

  const auto boot = run->Sector(63);
  EXPECT_EQ(Bytes(boot, 0x18, 8), (std::vector<std::uint8_t>{63, 0, 31, 0, 63, 0, 0, 0})) << "track, heads, hidden";
  EXPECT_EQ(Bytes(boot, 0x20, 4), (std::vector<std::uint8_t>{0x41, 0x84, 0x1E, 0x00})) << "1,999,937 sectors";
  // Addresses inside the volume move by the 63 sectors in front of it: FAT 1 is at 64, and with
  // 245 sectors per FAT the second is at 309 (0x135) and the root directory at 554 (0x22a).
  EXPECT_EQ(Bytes(run->Sector(64), 0, 4), (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(run->Sector(64 + 245), 0, 4), (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}));
  // Guards the slice below. The system file copy may add further traces, so just the first five
  // are compared.
  ASSERT_GE(run->traces.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(run->traces.begin(), run->traces.begin() + 5),
            (std::vector<std::string>{"DiskRestart;1", "ModelSel:1", "FatAddr:40", "FatAddr:135", "RootDirSectNum:22a"}));
}

TEST(FormatUsbDiskTest, ZipModeGivesTheSameDiskAsHddMode) {
  SystemFileFolder systemFiles({100, 100, 100});
  const auto hdd = Format(2000000, Bootable(BootMode::Hdd, 63, Options(5, 2, 256, "DATA")), {}, 1024);
  const auto zip = Format(2000000, Bootable(BootMode::Zip, 63, Options(5, 2, 256, "DATA")), {}, 1024);
  EXPECT_TRUE(hdd->disk->bytes == zip->disk->bytes);
  // The trace is where the two modes differ; the bytes on the disk are equal.
  EXPECT_EQ(zip->traces[1], "ModelSel:2");
}

TEST(FormatUsbDiskTest, FloppyModeIsThePlainLayoutPlusTheSystemFiles) {
  // Formatted before the system file folder is set up, since a volume that is not bootable needs
  // no such files.
  const auto plain = Format(32768, Options(2, 2, 256));
  SystemFileFolder files({3000, 500, 2100});
  const auto fdd = Format(32768, Bootable(BootMode::Fdd, 32, Options(2, 2, 256)));
  EXPECT_TRUE(fdd->succeeded);
  // No record, volume at sector 0: outside the system files' root entries and clusters
  // (data from sector 81, 2 + 1 + 2 clusters of 4 sectors) the disks are the same.
  std::vector<std::uint8_t> withoutFiles = fdd->disk->bytes;
  // Four places that the files change are overwritten with the plain disk's content: the first
  // root sector, the clusters, and the first sector of each FAT. With 2048-byte clusters the files
  // take 2, 1 and 2 of them, 20 sectors from 81 to 100. Any difference left after that fails the
  // comparison.
  std::copy(plain->disk->bytes.begin() + 65 * 512, plain->disk->bytes.begin() + 66 * 512, withoutFiles.begin() + 65 * 512);
  std::copy(plain->disk->bytes.begin() + 81 * 512, plain->disk->bytes.begin() + 101 * 512, withoutFiles.begin() + 81 * 512);
  std::copy(plain->disk->bytes.begin() + 1 * 512, plain->disk->bytes.begin() + 2 * 512, withoutFiles.begin() + 1 * 512);
  std::copy(plain->disk->bytes.begin() + 33 * 512, plain->disk->bytes.begin() + 34 * 512, withoutFiles.begin() + 33 * 512);
  EXPECT_TRUE(plain->disk->bytes == withoutFiles);
  // Root directory at 1 + 2 × 32 = 65 with 4-sector clusters; the files follow in order.
  EXPECT_EQ(std::string(fdd->Sector(65).begin(), fdd->Sector(65).begin() + 11), "IO      SYS");
  EXPECT_EQ(std::string(fdd->Sector(65).begin() + 32, fdd->Sector(65).begin() + 43), "MSDOS   SYS");
  EXPECT_EQ(std::string(fdd->Sector(65).begin() + 64, fdd->Sector(65).begin() + 75), "COMMAND COM");
  EXPECT_EQ(Bytes(plain->Sector(0), 0, 512), Bytes(fdd->Sector(0), 0, 512)) << "the same boot sector";
}

TEST(FormatUsbDiskTest, OneFatPutsTheRootRightAfterIt) {
  // With a single FAT the space of the second becomes data, so there are more clusters and the FAT
  // grows from 127 to 128 sectors. The root then starts at 129 (0x81).
  const auto run = Format(32768, Options(0, 1, 256));
  EXPECT_TRUE(run->succeeded);
  // FAT size 128 with one FAT: root directory at 1 + 128.
  EXPECT_EQ(run->traces, (std::vector<std::string>{"FatAddr:1", "RootDirSectNum:81"}));
  EXPECT_TRUE(run->SectorsAre(129, 144, 0x00));
  EXPECT_TRUE(run->SectorsAre(145, 145, kMarker));
}

TEST(FormatUsbDiskTest, Fat12FatHeadHasThreeBytes) {
  // 4096 sectors leave fewer than 4085 clusters, the limit below which a volume is FAT12. Its two
  // reserved 12-bit entries fill three bytes, and the fourth byte is already a free entry. The
  // second FAT at 17 shows 16 sectors for each.
  const auto run = Format(4096, Options(0, 2, 256));
  EXPECT_TRUE(run->succeeded);
  EXPECT_EQ(Bytes(run->Sector(1), 0, 4), (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(Bytes(run->Sector(17), 0, 4), (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(std::string(run->Sector(0).begin() + 0x36, run->Sector(0).begin() + 0x3E), "FAT12   ");
}

TEST(FormatUsbDiskTest, LabelEntryPaddedWithSpacesAndStamped) {
  const auto run = Format(32768, Options(0, 2, 256, "DATA"));
  EXPECT_TRUE(run->succeeded);
  // Time and date are little-endian at bytes 22 and 24. Seconds are stored halved: 14:37:45 gives
  // 14 × 2048 + 37 × 32 + 22 = 0x74B6. The year counts from 1980: 28 × 512 + 10 × 32 + 14 =
  // 0x394E.
  const std::vector<std::uint8_t> entry{'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // name
                                        0x08,                                                  // volume ID
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                          // 12..21
                                        0xB6, 0x74,                                            // 14:37:45
                                        0x4E, 0x39,                                            // 2008-10-14
                                        0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(run->Sector(255), 0, 32), entry);
  // The rest of the sector must be clear, because a nonzero first byte would make a slot look like
  // a directory entry.
  EXPECT_TRUE(std::all_of(run->Sector(255).begin() + 32, run->Sector(255).end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(run->Sector(0).begin() + 0x2B, run->Sector(0).begin() + 0x36), "NO NAME    ")
      << "the label goes into the root directory only";
}

TEST(FormatUsbDiskTest, DataFillStopsOneSectorShortOfTheEnd) {
  const auto run = Format(32768, Filled(0xE5, Options(0, 2, 256)));
  EXPECT_TRUE(run->succeeded);
  EXPECT_TRUE(run->SectorsAre(255, 270, 0x00));
  // The data area starts at 271, and the fill ends at the last sector but one of the volume.
  EXPECT_TRUE(run->SectorsAre(271, 32766, 0xE5));
  EXPECT_TRUE(run->SectorsAre(32767, 32767, kMarker));
}

TEST(FormatUsbDiskTest, RootOf100EntriesTakesSevenSectors) {
  // 100 entries end a quarter into the seventh sector, which still belongs to the root:
  // the count is rounded up to the 112 entries that fill it.
  const auto run = Format(32768, Filled(0xE5, Options(0, 2, 100)));
  EXPECT_TRUE(run->succeeded);
  // 112 entries × 32 bytes are 3584 bytes, exactly 7 sectors, so the root covers 255 to 261 and
  // the fill starts at 262.
  EXPECT_EQ(Bytes(run->Sector(0), 0x11, 2), (std::vector<std::uint8_t>{112, 0})) << "rounded to whole sectors";
  EXPECT_TRUE(run->SectorsAre(255, 261, 0x00));
  EXPECT_TRUE(run->SectorsAre(262, 32766, 0xE5));
  EXPECT_TRUE(run->SectorsAre(32767, 32767, kMarker));
}

TEST(FormatUsbDiskTest, RootEntriesZeroIsRefusedBeforeAnyWrite) {
  const auto run = Format(32768, Filled(0xE5, Options(0, 2, 0)));
  EXPECT_FALSE(run->succeeded);
  EXPECT_FALSE(run->page.flagAtFinish);
  // No address has been traced, so the refusal comes before the layout is worked out. The page
  // gets no message, just the usual end.
  EXPECT_TRUE(run->traces.empty());
  EXPECT_EQ(run->page.events, kQuietEnd);
  EXPECT_TRUE(run->disk->writes.empty());
}

struct RefusalCase {
  const char* name;
  // The size the record claims, from which the layout is computed; diskSectors is the size of the
  // disk in memory. As refused formats write little, 128 sectors can stand behind a claim of 3.75
  // GiB.
  std::uint32_t sectorCount;
  UsbFormatOptions options;
  std::uint32_t diskSectors;
  int language;
  std::vector<std::string> events;
  std::uint32_t untouchedFrom;  // first sector the refusal leaves as it was
};

const std::string kEnglishTitle = "[Format usb disk]";

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, TellsThePageAndWritesNothingOfTheVolume) {
  const RefusalCase& c = GetParam();
  // The folder is empty on purpose: the bootable cases must still be refused for their size and
  // not for a missing system file.
  SystemFileFolder noSystemFiles;
  const auto run = Format(c.sectorCount, c.options, {}, c.diskSectors, c.language);
  EXPECT_FALSE(run->succeeded);
  EXPECT_FALSE(run->page.flagAtFinish);
  EXPECT_EQ(run->page.events, c.events);
  EXPECT_TRUE(run->SectorsAre(c.untouchedFrom, c.diskSectors - 1, kMarker));
  // In the case that starts at 63 the master boot record area has been written, so an empty write
  // list is expected just where nothing at all may change.
  if (c.untouchedFrom == 0) {
    EXPECT_TRUE(run->disk->writes.empty());
  }
}

// The sizes sit on the limits. 19 sectors are used up by 1 boot sector, 2 FATs of one sector and
// 16 root sectors, leaving no cluster. In HDD mode a disk of 63 sectors ends where the volume
// would begin. With 512 sectors per FAT, 132113 − 1 − 1024 − 16 leaves 131072 = 2 × 65536 data
// sectors. Cluster index 8 is out of range and is refused without a message.
const RefusalCase kRefusals[] = {
    {"3.75 GiB with 512-byte clusters", 7864320, Options(0, 2, 256), 128, kEnglish,
     {"status: The total number of allocation units is more than FAT16 supports!",
      "box information/ok " + kEnglishTitle + ": The allocation unit is not less65536", "refresh", "finished"},
     0},
    {"too many clusters in HDD mode: the master boot record is already out", 7864320,
     Bootable(BootMode::Hdd, 63, Options(0, 2, 256)), 128, kEnglish,
     {"status: The total number of allocation units is more than FAT16 supports!",
      "box information/ok " + kEnglishTitle + ": The allocation unit is not less65536", "refresh", "finished"},
     63},
    {"exact multiple of 65536 data sectors", 132113, Options(0, 2, 256), 128, kEnglish,
     {"status: The total number of allocation units is more than FAT16 supports!",
      "box information/ok " + kEnglishTitle + ": The allocation unit is not less 1024", "refresh", "finished"},
     0},
    {"too small for one cluster", 19, Options(0, 2, 256), 19, kEnglish,
     {"status: The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!",
      "box error/ok " + kEnglishTitle +
          ": The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!",
      "refresh", "finished"},
     0},
    {"too small in HDD mode: refused before the master boot record", 63,
     Bootable(BootMode::Hdd, 63, Options(0, 2, 16)), 63, kEnglish,
     {"status: The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!",
      "box error/ok " + kEnglishTitle +
          ": The usb disk is too small to hold the boot sector, FATs, root directory and one allocation unit!",
      "refresh", "finished"},
     0},
    {"Chinese texts, English title", 7864320, Options(0, 2, 256), 128, kChinese,
     {"status: 当前分配单元总数超过了FAT16所能支持的最大数目！",
      "box information/ok " + kEnglishTitle + ": 分配单元不小于65536",
      "refresh", "finished"},
     0},
    {"options no page can produce", 32768, Options(8, 2, 256), 64, kEnglish, {"refresh", "finished"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // the index is used and not the descriptive text.
                           return "Case" + std::to_string(info.index);
                         });

TEST(MasterBootRecordTest, OverLimitInHddModeLeavesOnlyTheRecord) {
  // The volume is refused for its cluster count only after the record and the cleared sectors
  // behind it are out. The 7680 used below is 7,864,320 / 1024.
  const auto run = Format(7864320, Bootable(BootMode::Hdd, 63, Options(0, 2, 256)), {}, 128);
  // ⌊7680 / 63⌋ = 121 heads: end head 0x78.
  EXPECT_EQ(Bytes(run->Sector(0), 0x1BE, 8), (std::vector<std::uint8_t>{0x80, 0x01, 0x01, 0x00, 0x06, 0x78, 0xFF, 0xFF}));
  EXPECT_TRUE(run->SectorsAre(1, 62, 0x00));
}

TEST(MasterBootRecordTest, HeadsCappedForTheLargestDisks) {
  // 0xFFFFFFFF sectors with 32 per track: ⌊4194303 / 32⌋ heads do not fit 8 bits.
  const auto run = Format(0xFFFFFFFF, Bootable(BootMode::Hdd, 32, Options(7, 2, 256)), {}, 64);
  // Even 64 KiB clusters, 128 sectors each, leave far too many of them on a disk of this size.
  EXPECT_FALSE(run->succeeded) << "refused as FAT16, after the record";
  // Heads stop at 255, so the end head is 0xFE. The end sector byte 0xE0 combines sector 32 with
  // the two high bits of cylinder 1023. The length is 0xFFFFFFFF − 32 = 0xFFFFFFDF.
  EXPECT_EQ(Bytes(run->Sector(0), 0x1BE, 16), (std::vector<std::uint8_t>{0x80, 0x01, 0x01, 0x00, 0x06, 0xFE, 0xE0, 0xFF,  //
                                                                          0x20, 0x00, 0x00, 0x00, 0xDF, 0xFF, 0xFF, 0xFF}));
}


// A bootable volume whose system files cannot be copied is refused before the first write,
// the master boot record's included; the page is told which file and how much room.
TEST(SystemFileRefusalTest, RefusedBeforeAnyWriteWithTheFileAndTheRoom) {
  struct Case {
    const char* what;
    std::uint32_t sectorCount;
    UsbFormatOptions options;
    std::vector<std::size_t> sizes;
    std::string says;  // after the folder
  };
  // A FAT16 sector holds 256 entries, so two of them less the two reserved entries give 510
  // clusters, or 261120 bytes at 512 each. With 1024-byte clusters the room is 510 KiB, and a 500
  // KiB first file leaves 10240 bytes for the second. The FAT12 volume of 200 sectors keeps 200 −
  // 1 − 2 − 1 = 196 for data, which is 100352 bytes.
  const Case cases[] = {
      {"FAT16 window with 512-byte clusters: 510 clusters", 32768, Bootable(BootMode::Fdd, 32, Options(0, 2, 256)),
       {510 * 512 + 1, 0, 0}, "/OS6A (261121 bytes) does not fit: the first FAT sectors leave room for 261120 bytes."},
      {"the window in HDD mode, second file", 131072, Bootable(BootMode::Hdd, 63, Options(1, 2, 256)),
       {500 * 1024, 10 * 1024 + 1, 0},
       "/OS6B (10241 bytes) does not fit: the first FAT sectors leave room for 10240 bytes."},
      {"a FAT12 volume too small for the files", 200, Bootable(BootMode::Fdd, 32, Options(0, 2, 16)),
       {110000, 0, 0}, "/OS6A (110000 bytes) does not fit: the volume has room for 100352 bytes."},
      {"a missing COMMAND.COM", 32768, Bootable(BootMode::Zip, 32, Options(0, 2, 256)), {10, 10},
       "/OS6C is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so the case without OS6C cannot find one left by the case before
    // it.
    ScratchDirectory scratch;
    const char letters[] = {'A', 'B', 'C'};
    for (std::size_t f = 0; f < c.sizes.size(); ++f) {
      testing::WriteWholeFile(scratch.File(std::string("OS6") + letters[f]), std::vector<std::uint8_t>(c.sizes[f], 1));
    }
    const ScopedSystemFileFolder systemFileFolder(scratch.Path());
    // No write is expected, so the disk in memory is capped at 4096 sectors even when the record
    // claims more.
    const auto run = Format(c.sectorCount, c.options, {}, std::min<std::uint32_t>(c.sectorCount, 4096));
    // The folder and the file name joined by the system's separator ('/' in the texts above).
    const std::string text = "System file " + scratch.Path().string() +
                             static_cast<char>(std::filesystem::path::preferred_separator) + c.says.substr(1);
    EXPECT_FALSE(run->succeeded);
    EXPECT_EQ(run->page.events, (std::vector<std::string>{"status: " + text, "box error/ok [Format usb disk]: " + text,
                                                          "refresh", "finished"}));
    EXPECT_TRUE(run->disk->writes.empty());
    EXPECT_TRUE(run->SectorsAre(0, std::min<std::uint32_t>(c.sectorCount, 4096) - 1, kMarker));
  }
}

// A disk that ends before the volume does (a fake capacity, a stick that fills up): the
// fill stops there, the format fails and says at which sector, after how many bytes and why
// (a write cut short at the disk's end counts as no space left).
TEST(FillFailureTest, AFillThatStopsPartWayFailsTheFormatAndSaysWhere) {
  // The record claims 32768 sectors in each case, while the disk behind it is shorter.
  struct Case {
    const char* what;
    std::uint32_t diskSectors;
    Faults faults;
    std::uint32_t stoppedAt;
  };
  // 16 MiB, 512-byte clusters, 2 FATs, 256 root entries: data from sector 271, in runs
  // of 40 sectors.
  const Case cases[] = {
      {"the disk ends at sector 20000", 20000, {}, 271 + 493 * 40},
      {"the disk ends right after the root directory", 271, {}, 271},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = Format(32768, Filled(0xE5, Options(0, 2, 256)), c.faults, c.diskSectors);
    EXPECT_FALSE(run->succeeded);
    EXPECT_FALSE(run->page.flagAtFinish);
    // Bytes are counted from the start of the data area: 493 × 40 × 512 = 10,096,640 in the first
    // case and 0 in the second.
    const std::string text = "The data-area fill stopped at sector " + std::to_string(c.stoppedAt) + " after " +
                             std::to_string(std::uint64_t{c.stoppedAt - 271} * 512) + " bytes: No space left on device.";
    EXPECT_EQ(run->page.events, (std::vector<std::string>{"status: " + text, "box error/ok [Format usb disk]: " + text,
                                                          "refresh", "finished"}));
    // In the second case the range runs from 271 to 270, which is empty and passes.
    EXPECT_TRUE(run->SectorsAre(271, c.stoppedAt - 1, 0xE5));
  }
}

// A chosen volume size: the volume ends there, the partition entry says so, the rest of
// the disk is untouched, also by the fill.
TEST(VolumeSizeTest, TheVolumeEndsWhereAskedAndTheRestIsLeftAlone) {
  SystemFileFolder systemFiles({100, 100, 100});
  struct Case {
    const char* what;
    UsbFormatOptions options;
    std::uint32_t start;
  };
  const Case cases[] = {
      {"plain", Filled(0xE5, Options(0, 2, 256)), 0},
      {"HDD 63", Filled(0xE5, Bootable(BootMode::Hdd, 63, Options(0, 2, 256))), 63},
  };
  // Taken by value, because the volume size is set on the copy.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    c.options.volumeSectors = 20000;
    const auto run = Format(32768, c.options);
    ASSERT_TRUE(run->succeeded) << (run->page.events.empty() ? "" : run->page.events.front());
    const auto boot = run->Sector(c.start);
    // 20000 fits into the 16-bit sector count at 0x13.
    EXPECT_EQ(GetLe16(boot, 0x13), 20000u);
    // The fill stops one sector short of the volume's end, so the old bytes begin at its last
    // sector and not just behind it.
    EXPECT_TRUE(run->SectorsAre(c.start + 20000 - 1, 32767, kMarker)) << "the volume's last sector and all past it";
    if (c.start != 0) {
      // Within a partition entry, the start sector is at offset 8 and the length at offset 12.
      EXPECT_EQ(GetLe32(run->Sector(0), 0x1BE + 8), 63u);
      EXPECT_EQ(GetLe32(run->Sector(0), 0x1BE + 12), 20000u) << "the partition is the volume";
    }
  }
  // Larger than the disk from the partition start: refused untouched.
  UsbFormatOptions tooLarge = Options(0, 2, 256);
  // One sector more than the disk has.
  tooLarge.volumeSectors = 32769;
  const auto refused = Format(32768, tooLarge);
  EXPECT_FALSE(refused->succeeded);
  EXPECT_TRUE(refused->disk->writes.empty());
}

struct FaultSetup {
  const char* name;
  std::uint32_t sectorCount;
  UsbFormatOptions options;  // with a fill, which must not start after a failed write
  // A lower bound for the number of writes. System files add further ones that are not counted
  // here.
  std::size_t steps;         // mandatory steps; a clearing step may take several writes
};

const FaultSetup kFaultSetups[] = {
    // boot sector, FAT clear, FAT 1 head, FAT 2 head, root clear, label
    {"plain, label, fill", 32768, Filled(0xE5, Options(0, 2, 256, "DATA")), 6},
    // and before them the clearing of sectors 0-62 and the master boot record
    {"HDD 63, label, fill", 32768, Filled(0xE5, Bootable(BootMode::Hdd, 63, Options(0, 2, 256, "DATA"))), 8},
    {"one FAT, no label, fill", 32768, Filled(0x00, Options(1, 1, 512)), 4},
};

// First records the writes of a faultless run, then repeats the format once for each write,
// failing or shortening that write. Each repeat must stop exactly there. The fill is left out of
// these rounds because its many runs would multiply them, and is tested by one failure at the end.
TEST(FaultInjectionTest, EachWriteFailingEndsTheFormatThere) {
  SystemFileFolder systemFiles({100, 100, 100});
  for (const FaultSetup& setup : kFaultSetups) {
    SCOPED_TRACE(setup.name);
    UsbFormatOptions withoutFill = setup.options;
    withoutFill.fillDataArea = false;
    const auto clean = Format(setup.sectorCount, withoutFill);
    ASSERT_TRUE(clean->succeeded);
    // Without the fill every write is part of the job, the system files' included.
    const std::size_t all = clean->disk->writes.size();
    ASSERT_GE(all, setup.steps);
    // The volume's first sector, 0 or 63 in these setups, through which the clean disk's boot
    // sector is found.
    const std::uint32_t start = PartitionStartFor(setup.options);
    // The data area's start is read from the boot sector the format wrote, and the volume's start
    // is added to make it a disk address.
    const std::uint64_t dataStart = start + RegionsOf(std::span<const std::uint8_t, 512>(clean->Sector(start).data(), 512)).firstDataSector;
    const auto& writes = clean->disk->writes;
    // The boot sector goes down last, behind everything else.
    ASSERT_EQ(writes.back().position, std::uint64_t{start} * 512);
    // Counts the layout writes, those before the first one into the data area. The search leaves
    // out the final boot sector write, so without system files the result is one less than the
    // total.
    const std::size_t beforeData = static_cast<std::size_t>(
        std::find_if(writes.begin(), writes.end() - 1, [&](const auto& call) { return call.position / 512 >= dataStart; }) -
        writes.begin());

    for (std::size_t n = 1; n <= all; ++n) {
      // A write that fails outright and one that transfers too little must end the same way.
      for (const bool shortWrite : {false, true}) {
        Faults faults;
        (shortWrite ? faults.shortWrite : faults.failWrite) = static_cast<int>(n);
        const auto run = Format(setup.sectorCount, withoutFill, faults);
        EXPECT_FALSE(run->succeeded) << "write " << n << (shortWrite ? " short" : " failed");
        EXPECT_FALSE(run->page.flagAtFinish);
        // The faulty write is itself recorded, so stopping at write n leaves exactly n entries.
        EXPECT_EQ(run->disk->writes.size(), n) << "nothing written after write " << n;
        EXPECT_EQ(run->page.writesAtRefresh, n);
        // Layout writes and the final boot sector fail without a message. Those in between belong
        // to the system file copy, which reports its failure in the status line and in a box.
        if (n <= beforeData || n == all) {
          EXPECT_EQ(run->page.events, kQuietEnd);
        } else {
          // The system files' copy says why it stopped.
          ASSERT_EQ(run->page.events.size(), 4u);
          EXPECT_NE(run->page.events[1].find("box error/ok"), std::string::npos) << run->page.events[1];
          EXPECT_NE(run->page.events[1].find("Copying system files from"), std::string::npos) << run->page.events[1];
        }
      }
    }

    // The first write past the layout belongs to the fill: it fails the format too, and
    // says where the fill stopped.
    Faults fillFails;
    // Write numbers count from 1, so beforeData + 1 is the first write after the layout. With the
    // fill switched on, that is the first run of the fill.
    fillFails.failWrite = static_cast<int>(beforeData + 1);
    const auto filled = Format(setup.sectorCount, setup.options, fillFails);
    EXPECT_FALSE(filled->succeeded) << "a failed fill fails the format";
    // The failed write is the last one, so the boot sector was not written either.
    EXPECT_EQ(filled->disk->writes.size(), beforeData + 1) << "no system files after a failed fill";
    ASSERT_EQ(filled->page.events.size(), 4u);
    // The first run failed, so the fill reports its own start and 0 bytes.
    EXPECT_EQ(filled->page.events[0], "status: The data-area fill stopped at sector " + std::to_string(dataStart) +
                                          " after 0 bytes: " + SystemErrorText(EIO) + ".");
  }
}

// The write to fail is looked up by its position, the root directory at sector 255, so the test
// does not depend on how many writes clear the FATs before it.
TEST(FaultInjectionTest, FailedRootClearIsTraced) {
  const auto clean = Format(32768, Options(0, 2, 256));
  const auto& writes = clean->disk->writes;
  const auto rootClear = std::find_if(writes.begin(), writes.end(),
                                      [](const testing::WriteCall& call) { return call.position == 255 * 512; });
  ASSERT_NE(rootClear, writes.end());
  Faults faults;
  // Index 0 in the list is write number 1, hence the added one.
  faults.failWrite = static_cast<int>(rootClear - writes.begin()) + 1;
  const auto run = Format(32768, Options(0, 2, 256), faults);
  EXPECT_FALSE(run->succeeded);
  EXPECT_EQ(run->traces,
            (std::vector<std::string>{"FatAddr:1", "FatAddr:80", "RootDirSectNum:ff", "Clear Root Sector failure.\n"}));
}

TEST(FaultInjectionTest, FailedFlushMeansNoSuccess) {
  Faults faults;
  // All writes succeed here. The flush alone decides, and its failure withholds the success flag
  // without a message to the page.
  faults.failFlush = 1;
  const auto run = Format(32768, Options(0, 2, 256, "DATA"), faults);
  EXPECT_FALSE(run->succeeded);
  EXPECT_FALSE(run->page.flagAtFinish);
  EXPECT_EQ(run->page.events, kQuietEnd);
}

TEST(FaultInjectionTest, FailedSeekOfTheBootSectorEndsTheFormat) {
  Faults faults;
  // The first seek comes ahead of every write, so the disk is left as it was.
  faults.failSeek = 1;
  const auto run = Format(32768, Options(0, 2, 256), faults);
  EXPECT_FALSE(run->succeeded);
  EXPECT_TRUE(run->disk->writes.empty());
}

}  // namespace
}  // namespace quorvex
