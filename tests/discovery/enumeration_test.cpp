// The enumeration over recorded platform answers: which volumes make which records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discovery/drive_list.h"
#include "discovery/enumeration.h"
#include "discovery/recorded_disk_source.h"
#include "disk/trace.h"

namespace quorvex {
namespace {

// Runs the removable-disk enumeration and the list refresh against answers held in memory, so the
// results don't depend on what is plugged in. A test fills a RecordedDiskSource with volumes and
// with disks keyed by names such as "physicaldrive1", lets EnumerateRemovableDisks build a
// DriveTable, then reads back the table and often the source's call log. The log shows what the
// table can't: whether a volume was closed in time and how often a disk was asked. The refresh
// tests put a list on top, and a list subclass notes the order of the steps. Two small tests at
// the end cover chained sources and the busy error.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Length 0 means "the rest of the disk": DiskOf(2880) starts its partition at 2048 and gives it
// 2880 - 2048 = 832 sectors. The subtraction is unsigned, so a caller that leaves length at 0
// needs at least `start` sectors. A disk without a partition table is written DiskOf(2880, 512, 0,
// 2880).
RecordedDisk DiskOf(std::uint32_t sectors, std::uint32_t sectorSize = 512, std::uint64_t start = 2048,
                    std::uint64_t length = 0, bool filterPresent = false) {
  RecordedDisk disk;
  disk.capacity = {sectorSize, sectors, start, length == 0 ? sectors - start : length};
  // The stick of another vendor stands first on purpose: a lookup for the Generic disk has to pass
  // over it and end at \Device\00000042, so taking the first entry blindly would show up.
  disk.interfaces = std::vector<DiskInterface>{
      {true, "\\\\?\\usbstor#disk&ven_other&prod_stick#1", "\\Device\\00000041"},
      {true, "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_1.00#2", "\\Device\\00000042"},
  };
  disk.filterPresent = filterPresent;
  return disk;
}

// Every volume the enumeration opened was closed before it opened the next one.
void ExpectEachVolumeClosedBeforeTheNext(const RecordedDiskSource& source) {
  EXPECT_EQ(source.openVolumes, 0);
  std::string open;
  // Walks the log with at most one name held in `open`. An open that finds a name still held fails
  // the test, and so does a close that names a different volume or comes when nothing is held.
  for (const std::string& call : source.calls) {
    if (call.rfind("open ", 0) == 0) {
      EXPECT_TRUE(open.empty()) << open << " still open at " << call;
      const std::string name = call.substr(5);
      // The log also holds attempts that failed. Only a volume recorded as openable counts as
      // open; otherwise a refused one, such as C: in the test of skipped volumes, would seem to be
      // left open.
      const bool opens = std::any_of(source.volumes.begin(), source.volumes.end(),
                                     [&](const RecordedVolume& v) { return v.driveName == name && v.opens; });
      if (opens) open = name;
    } else if (call.rfind("close ", 0) == 0) {
      EXPECT_EQ(call.substr(6), open);
      open.clear();
    }
  }
  EXPECT_TRUE(open.empty());
}

TEST(EnumerateRemovableDisksTest, NoVolumesOrOnlyFloppyDrivesGiveAnEmptyTable) {
  // Both cases of the letters are tried, since a check for "A:" alone would let "a:" through.
  for (const std::vector<std::string>& letters :
       {std::vector<std::string>{}, std::vector<std::string>{"A:", "B:", "a:", "b:"}}) {
    RecordedDiskSource source;
    for (const std::string& letter : letters) {
      source.volumes.push_back(RecordedDiskSource::UsbVolume(letter, 1, Fat12, 1'474'560));
    }
    // The disk behind the letters has a recorded answer, so the empty table comes from the letters
    // being skipped and not from a disk without data.
    source.disks["physicaldrive1"] = DiskOf(2880);
    DriveTable table{};
    SetText(table[0].deviceName, "physicaldrive9");  // left from an earlier refresh
    EnumerateRemovableDisks(table, source);
    EXPECT_EQ(CountRecordsInUse(table), 0u);
    EXPECT_EQ(std::count_if(source.calls.begin(), source.calls.end(),
                            [](const std::string& call) { return call.rfind("open", 0) == 0; }),
              0)
        << "floppy drives are never opened";
  }
}

TEST(EnumerateRemovableDisksTest, OneVolumeMakesOneFullRecord) {
  RecordedDiskSource source;
  // 1'048'576'000 bytes are exactly 1000 MiB, hence "1000.0M" in the summary below. The disk
  // itself has 3'905'536 * 512 = 1'999'634'432 bytes, about 1.86 GiB, which the entry text rounds
  // to 1.9GB.
  source.volumes.push_back(RecordedDiskSource::UsbVolume("E:", 1, Fat16, 1'048'576'000));
  source.disks["physicaldrive1"] = DiskOf(3'905'536, 512, 63, 3'905'473, true);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);

  ASSERT_EQ(CountRecordsInUse(table), 1u);
  const DriveRecord& record = table[0];
  EXPECT_EQ(TextOf(record.deviceName), "physicaldrive1");
  EXPECT_EQ(record.diskNumber, 1u);
  EXPECT_EQ(TextOf(record.driveName), "E:");
  EXPECT_EQ(TextOf(record.volumeSummary), "E:(1000.0M,FAT16) ");
  EXPECT_EQ(record.bytesPerSector, 512u);
  EXPECT_EQ(record.sectorCount, 3'905'536u);
  EXPECT_EQ(record.firstPartitionStart, 63u);
  EXPECT_EQ(record.firstPartitionLength, 3'905'473u);
  EXPECT_EQ(TextOf(record.productName), "Generic Flash Disk");
  // The pattern is built from the vendor and product names with underscores for the inner blanks.
  // It is what finds the device object name in the next check, although the recorded interface
  // paths are in lower case.
  EXPECT_EQ(TextOf(record.hardwareIdPattern), "VEN_Generic&PROD_Flash_Disk");
  EXPECT_EQ(TextOf(record.deviceObjectName), "\\Device\\00000042");
  EXPECT_EQ(record.filterPresent, 1u);
  EXPECT_EQ(record.plannedFatType, 0u);
  EXPECT_EQ(record.heads, 0u);
  EXPECT_EQ(DriveEntryText(record, DrivePage::Enhanced),
            "+ 1.Generic Flash Disk(1.9GB\\512B): E:(1000.0M,FAT16) ");
  ExpectEachVolumeClosedBeforeTheNext(source);
}

TEST(EnumerateRemovableDisksTest, VolumesJoinTheirOwnDiskEvenWithAnotherDiskBetween) {
  RecordedDiskSource source;
  // F: on disk 2 sits between the two volumes of disk 1. An enumeration that compared a volume
  // only with the record made last would give G: a third record.
  source.volumes = {
      RecordedDiskSource::UsbVolume("E:", 1, Fat16, 1000 * kMiB),
      RecordedDiskSource::UsbVolume("F:", 2, Fat12, 1'474'560, "Other", "Stick"),
      RecordedDiskSource::UsbVolume("G:", 1, Fat32, 8ull << 30),
  };
  source.disks["physicaldrive1"] = DiskOf(20'000'000);
  source.disks["physicaldrive2"] = DiskOf(2880, 512, 0, 2880);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);

  ASSERT_EQ(CountRecordsInUse(table), 2u);
  EXPECT_EQ(TextOf(table[0].driveName), "E:");
  // G: is appended to the summary of the first record, while driveName keeps E:, the first volume
  // seen on that disk. 8 << 30 bytes are 8192 MiB.
  EXPECT_EQ(TextOf(table[0].volumeSummary), "E:(1000.0M,FAT16) G:(8192.0M,FAT32) ");
  EXPECT_EQ(TextOf(table[1].driveName), "F:");
  EXPECT_EQ(TextOf(table[1].volumeSummary), "F:(1.4M,FAT12) ");
  EXPECT_EQ(TextOf(table[1].productName), "Other Stick");
  // A disk is asked about once, however many volumes it has.
  EXPECT_EQ(std::count(source.calls.begin(), source.calls.end(), "capacity physicaldrive1"), 1);
  // The second volume of a known disk still needs its own file system query, because its summary
  // text depends on it; only the questions about the disk are saved.
  EXPECT_EQ(std::count(source.calls.begin(), source.calls.end(), "fat G:"), 1);
  ExpectEachVolumeClosedBeforeTheNext(source);
}

// Each volume here differs from a qualifying one in a single point: it doesn't open, lies on disk
// 0, reports another bus, reports another device type, or has no device number. A record in the
// table therefore points to the one check that failed to hold.
TEST(EnumerateRemovableDisksTest, VolumesThatDoNotQualifyAreClosedAndSkipped) {
  RecordedVolume unopenable = RecordedDiskSource::UsbVolume("C:", 4, Fat32, kMiB);
  unopenable.opens = false;
  RecordedVolume systemDisk = RecordedDiskSource::UsbVolume("D:", 0, Fat32, kMiB);
  RecordedVolume sata = RecordedDiskSource::UsbVolume("H:", 5, Fat32, kMiB);
  sata.descriptor->busType = kBusTypeAta;
  RecordedVolume cdRom = RecordedDiskSource::UsbVolume("I:", 6, FatNone, kMiB);
  cdRom.deviceNumber->deviceType = kDeviceTypeCdRom;
  RecordedVolume noNumber = RecordedDiskSource::UsbVolume("J:", 7, Fat16, kMiB);
  noNumber.deviceNumber.reset();

  RecordedDiskSource source;
  source.volumes = {unopenable, systemDisk, sata, cdRom, noNumber};
  // All disk numbers from 0 to 7 get answers, so that no volume is left out merely because its
  // disk is unknown.
  for (int disk = 0; disk <= 7; ++disk) source.disks["physicaldrive" + std::to_string(disk)] = DiskOf(2880);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);

