// Renaming a block: the sector read and written, the label entry's bytes, the refusals and
// their texts, and the restart after success.
#include "blocks/block_identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "disk/bytes.h"
#include "disk/trace.h"
#include "tests/blocks/block_fakes.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::FakeBlockView;
using testing::MemoryDisk;
using testing::RecordingFilter;
using testing::RegisteredMemoryDevice;
using testing::kDiskName;

// Renames the label of a floppy block on a disk in memory and checks the accesses, the bytes, the
// texts shown and the restart. A fixture writes a labelled floppy at sector 0, offers the disk to
// the fake page and registers it under the name that ChangeBlockIdentifier opens. The rename takes
// the new text from the page, reads the boot sector to find the label sector, rewrites the entry
// there and then restarts the drive. Building the floppy clears the disk's records, so the reads
// and writes a test sees are the rename's own.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// One block of the type at sector 0, seen by the page through a served disk.
struct RenameFixture {
  // The faults go to the registered device only. WriteFloppies uses a backend of its own on the
  // same disk, so the floppy is written whole before a fault can strike. The disk is one 1.44M
  // stride long, 3072 sectors.
  explicit RenameFixture(FloppyType type, std::string label = "FLPPY12", Faults faults = {})
      : disk(std::make_shared<MemoryDisk>(3072 * 512)), registration(kDiskName, disk, faults) {
    testing::WriteFloppies(*disk, 0, type, {label});
    view.disk = testing::ServedDisk(3072);
    view.floppyType = type;
  }

  // Types the text into the page's field first, because the rename reads it from there and not
  // from an argument. Returns 1 for success and 0 for a refusal.
  int Rename(std::string identifier) {
    view.identifier = std::move(identifier);
    return ChangeBlockIdentifier(context, kDiskName, 0);
  }

  std::shared_ptr<MemoryDisk> disk;
  RegisteredMemoryDevice registration;
  FakeBlockView view;
  RecordingFilter filter;
  std::vector<std::string> restarts;
  // Refers to the view and the filter declared above, and the restart action captures this, so a
  // fixture must stay where it was built.
  BlockContext context{view, filter,
                       [this](std::string_view drive) {
                         restarts.emplace_back(drive);
                       },
                       FixedClock(testing::kJobTime)};
};

TEST(ChangeBlockIdentifierTest, RewritesTheFirstRootSectorOfTheType) {
  struct Case {
    FloppyType type;
    // The root follows the reserved sector and both FATs: 1 + 2 x 9 = 19 for 1.44M.
    std::uint64_t sector;
    // The trace prints the sector in hexadecimal, so 15 appears as f and 19 as 13.
    const char* trace;
  };
  const Case cases[] = {
      {FloppyType::Size720K, 7, "ModifyFloppyIdentify...DirOffset:7"},
      {FloppyType::Size1200K, 15, "ModifyFloppyIdentify...DirOffset:f"},
      {FloppyType::Size1440K, 19, "ModifyFloppyIdentify...DirOffset:13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    RenameFixture f(c.type);
    std::vector<std::string> lines;
    {
      // Capture lasts only to the end of this block, so nothing traced afterwards gets into the
      // lines.
      ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
      EXPECT_EQ(f.Rename("DATA"), 1);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{c.trace}));
    // The block's boot sector first: its BPB names the label sector.
    EXPECT_EQ(f.disk->reads, (std::vector<std::uint64_t>{0, c.sector * 512}));
    // A single write of one whole sector, so the other entries in that sector have to be carried
    // over from the read.
    ASSERT_EQ(f.disk->writes.size(), 1u);
    EXPECT_EQ(f.disk->writes[0].position, c.sector * 512);
    EXPECT_EQ(f.disk->writes[0].bytes, 512u);
    // A lower bound, since the number of flushes does not matter as long as the write was flushed.
    EXPECT_GE(f.disk->flushes, 1);
    EXPECT_EQ(f.restarts, (std::vector<std::string>{"E:"}));
    EXPECT_TRUE(f.view.messages.empty());
  }
}

