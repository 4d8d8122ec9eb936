// The texts of the drive records and lists: byte-exact, since a user picks the disk to
// overwrite by reading them.
#include <gtest/gtest.h>

#include <string>

#include "discovery/drive_list.h"
#include "discovery/drive_record.h"

namespace quorvex {
namespace {

TEST(TrimBlanksTest, DropsBlanksAndTabsAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t  \t", ""},
      {"Generic ", "Generic"},
      {" Flash Disk  ", "Flash Disk"},
      {"\t a\tb c \t", "a\tb c"},
      {"x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(HardwareIdPatternTest, MatchesInterfacePaths) {
  const std::string longPattern = std::string(kMaxHardwareIdPatternLength, 'a') + "X";
  struct Case {
    std::string path;
    std::string pattern;
    bool matches;
  };
  const Case cases[] = {
      {"", "VEN_A", false},
      {"usbstor#disk&ven_a", "", false},
      {"usbstor#disk&ven_generic&prod_flash_disk&rev_1.00#5&2b", "VEN_Generic&PROD_Flash_Disk", true},
      {"usbstor#disk&ven_generic&prod_flash&rev_1.00", "VEN_Generic&PROD_Flash_Disk", false},
      {"usbstor#disk&ven_a#b&prod_x", "VEN_A/B", true},
      {"usbstor#disk&ven_a#b&prod_x", "VEN_A\\B", true},
      {"usbstor#disk&ven_a/b&prod_x", "VEN_A/B", false},  // only the pattern is converted
      {std::string(kMaxHardwareIdPatternLength, 'a'), longPattern, true},  // cut to 259
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesHardwareIdPattern(c.path, c.pattern), c.matches) << c.path << " / " << c.pattern;
  }
}

TEST(VolumeTextTest, ShowsSizeInMebibytesAndFatType) {
  struct Case {
    const char* driveName;
    FatType fatType;
    std::uint64_t totalBytes;
    const char* text;
  };
  const Case cases[] = {
      {"E:", Fat16, 1'048'576'000, "E:(1000.0M,FAT16) "},
      {"F:", Fat12, 1'474'560, "F:(1.4M,FAT12) "},
      {"G:", Fat32, 8ull << 30, "G:(8192.0M,FAT32) "},  // not taken modulo 4 GiB
      {"sdb1", FatNone, 0, "sdb1(0.0M,Unknown) "},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeText(c.driveName, c.fatType, c.totalBytes), c.text);
}

TEST(DriveRecordTest, VendorAndProductBecomeNameAndPattern) {
  EXPECT_EQ(ProductNameOf("Generic ", " Flash Disk  "), "Generic Flash Disk");
  EXPECT_EQ(HardwareIdPatternOf("Generic ", " Flash Disk  "), "VEN_Generic&PROD_Flash_Disk");
  EXPECT_EQ(HardwareIdPatternOf("(NULL)", "(NULL)"), "VEN_(NULL)&PROD_(NULL)");
}

TEST(DriveRecordTest, TextsAreCutAtTheirFieldWidth) {
  DriveRecord record;
  EXPECT_TRUE(SetText(record.deviceName, "physicaldrive12"));
  EXPECT_EQ(TextOf(record.deviceName), "physicaldrive12");
  EXPECT_FALSE(SetText(record.deviceName, std::string(25, 'n')));
  EXPECT_EQ(TextOf(record.deviceName), std::string(19, 'n'));
  EXPECT_EQ(record.deviceName.back(), '\0');

  // Five volume texts of 24 characters fill the 100-byte summary: the fifth is cut.
  const std::string volume = "sdb1(1000.0M,FAT16)     ";
  ASSERT_EQ(volume.size(), 24u);
  SetText(record.volumeSummary, "");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(AppendText(record.volumeSummary, volume));
  EXPECT_FALSE(AppendText(record.volumeSummary, volume));
  EXPECT_EQ(TextOf(record.volumeSummary), volume + volume + volume + volume + volume.substr(0, 3));
  EXPECT_FALSE(AppendText(record.volumeSummary, "x"));
  EXPECT_EQ(TextOf(record.volumeSummary).size(), 99u);

  // A shorter text leaves nothing of the longer one it replaces.
  SetText(record.productName, "a longer product name");
  SetText(record.productName, "short");
  EXPECT_EQ(TextOf(record.productName), "short");
  EXPECT_EQ(record.productName[6], '\0');
}

TEST(DriveRecordTest, ReadersStopAtTheFirstRecordNotInUse) {
  DriveTable table{};
  EXPECT_EQ(CountRecordsInUse(table), 0u);
  SetText(table[0].deviceName, "physicaldrive1");
  SetText(table[1].deviceName, "physicaldrive2");
  SetText(table[3].deviceName, "physicaldrive4");
  EXPECT_EQ(CountRecordsInUse(table), 2u);
}

DriveRecord RecordOf(std::uint32_t sectors, std::uint32_t sectorSize, std::uint32_t filterPresent = 0) {
  DriveRecord record;
  SetText(record.deviceName, "physicaldrive1");
  record.diskNumber = 1;
  record.sectorCount = sectors;
  record.bytesPerSector = sectorSize;
  record.filterPresent = filterPresent;
  SetText(record.productName, "Generic Flash Disk");
  SetText(record.volumeSummary, "E:(1.4M,FAT12) ");
  return record;
}

TEST(DriveEntryTextTest, EachPageShowsTheSizeInItsForm) {
  using enum DrivePage;
  struct Case {
    DrivePage page;
    std::uint32_t sectors;
    std::uint32_t sectorSize;
    std::uint32_t filterPresent;
    const char* entry;
  };
  const Case cases[] = {
      // 1,474,560 bytes: below 2 MiB the enhanced page counts KB, the others MB.
      {Enhanced, 2880, 512, 0, "! 1.Generic Flash Disk( 1440.0KB\\512B): E:(1.4M,FAT12) "},
      {Standard, 2880, 512, 0, "1.Generic Flash Disk(1.4MB\\512B): E:(1.4M,FAT12) "},
      {UsbFormat, 2880, 512, 0, "1.Generic Flash Disk(1.4MB\\512B): E:(1.4M,FAT12) "},
      // Exactly 1 GiB is the first GB size; one sector less is still MB.
      {Enhanced, 2'097'152, 512, 0, "! 1.Generic Flash Disk(1.0GB\\512B): E:(1.4M,FAT12) "},
      {Standard, 2'097'152, 512, 0, "1.Generic Flash Disk(1.0GB\\512B): E:(1.4M,FAT12) "},
      {UsbFormat, 2'097'151, 512, 0, "1.Generic Flash Disk(1024.0MB\\512B): E:(1.4M,FAT12) "},
      {Enhanced, 3'905'536, 512, 0, "! 1.Generic Flash Disk(1.9GB\\512B): E:(1.4M,FAT12) "},
      // The enhanced page's KB form ends below 2 MiB, the others' below 1 MiB.
      {Enhanced, 4095, 512, 0, "! 1.Generic Flash Disk( 2047.5KB\\512B): E:(1.4M,FAT12) "},
      {Enhanced, 4096, 512, 0, "! 1.Generic Flash Disk(2.0MB\\512B): E:(1.4M,FAT12) "},
      {Standard, 2047, 512, 0, "1.Generic Flash Disk( 1023.5KB\\512B): E:(1.4M,FAT12) "},
      {Standard, 2048, 512, 0, "1.Generic Flash Disk(1.0MB\\512B): E:(1.4M,FAT12) "},
      // 1,024 bytes: bytes on the USB-format page only, and no blank after its colon.
      {UsbFormat, 2, 512, 0, "1.Generic Flash Disk(1024B\\512B):E:(1.4M,FAT12) "},
      {Enhanced, 2, 512, 0, "! 1.Generic Flash Disk( 1.0KB\\512B): E:(1.4M,FAT12) "},
      {Standard, 2, 512, 0, "1.Generic Flash Disk( 1.0KB\\512B): E:(1.4M,FAT12) "},
      {Standard, 1, 512, 0, "1.Generic Flash Disk(512B\\512B):E:(1.4M,FAT12) "},
      // Other sector sizes move the thresholds with f = 1024 / S.
      {Enhanced, 512, 2048, 0, "! 1.Generic Flash Disk( 1024.0KB\\2048B): E:(1.4M,FAT12) "},
      {Standard, 512, 2048, 0, "1.Generic Flash Disk(1.0MB\\2048B): E:(1.4M,FAT12) "},
      {UsbFormat, 262'144, 4096, 0, "1.Generic Flash Disk(1.0GB\\4096B): E:(1.4M,FAT12) "},
      // A card reader without a medium (1 sector of 0 bytes), and a failed capacity query.
      {Enhanced, 1, 0, 0, "! 1.Generic Flash Disk(0.000000B\\0B): E:(1.4M,FAT12) "},
      {Standard, 1, 0, 0, "1.Generic Flash Disk(0.000000B,E:(1.4M,FAT12) )"},
      {UsbFormat, 1, 0, 0, "1.Generic Flash Disk(0.000000B\\0B):E:(1.4M,FAT12) "},
      {UsbFormat, 0, 512, 0, "1.Generic Flash Disk(0.000000B\\512B):E:(1.4M,FAT12) "},
      // Served by the filter: the enhanced page says so first; the others do not.
      {Enhanced, 2880, 512, 1, "+ 1.Generic Flash Disk( 1440.0KB\\512B): E:(1.4M,FAT12) "},
      {Standard, 2880, 512, 1, "1.Generic Flash Disk(1.4MB\\512B): E:(1.4M,FAT12) "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriveEntryText(RecordOf(c.sectors, c.sectorSize, c.filterPresent), c.page), c.entry)
        << "page " << static_cast<int>(c.page) << ", " << c.sectors << " sectors of " << c.sectorSize;
  }
}

// The product name is the disk's own words: escape sequences in it reach no list or terminal raw.
TEST(DriveEntryTextTest, TheDisksProductNameIsShownEscaped) {
  DriveRecord record = RecordOf(2880, 512);
  SetText(record.productName, "Evil\x1b[2J Disk\\");
  for (const DrivePage page : {DrivePage::Enhanced, DrivePage::Standard, DrivePage::UsbFormat}) {
    const std::string entry = DriveEntryText(record, page);
    EXPECT_NE(entry.find("1.Evil\\x1B[2J Disk\\x5C("), std::string::npos) << entry;
    EXPECT_EQ(entry.find('\x1b'), std::string::npos) << entry;
  }
}

TEST(DriveEntryTextTest, LongEntriesAreCutAtThePageLimit) {
  DriveRecord record = RecordOf(2880, 512);
  SetText(record.productName, std::string(99, 'P'));
  SetText(record.volumeSummary, std::string(99, 'V'));
  const std::string standard = DriveEntryText(record, DrivePage::Standard);
  EXPECT_EQ(standard.size(), kStandardLongestEntry);
  EXPECT_EQ(standard.substr(0, 5), "1.PPP");
  EXPECT_EQ(DriveEntryText(record, DrivePage::UsbFormat).size(), kUsbFormatLongestEntry);
  // The enhanced page's limit is above anything the record's fields can hold.
  const std::string enhanced = DriveEntryText(record, DrivePage::Enhanced);
  EXPECT_LT(enhanced.size(), kEnhancedLongestEntry);
  EXPECT_EQ(enhanced.substr(enhanced.size() - 3), "VVV");
}

}  // namespace
}  // namespace quorvex