  EXPECT_EQ(CountRecordsInUse(table), 0u);
  // C: is missing from this list because it never opened and so has nothing to close.
  for (const char* closed : {"close D:", "close H:", "close I:", "close J:"}) {
    EXPECT_NE(std::find(source.calls.begin(), source.calls.end(), closed), source.calls.end()) << closed;
  }
  // No disk may be asked for its capacity: the volumes have to be turned away before any question
  // goes to the disk behind them.
  EXPECT_EQ(std::count_if(source.calls.begin(), source.calls.end(),
                          [](const std::string& call) { return call.rfind("capacity", 0) == 0; }),
            0);
  ExpectEachVolumeClosedBeforeTheNext(source);
}

TEST(EnumerateRemovableDisksTest, FailedDescriptorStillListsTheDiskWithoutNames) {
  RecordedVolume volume = RecordedDiskSource::UsbVolume("K:", 3, Fat16, 500 * kMiB);
  // Without a descriptor there is no bus type to test. The disk is listed all the same, so a
  // failed query is not treated like a bus that is known to be wrong.
  volume.descriptor.reset();
  RecordedVolume noVendor = RecordedDiskSource::UsbVolume("L:", 4, Fat16, 500 * kMiB);
  noVendor.descriptor->vendorId.reset();

  RecordedDiskSource source;
  source.volumes = {volume, noVendor};
  source.disks["physicaldrive3"] = DiskOf(1'024'000);
  source.disks["physicaldrive4"] = DiskOf(1'024'000);
  DriveTable table{};
  EnumerateRemovableDisks(table, source);

  ASSERT_EQ(CountRecordsInUse(table), 2u);
  EXPECT_EQ(TextOf(table[0].deviceName), "physicaldrive3");
  EXPECT_EQ(TextOf(table[0].productName), "(NULL) (NULL)");
  // The placeholder text goes into the pattern as well. It matches none of the recorded
  // interfaces, which is why the device object name stays empty.
  EXPECT_EQ(TextOf(table[0].hardwareIdPattern), "VEN_(NULL)&PROD_(NULL)");
  EXPECT_EQ(TextOf(table[0].deviceObjectName), "");
  EXPECT_EQ(TextOf(table[1].productName), "(NULL) Flash Disk");
}

// Three kinds of failure, each on a disk of its own: answers that failed, a capacity with a zero
// sector size, and a disk the source knows nothing about. None of them may cost the disk its
// record, since the volume alone is enough to list it.
TEST(EnumerateRemovableDisksTest, FailedQueriesLeaveZerosButKeepTheDisk) {
  RecordedDiskSource source;
  source.volumes = {
      RecordedDiskSource::UsbVolume("M:", 1, Fat16, 0),
      RecordedDiskSource::UsbVolume("N:", 2, FatNone, 0),
      RecordedDiskSource::UsbVolume("O:", 3, Fat16, kMiB),
  };
  source.disks["physicaldrive1"] = RecordedDisk{};  // capacity and layout failed
  source.disks["physicaldrive1"].interfaces.reset();
  source.disks["physicaldrive2"] = RecordedDisk{};
  source.disks["physicaldrive2"].capacity = {0, 1, 0, 0};  // card reader without a medium
  // physicaldrive3 has no recorded answers at all.
  DriveTable table{};
  EnumerateRemovableDisks(table, source);

  ASSERT_EQ(CountRecordsInUse(table), 3u);
  EXPECT_EQ(table[0].sectorCount, 0u);
  EXPECT_EQ(table[0].bytesPerSector, 0u);
  EXPECT_EQ(table[0].firstPartitionStart, 0u);
  EXPECT_EQ(table[0].firstPartitionLength, 0u);
  EXPECT_EQ(TextOf(table[0].volumeSummary), "M:(0.0M,FAT16) ");
  EXPECT_EQ(table[1].sectorCount, 1u);
  EXPECT_EQ(table[1].bytesPerSector, 0u);
  EXPECT_EQ(TextOf(table[1].volumeSummary), "N:(0.0M,Unknown) ");
  // The sector size is 0, so 1 sector * 0 bytes gives a size of 0. The text must come out as
  // "0.000000B" without any division by the sector size.
  EXPECT_EQ(DriveEntryText(table[1], DrivePage::Standard), "2.Generic Flash Disk(0.000000B,N:(0.0M,Unknown) )");
  EXPECT_EQ(table[2].sectorCount, 0u);
  EXPECT_EQ(table[2].filterPresent, 0u);
}

TEST(EnumerateRemovableDisksTest, TableIsReplacedWholeAndNeverOverfills) {
  RecordedDiskSource source;
  // Forty disks with one volume each are more than the table holds. The last record must be disk
  // 32, so disks 33 to 40 are dropped and nothing is written behind the end.
  for (std::uint32_t disk = 1; disk <= 40; ++disk) {
    source.volumes.push_back(RecordedDiskSource::UsbVolume("v" + std::to_string(disk), disk, Fat16, kMiB));
  }
  DriveTable table{};
  EnumerateRemovableDisks(table, source);
  EXPECT_EQ(CountRecordsInUse(table), kDriveTableSize);
  EXPECT_EQ(TextOf(table.back().deviceName), "physicaldrive32");
  // This has to run before the volumes are cut down to one, because the helper looks up the logged
  // names in source.volumes. Afterwards "v2" would no longer be found, its open would not count,
  // and its close would look like a mistake.
  ExpectEachVolumeClosedBeforeTheNext(source);

  source.volumes.resize(1);
  EnumerateRemovableDisks(table, source);
  EXPECT_EQ(CountRecordsInUse(table), 1u);
  // Checks the data fields as well as the in-use state: a refresh that only marked old records as
  // free would leave stale sizes and summaries behind.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_FALSE(IsInUse(table[i])) << i;
    EXPECT_EQ(table[i].sectorCount, 0u) << i;
    EXPECT_EQ(TextOf(table[i].volumeSummary), "") << i;
  }
}