TEST(ChangeBlockIdentifierTest, NameBytesAndTimeStamp) {
  struct Case {
    const char* name;
    std::string oldLabel;
    std::string identifier;
    std::vector<std::uint8_t> nameBytes;
    std::string listed;
  };
  // The first eight bytes become the text, a zero if there is room, then blanks; the last three
  // stay. "X" over "ABCDEFGHIJK" gives 58 00, six blanks and 49 4A 4B. Eight letters leave no room
  // for the zero, so the one at byte 8 comes from the old label.
  const Case cases[] = {
      {"FLPPY12 to DATA", "FLPPY12", "DATA",
       {0x44, 0x41, 0x54, 0x41, 0x00, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00}, "DATA"},
      {"eight characters", "FLPPY12", "ABCDEFGH",
       {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x00, 0x00, 0x00}, "ABCDEFGH"},
      {"seven characters", "FLPPY12", "ABCDEFG",
       {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x00, 0x00, 0x00, 0x00}, "ABCDEFG"},
      {"name bytes 8 to 10 kept", "ABCDEFGHIJK", "X",
       {0x58, 0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x49, 0x4A, 0x4B}, "X"},
      // The field gives up to 10 characters; the name takes 8.
      {"ten characters typed", "FLPPY12", "ABCDEFGHIJ",
       {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x00, 0x00, 0x00}, "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenameFixture f(FloppyType::Size1440K, c.oldLabel);
    // A copy, not a view of the disk, or the rename would change it too and the comparison would
    // prove nothing.
    const std::vector<std::uint8_t> before = Bytes(f.disk->Sector(19));
    ASSERT_EQ(f.Rename(c.identifier), 1);
    const std::vector<std::uint8_t> after = Bytes(f.disk->Sector(19));
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + 11), c.nameBytes);
    // 13:45:59 on 9 March 2024.
    EXPECT_EQ(GetLe16(after, 22), 13 * 2048 + 45 * 32 + 29);
    // Years count from 1980: 44 x 512 + 3 x 32 + 9 = 22633.
    EXPECT_EQ(GetLe16(after, 24), (2024 - 1980) * 512 + 3 * 32 + 9);
    for (std::size_t i = 11; i < 512; ++i) {
      // Bytes 22 to 25 hold the time and date just checked; the rest of the sector after the name
      // must be unchanged.
      if (i < 22 || i > 25) {
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    // The listed text ends at the first zero, so "X" is shown alone although I, J and K still
    // follow in the entry.
    EXPECT_EQ(LabelEntryText(after), c.listed);
  }
}

TEST(ChangeBlockIdentifierTest, TheNextScanListsTheNewName) {
  RenameFixture f(FloppyType::Size1440K);
  ASSERT_EQ(f.Rename("DATA"), 1);
  std::uint32_t valid = 0;
  // The range is exactly one stride, so the scan yields one entry and no unformatted one after it.
  ScanFloppyBlocks(f.context, kDiskName, 0, 3072, valid);
  EXPECT_EQ(f.view.entries, (std::vector<std::string>{"DATA"}));
  EXPECT_EQ(f.view.identifier, "DATA");
}

TEST(ChangeBlockIdentifierTest, RefusalsWriteNothingAndSayWhy) {
  struct Case {
    const char* name;
    Faults faults;
    std::string identifier;
    std::string deviceName;
    FloppyType type;
    bool ordinaryFile;
    std::string message;
    std::string status;  // empty: none
    // Whether the attempt got as far as reading; the checks on the text, the type and the device
    // name come before that.
    bool opened;
  };
  const Case cases[] = {
      {"empty identifier", {}, "", kDiskName, FloppyType::Size1440K, false,
       "Modify floppy identifier failure.\r\nthe identifier is empty, please type a new identifier first",
       "Type the new identifier first.", false},
      {"leading blank", {}, " DATA", kDiskName, FloppyType::Size1440K, false,
       "Modify floppy identifier failure.\r\nthe identifier may not begin with a blank",
       "Type the new identifier first.", false},
      {"blanks only", {}, "    ", kDiskName, FloppyType::Size1440K, false,
       "Modify floppy identifier failure.\r\nthe identifier may not begin with a blank",
       "Type the new identifier first.", false},
      {"no floppy type", {}, "DATA", kDiskName, kNoFloppyType, false, "Modify floppy identifier failure.",
       "Choose the floppy type first.", false},
      {"disk cannot be opened", {}, "DATA", "physicaldrive8", FloppyType::Size1440K, false,
       "Modify disk identifier faiure.", "The usb disk maybe used by another application.", false},
      {"root sector cannot be read", Faults{.failRead = 1}, "DATA", kDiskName, FloppyType::Size1440K, false,
       "Modify floppy identifier failure.", "Read root dir failure.", true},
      {"no label entry", {}, "DATA", kDiskName, FloppyType::Size1440K, true,
       "Modify floppy identifier failure.\r\nbecause the usb disk hasn't identifier,need to re-format", "", true},
      {"write fails", Faults{.failWrite = 1}, "DATA", kDiskName, FloppyType::Size1440K, false,
       "Modify floppy indentifier faiure.", "Write Volume lable failure.", true},
      // Written but not flushed is not written.
      {"flush fails", Faults{.failFlush = 1}, "DATA", kDiskName, FloppyType::Size1440K, false,
       "Modify floppy indentifier faiure.", "Write Volume lable failure.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The floppy is always written as 1.44M, because a case without a type would give the writer
    // nothing to work with. The case's own type is set on the page afterwards.
    RenameFixture f(FloppyType::Size1440K, "FLPPY12", c.faults);
    // Byte 11 of the first root entry is its attribute byte. 0x20 marks an ordinary file, so the
    // sector no longer begins with a volume label.
    if (c.ordinaryFile) f.disk->bytes[19 * 512 + 11] = 0x20;
    f.view.floppyType = c.type;
    const std::vector<std::uint8_t> before = f.disk->bytes;
    f.view.identifier = c.identifier;
    // Called directly and not through Rename, because the device name differs between cases;
    // physicaldrive8 is not registered.
    EXPECT_EQ(ChangeBlockIdentifier(f.context, c.deviceName, 0), 0);
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0].text, c.message);
    EXPECT_EQ(f.view.messages[0].title, "Varnis hint");
    EXPECT_EQ(f.view.messages[0].icon, MessageIcon::Error);
    // An empty status in the table means that no status text was set at all, not that an empty one
    // was shown.
    EXPECT_EQ(f.view.statusTexts, c.status.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.status});
    EXPECT_EQ(!f.disk->reads.empty(), c.opened);
    // A failed flush leaves the written bytes wherever the disk kept them.
    if (!c.faults.failFlush) {
      EXPECT_EQ(f.disk->bytes, before);
    }
    // Only a successful rename may restart the drive.
    EXPECT_TRUE(f.restarts.empty());
  }
}