TEST(FindDeviceObjectNameTest, TakesTheFirstMatchAndStopsAtAnUnreadableDetail) {
  DriveRecord record;
  SetText(record.hardwareIdPattern, "VEN_Generic&PROD_Flash_Disk");
  const DiskInterface other{true, "usbstor#disk&ven_other&prod_stick", "\\Device\\1"};
  const DiskInterface first{true, "usbstor#disk&ven_generic&prod_flash_disk#A", "\\Device\\2"};
  const DiskInterface second{true, "usbstor#disk&ven_generic&prod_flash_disk#B", "\\Device\\3"};
  const DiskInterface unreadable{false, "", ""};

  EXPECT_EQ(FindDeviceObjectName(record, std::nullopt), 0);
  EXPECT_EQ(TextOf(record.deviceObjectName), "");
  // `first` and `second` both fit the pattern and differ only in their endings, A and B. The
  // result \Device\2 shows that the search ends at the first match.
  EXPECT_EQ(FindDeviceObjectName(record, std::vector{other, first, second}), 1);
  EXPECT_EQ(TextOf(record.deviceObjectName), "\\Device\\2");

  DriveRecord stopped;
  SetText(stopped.hardwareIdPattern, "VEN_Generic&PROD_Flash_Disk");
  std::vector<std::string> lines;
  {
    ScopedTraceCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    // Sets the error the trace line must report. It stands directly before the call, so that no
    // other step can replace the value in between.
    SetLastSystemError(5);
    // `first` would match but stands behind the unreadable entry, so it is never reached and the
    // name stays empty. The return value is still 1: it tells that there was a list to search, not
    // that a match was found.
    EXPECT_EQ(FindDeviceObjectName(stopped, std::vector{other, unreadable, first}), 1);
  }
  EXPECT_EQ(TextOf(stopped.deviceObjectName), "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("SetupDiGetDeviceInterfaceDetail:Last Err(5)", 0), 0u) << lines[0];
}

// A list that remembers the order of what the refresh did to it.
class RecordingList : public StoredDriveList {
 public:
  std::vector<std::string> steps;
  void ClearEntries() override {
    steps.push_back("clear");
    StoredDriveList::ClearEntries();
  }
  void SelectEntry(int index) override {
    steps.push_back("select " + std::to_string(index));
    StoredDriveList::SelectEntry(index);
  }
  void FocusList() override {
    steps.push_back("focus");
    StoredDriveList::FocusList();
  }
  void SetServiceChecked(bool checked) override {
    steps.push_back(checked ? "check" : "uncheck");
    StoredDriveList::SetServiceChecked(checked);
  }
};

RecordedDiskSource TwoDisks(bool secondServed) {
  RecordedDiskSource source;
  source.volumes = {RecordedDiskSource::UsbVolume("E:", 1, Fat12, 1'474'560),
                    RecordedDiskSource::UsbVolume("F:", 2, Fat16, 1000 * kMiB)};
  source.disks["physicaldrive1"] = DiskOf(2880, 512, 0, 2880);
  source.disks["physicaldrive2"] = DiskOf(2'048'000, 512, 2048, 0, secondServed);
  return source;
}

TEST(RefreshDriveListTest, EachPageEndsInItsOwnOrder) {
  struct Case {
    DrivePage page;
    int saved;
    bool secondServed;
    std::vector<std::string> steps;
    int selected;
  };
  // The saved index is handed to the list even when it is out of range: with two disks, "select 3"
  // is expected and the list itself ends at -1. Only the Enhanced page touches the service box,
  // which follows the selected disk: the second one is served, so 1 checks it, while 0 and 3
  // uncheck it.
  const Case cases[] = {
      {DrivePage::Enhanced, 1, true, {"clear", "focus", "select 1", "check"}, 1},
      {DrivePage::Enhanced, 0, true, {"clear", "focus", "select 0", "uncheck"}, 0},
      {DrivePage::Enhanced, 3, true, {"clear", "focus", "select 3", "uncheck"}, -1},
      {DrivePage::Standard, 1, false, {"clear", "select 1", "focus"}, 1},
      {DrivePage::Standard, 3, false, {"clear", "select 3", "focus"}, -1},
      {DrivePage::UsbFormat, 0, false, {"clear", "focus", "select 0"}, 0},
  };
  for (const Case& c : cases) {
    RecordedDiskSource source = TwoDisks(c.secondServed);
    // A new list for each case, because the steps pile up and are compared as a whole.
    RecordingList list;
    DriveTable table{};
    RefreshDriveList(c.page, list, table, source, c.saved);
    EXPECT_EQ(list.steps, c.steps) << "page " << static_cast<int>(c.page) << ", saved " << c.saved;
    EXPECT_EQ(list.SelectedEntry(), c.selected);
    ASSERT_EQ(list.Entries().size(), 2u);
    EXPECT_EQ(list.Entries()[0], DriveEntryText(table[0], c.page));
    EXPECT_EQ(list.Entries()[1], DriveEntryText(table[1], c.page));
  }
}

TEST(RefreshDriveListTest, ServedDiskShowsThePlusAndNoDisksShowNothing) {
  RecordedDiskSource source = TwoDisks(true);
  StoredDriveList list;
  DriveTable table{};
  RefreshDriveList(DrivePage::Enhanced, list, table, source, 1);
  // 2880 * 512 bytes are 1440 KiB. The disk that isn't served has "!" where the served one has
  // "+".
  EXPECT_EQ(list.Entries()[0], "! 1.Generic Flash Disk( 1440.0KB\\512B): E:(1.4M,FAT12) ");
  EXPECT_EQ(list.Entries()[1], "+ 2.Generic Flash Disk(1000.0MB\\512B): F:(1000.0M,FAT16) ");
  EXPECT_TRUE(list.ServiceChecked());

  RecordedDiskSource empty;
  // The same list and table are used again, so the checks below prove that the entries, the
  // selection, the check mark and the records of the first refresh are all taken back.
  RefreshDriveList(DrivePage::Enhanced, list, table, empty, 1);
  EXPECT_TRUE(list.Entries().empty());
  EXPECT_EQ(list.SelectedEntry(), -1);
  EXPECT_FALSE(list.ServiceChecked());
  EXPECT_EQ(CountRecordsInUse(table), 0u);
}

TEST(ChainedDiskSourceTest, AsksTheSourceThatListedTheVolume) {
  RecordedDiskSource first;
  first.volumes = {RecordedDiskSource::UsbVolume("E:", 1, Fat16, kMiB)};
  first.disks["physicaldrive1"] = DiskOf(4096);
  RecordedDiskSource second;
  second.volumes = {RecordedDiskSource::UsbVolume("img", 2, Fat12, 1'474'560)};
  second.disks["physicaldrive2"] = DiskOf(2880, 512, 0, 2880);
  // The chain is given pointers, so both sources have to live as long as it is used. Only the
  // second one knows "img" and disk 2; a question sent to the wrong side would give no 2880
  // sectors.
  ChainedDiskSource chained({&first, &second});
  DriveTable table{};
  EnumerateRemovableDisks(table, chained);
  ASSERT_EQ(CountRecordsInUse(table), 2u);
  EXPECT_EQ(TextOf(table[1].driveName), "img");
  EXPECT_EQ(table[1].sectorCount, 2880u);
  EXPECT_EQ(chained.DevicePathOf("physicaldrive2"), "recorded:physicaldrive2");
  EXPECT_EQ(std::count(first.calls.begin(), first.calls.end(), "open img"), 0);
}

TEST(SharingViolationTest, OnlyBusyMeansUsedByAnotherApplication) {
  // A file that is missing or not permitted must not be reported as in use, so only EBUSY counts.
  EXPECT_TRUE(IsSharingViolation(EBUSY));
  EXPECT_FALSE(IsSharingViolation(ENOENT));
  EXPECT_FALSE(IsSharingViolation(EACCES));
  EXPECT_FALSE(IsSharingViolation(0));
}

}  // namespace
}  // namespace quorvex