// The page writes the label where the block's own BPB puts the root directory, refuses a
// BPB that would send the write into a FAT or past the floppy, and shows the stored name.
TEST(ChangeBlockIdentifierTest, TheLabelSectorComesFromTheBlocksBootSector) {
  struct Case {
    const char* name;
    // Offset in the boot sector: 0x0E is the low byte of the reserved sector count and 0x10 the
    // number of FATs. 0x17 and 0x0C are the high bytes of the FAT length and the sector size.
    std::size_t field;  // BPB byte changed
    std::uint8_t value;
    std::uint64_t labelSector;  // 0: refused
  };
  // Three reserved sectors give 3 + 2 x 9 = 21, and one FAT gives 1 + 9 = 10. The value 0x10 at
  // 0x17 makes a FAT 4096 + 9 = 4105 sectors long, which puts the root far beyond sector 2880.
  const Case cases[] = {
      {"as made", 0x0E, 1, 19},
      {"three reserved sectors", 0x0E, 3, 21},
      {"one FAT", 0x10, 1, 10},
      {"no FATs", 0x10, 0, 0},
      {"no reserved sector", 0x0E, 0, 0},
      {"FATs past the floppy", 0x17, 0x10, 0},
      {"2048-byte sectors", 0x0C, 0x08, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All eleven characters are used, so the last three, XYZ, can be recognised after the rename.
    RenameFixture f(FloppyType::Size1440K, "FLOPPY0AXYZ");
    f.disk->bytes[c.field] = c.value;
    // Sector 19 already has the entry, and refused cases need none; only 21 and 10 get a copy of
    // its 32 bytes.
    if (c.labelSector != 0 && c.labelSector != 19) {
      // The label entry where that BPB puts the root; sector 19 then lies in a FAT or the data.
      std::copy_n(f.disk->bytes.begin() + 19 * 512, 32,
                  f.disk->bytes.begin() + static_cast<std::ptrdiff_t>(c.labelSector * 512));
    }
    // Taken after the boot sector was altered, so a difference later on can only come from the
    // rename.
    const std::vector<std::uint8_t> before = f.disk->bytes;
    EXPECT_EQ(f.Rename("ABCDEFGH"), c.labelSector != 0 ? 1 : 0);
    if (c.labelSector == 0) {
      EXPECT_EQ(f.disk->bytes, before);
      ASSERT_EQ(f.view.messages.size(), 1u);
      EXPECT_EQ(f.view.messages[0].text,
                "The floppy block's boot sector does not describe a floppy of the chosen type; nothing was written.");
      EXPECT_TRUE(f.restarts.empty());
      continue;
    }
    ASSERT_EQ(f.disk->writes.size(), 1u);
    // Proves that the sector was worked out from the boot sector and not taken from the chosen
    // type, which would give 19 each time.
    EXPECT_EQ(f.disk->writes[0].position, c.labelSector * 512);
    // Bytes 8 to 10 of the old label stay: the stored name is what the page shows.
    EXPECT_EQ(f.view.identifier, "ABCDEFGHXYZ");
    EXPECT_EQ(f.view.statusTexts.back(), "The floppy identifier is now " + f.view.identifier + ".");
  }
}

TEST(ChangeBlockIdentifierTest, ADriveRecordWhosePartitionRunsPastTheDiskIsRefusedUnread) {
  RenameFixture f(FloppyType::Size1440K);
  // One sector too few is enough: the partition starts at 0 and would end one sector beyond the
  // disk.
  f.view.disk->sectorCount = 3071;  // the partition is 3072 sectors long
  const std::vector<std::uint8_t> before = f.disk->bytes;
  EXPECT_EQ(f.Rename("DATA"), 0);
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0].text,
            "Floppy blocks need a disk with no partition table or an MBR one; the first partition of this disk's MBR "
            "does not lie on the disk.");
  // The drive record alone decides this, so the refusal comes before the first read.
  EXPECT_TRUE(f.disk->reads.empty());
  EXPECT_EQ(f.disk->bytes, before);
  EXPECT_TRUE(f.restarts.empty());
}

TEST(RewriteBlockIdentifierTest, AnEmptyIdentifierIsRefusedBeforeAnythingIsRead) {
  auto disk = std::make_shared<MemoryDisk>(3072 * 512);
  testing::WriteFloppies(*disk, 0, FloppyType::Size1440K, {"FLPPY0"});
  // The backend shares the disk object, so reads made through the device are recorded where the
  // test looks.
  SectorDevice device(std::make_unique<testing::MemoryBackend>(disk), "memory");
  // Goes past the page's own check of the text, to show that this function refuses an empty one by
  // itself.
  EXPECT_EQ(RewriteBlockIdentifier(device, 19, "", testing::kJobTime), IdentifierChange::EmptyIdentifier);
  EXPECT_TRUE(disk->reads.empty());
  // The block's start is added to the type's offset: 9216 + 19 = 9235.
  EXPECT_EQ(IdentifierSector(3 * 3072, FloppyType::Size1440K), 3u * 3072 + 19);
  // Without a floppy type there is no label sector, so callers must test the result before using
  // it.
  EXPECT_EQ(IdentifierSector(0, kNoFloppyType), std::nullopt);
}

}  // namespace
}  // namespace quorvex
