// Files on FAT12 floppy blocks and FAT16 volumes: what mtools and fsck.fat make of what we
// write, what we make of what mtools writes, and that every refusal and every failed
// write leaves FAT and directories as they were.
#include "files/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "disk/bytes.h"
#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat12/floppy_writer.h"
#include "tests/support/memory_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;
using testing::Faults;
using testing::MemoryBackend;
using testing::MemoryDisk;
using testing::RunCommand;
using testing::ScratchDirectory;

const LocalTime kWriteTime{2024, 3, 9, 14, 30, 22};
constexpr std::uint32_t kBlockStart = 3072;  // the floppy sits where block 1 of a 1.44M layout does

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

SectorDevice DeviceOver(std::shared_ptr<MemoryDisk> disk, Faults faults = {}) {
  return SectorDevice(std::make_unique<MemoryBackend>(std::move(disk), faults), "memory");
}

// A volume on a memory disk: a floppy of ours at a block's start, or a volume mkfs.fat made
// (optionally behind room for a partition table).
struct VolumeCase {
  std::string name;
  std::optional<FloppyType> floppy;
  std::vector<std::string> mkfsArguments;  // for mkfs.fat volumes
  std::uint32_t mkfsSectors = 0;
  std::uint32_t start = 0;
};

std::ostream& operator<<(std::ostream& out, const VolumeCase& c) { return out << c.name; }

class Volume {
 public:
  explicit Volume(const VolumeCase& c) : case_(c) {
    if (c.floppy) {
      sectors_ = GeometryOf(*c.floppy).totalSectors;
      disk_ = std::make_shared<MemoryDisk>(std::size_t{c.start + sectors_} * kSectorSize, 0x5A);
      SectorDevice device = DeviceOver(disk_);
      EXPECT_EQ(WriteFloppy(device, c.start, *c.floppy, "FLPPY1", FixedClock(kWriteTime)), 1);
    } else {
      sectors_ = c.mkfsSectors;
      const auto image = scratch_.File("mkfs.img");
      std::vector<std::string> argv{"mkfs.fat", "-C"};
      argv.insert(argv.end(), c.mkfsArguments.begin(), c.mkfsArguments.end());
      argv.push_back(image.string());
      argv.push_back(std::to_string(sectors_ / 2));  // mkfs.fat counts KiB
      const CommandOutput made = RunCommand(argv);
      EXPECT_EQ(made.exitCode, 0) << made.output;
      const std::vector<std::uint8_t> bytes = testing::ReadWholeFile(image);
      disk_ = std::make_shared<MemoryDisk>(std::size_t{c.start} * kSectorSize + bytes.size(), 0);
      std::copy(bytes.begin(), bytes.end(), disk_->bytes.begin() + std::size_t{c.start} * kSectorSize);
    }
    device_ = DeviceOver(disk_);
  }

  FatVolume Open() {
    FilesResult<FatVolume> opened = OpenFatVolume(device_, case_.start, {sectors_}, FixedClock(kWriteTime));
    EXPECT_TRUE(opened) << (opened ? "" : FilesErrorText(opened.Error()));
    return std::move(opened).Value();
  }

  // The volume alone as an image file, for the tools that take no offset (fsck.fat) and as
  // mtools' view through "@@offset" of the whole disk.
  std::string VolumeImage() {
    const auto path = scratch_.File("volume.img");
    const auto first = disk_->bytes.begin() + std::size_t{case_.start} * kSectorSize;
    testing::WriteWholeFile(path, {first, first + std::size_t{sectors_} * kSectorSize});
    return path.string();
  }
  std::string DiskImageAtOffset() {
    const auto path = scratch_.File("disk.img");
    testing::WriteWholeFile(path, disk_->bytes);
    return path.string() + "@@" + std::to_string(std::uint64_t{case_.start} * kSectorSize);
  }
  // Takes back a disk image mtools changed.
  void Reload() {
    disk_->bytes = testing::ReadWholeFile(scratch_.File("disk.img"));
  }

  // fsck.fat -n finds nothing wrong: its report holds the summary line and, for our
  // floppies, at most the label note (the label entry's name is padded with zero bytes,
  // which fsck.fat calls invalid).
  void ExpectClean(const std::string& when) {
    const CommandOutput fsck = RunCommand({"fsck.fat", "-n", VolumeImage()});
    std::string report;
    for (std::size_t at = 0; at < fsck.output.size();) {
      std::size_t end = fsck.output.find('\n', at);
      if (end == std::string::npos) end = fsck.output.size();
      const std::string line = fsck.output.substr(at, end - at);
      at = end + 1;
      const bool expected = line.empty() || line.starts_with("fsck.fat ") || line.find(" files, ") != std::string::npos ||
                            line.find("no label in boot sector") != std::string::npos ||
                            line.find("Auto-copying volume label") != std::string::npos ||
                            line.find("stored in root directory is not valid") != std::string::npos ||
                            line.find("Auto-removing label") != std::string::npos ||
                            line.find("Leaving filesystem unchanged") != std::string::npos ||
                            line.find("differences between boot sector and its backup") != std::string::npos;
      if (!expected) report += line + "\n";
    }
    EXPECT_TRUE(report.empty()) << when << ":\n" << fsck.output;
    EXPECT_LE(fsck.exitCode, 1) << when << ":\n" << fsck.output;
  }

  std::vector<std::uint8_t> VolumeBytes() const {
    const auto first = disk_->bytes.begin() + std::size_t{case_.start} * kSectorSize;
    return {first, first + std::size_t{sectors_} * kSectorSize};
  }
  std::shared_ptr<MemoryDisk> Disk() const { return disk_; }
  SectorDevice& Device() { return device_; }
  std::uint32_t Start() const { return case_.start; }
  std::uint32_t Sectors() const { return sectors_; }

 private:
  VolumeCase case_;
  ScratchDirectory scratch_;
  std::uint32_t sectors_ = 0;
  std::shared_ptr<MemoryDisk> disk_;
  SectorDevice device_;
};

std::string MtoolsRead(const std::string& volume, const std::string& path, ScratchDirectory& scratch) {
  const auto out = scratch.File("out.bin");
  std::filesystem::remove(out);
  const CommandOutput copied = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", volume, "::" + path, out.string()});
  if (copied.exitCode != 0) return "<mcopy failed: " + copied.output + ">";
  const std::vector<std::uint8_t> bytes = testing::ReadWholeFile(out);
  return std::string(bytes.begin(), bytes.end());
}

std::string AsText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::vector<VolumeCase>& AllVolumes() {
  static const std::vector<VolumeCase> cases{
      {"Floppy720K", FloppyType::Size720K, {}, 0, kBlockStart},
      {"Floppy1200K", FloppyType::Size1200K, {}, 0, kBlockStart},
      {"Floppy1440K", FloppyType::Size1440K, {}, 0, 0},
      {"Fat16OneFat", std::nullopt, {"-F", "16", "-f", "1", "-s", "4", "-n", "STICK"}, 32768, 63},
      {"Fat16TwoFats", std::nullopt, {"-F", "16", "-f", "2", "-s", "1"}, 32768, 0},
  };
  return cases;
}

class FatVolumeOracleTest : public ::testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_TOOL("fsck.fat");
    QUORVEX_REQUIRE_TOOL("mkfs.fat");
    QUORVEX_REQUIRE_TOOL("mcopy");
  }
  ScratchDirectory scratch_;
};

// Sizes around the cluster edges and files across several clusters, in the root and deep
// down, with long and short names; mtools reads every one back byte for byte.
TEST_P(FatVolumeOracleTest, FilesWeWriteAreWhatMtoolsReads) {
  Volume volume(GetParam());
  FatVolume fat = volume.Open();
  const std::uint32_t cluster = fat.Facts().sectorsPerCluster * kSectorSize;
  ASSERT_TRUE(fat.MakeDirectory("Designs"));
  ASSERT_TRUE(fat.MakeDirectory("Designs/Spring 2024"));
  ASSERT_TRUE(fat.MakeDirectory("/Designs/Spring 2024/Roses and Tulips"));
  ASSERT_TRUE(fat.MakeDirectory("Designs/Spring 2024/Roses and Tulips/d4"));
  volume.ExpectClean("after the directories");
  struct Put {
    std::string path;
    std::size_t size;
  };
  const std::vector<Put> puts{
      {"EMPTY.TXT", 0},
      {"ONE.BIN", 1},
      {"CLUSTER.BIN", cluster},
      {"cluster plus one.bin", cluster + 1},
      {"Designs/Spring 2024/Roses and Tulips/d4/A very long file name, with commas.dst", 3 * cluster - 7},
      {"Designs/big.prg", 150000},
  };
  std::uint32_t seed = 1;
  for (const Put& put : puts) {
    const FilesResult<std::string> written = fat.WriteFile(put.path, Pattern(put.size, seed++));
    ASSERT_TRUE(written) << put.path << ": " << FilesErrorText(written.Error());
    volume.ExpectClean("after writing " + put.path);
  }
  // Enough long names to make a folder grow by clusters (2 entries each).
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(fat.WriteFile("Designs/Spring 2024/pattern number " + std::to_string(i) + ".dst", Pattern(600, 100 + i)));
  }
  volume.ExpectClean("after the folder grew");
  const std::string image = volume.DiskImageAtOffset();
  EXPECT_EQ(MtoolsRead(image, "/Designs/Spring 2024/pattern number 39.dst", scratch_), AsText(Pattern(600, 139)));
  seed = 1;
  for (const Put& put : puts) {
    EXPECT_EQ(MtoolsRead(image, "/" + put.path, scratch_), AsText(Pattern(put.size, seed++))) << put.path;
  }
  // Both FAT copies equal.
  const std::vector<std::uint8_t> bytes = volume.VolumeBytes();
  const std::uint32_t reserved = GetLe16(bytes, 0x0E);
  const std::uint32_t fatBytes = GetLe16(bytes, 0x16) * kSectorSize;
  for (std::uint32_t copy = 1; copy < bytes[0x10]; ++copy) {
    EXPECT_TRUE(std::equal(bytes.begin() + reserved * kSectorSize, bytes.begin() + reserved * kSectorSize + fatBytes,
                           bytes.begin() + reserved * kSectorSize + copy * fatBytes));
  }
  // The listing as mtools shows it: long names and short ones.
  const CommandOutput listing =
      RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", image, "::/Designs/Spring 2024/Roses and Tulips/d4"});
  EXPECT_NE(listing.output.find("A very long file name, with commas.dst"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("AVERYL~1 DST"), std::string::npos) << listing.output;
}

// What mtools puts, long names included, we list and read back; then we change the volume
// step by step and fsck.fat finds it clean after each.
TEST_P(FatVolumeOracleTest, FilesMtoolsWritesWeReadAndChange) {
  Volume volume(GetParam());
  const std::string image = volume.DiskImageAtOffset();
  const auto source = scratch_.File("source.bin");
  const std::vector<std::uint8_t> content = Pattern(40000, 77);
  testing::WriteWholeFile(source, content);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"mmd", "-i", image, "::/Patches"},
           {"mcopy", "-i", image, source.string(), "::/Patches/Warm strings patch.syx"},
           {"mcopy", "-i", image, source.string(), "::/PROG.CNC"},
       }) {
    std::vector<std::string> argv{"env", "MTOOLS_SKIP_CHECK=1"};
    argv.insert(argv.end(), command.begin(), command.end());
    const CommandOutput done = RunCommand(argv);
    ASSERT_EQ(done.exitCode, 0) << done.output;
  }
  volume.Reload();
  FatVolume fat = volume.Open();
  FilesResult<std::vector<FileEntry>> listed = fat.List("/Patches");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed.Value().size(), 1u);
  EXPECT_EQ(listed.Value()[0].name, "Warm strings patch.syx");
  EXPECT_EQ(listed.Value()[0].shortName, "WARMST~1.SYX");
  EXPECT_EQ(listed.Value()[0].size, content.size());
  FilesResult<std::vector<std::uint8_t>> read = fat.ReadFile("patches/warm STRINGS patch.syx");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.Value(), content);
  FilesResult<std::vector<std::uint8_t>> byShortName = fat.ReadFile("/PATCHES/WARMST~1.SYX");
  ASSERT_TRUE(byShortName);
  EXPECT_EQ(byShortName.Value(), content);

  ASSERT_TRUE(fat.Rename("Patches/Warm strings patch.syx", "Cold brass patch.syx"));
  volume.ExpectClean("after the rename");
  ASSERT_TRUE(fat.Remove("PROG.CNC"));
  volume.ExpectClean("after the remove");
  EXPECT_EQ(fat.RemoveDirectory("Patches").Error(), FilesError::DirectoryNotEmpty);
  ASSERT_TRUE(fat.Remove("Patches/Cold brass patch.syx"));
  ASSERT_TRUE(fat.RemoveDirectory("Patches"));
  volume.ExpectClean("after removing the folder");
  FilesResult<std::vector<FileEntry>> root = fat.List("");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root.Value().empty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatVolumeOracleTest, ::testing::ValuesIn(AllVolumes()),
                         [](const auto& info) { return info.param.name; });

// The short names made, one line per case: the 8.3 form alone when asked for, with a
// numbered tail when characters are lost, the long name kept otherwise.
// An error's words: alone they say what the refused or failed change left; as the reason in
// a batch's message they say only why, which holds for the one file and not the batch.
TEST(FilesErrorTexts, WhatAChangeLeftIsSaidAloneNotAfterABatch) {
  struct Case {
    FilesError error;
    const char* alone;
    const char* reason;
    const char* aloneChinese;
  };
  const Case cases[] = {
      {FilesError::VolumeFull, "The volume has no room for that. Nothing was written.",
       "the volume has no room for that.", "该卷空间不足。未写入任何数据。"},
      {FilesError::WriteFailed, "Writing to the volume failed. Its FAT and directories are as they were.",
       "writing to the volume failed.", "写入该卷失败。其FAT和目录保持原样。"},
      {FilesError::PutBackFailed,
       "Writing to the volume failed and putting back what was written failed too; check the volume.",
       "writing to the volume failed and putting back what was written failed too; check the volume.",
       "写入该卷失败，恢复已写入的内容也失败了；请检查该卷。"},
      {FilesError::NotFound, "No such file or folder.", "no such file or folder.", "没有该文件或文件夹。"},
      {FilesError::DamagedChain,
       "The volume's FAT is damaged (a cluster chain loops, leaves the volume, crosses another, or makes a folder "
       "longer than the 65,536 entries FAT allows); check the volume first. Nothing was written.",
       "the volume's FAT is damaged (a cluster chain loops, leaves the volume, crosses another, or makes a folder "
       "longer than the 65,536 entries FAT allows); check the volume first.",
       "该卷的FAT已损坏（簇链循环、超出卷范围、与其他簇链交叉，或使文件夹超过FAT允许的65,536个条目）；请先检查该卷。"
       "未写入任何数据。"},
      {FilesError::DirectoryFull,
       "The folder holds as many entries as FAT allows (65,536); put the file into another folder. Nothing was "
       "written.",
       "the folder holds as many entries as FAT allows (65,536); put the file into another folder.",
       "该文件夹的条目数已达FAT允许的上限（65,536个）；请将文件放入其他文件夹中。未写入任何数据。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilesErrorTextIn(c.error, kEnglish), c.alone);
    EXPECT_EQ(FilesFailureReason(c.error, kEnglish), c.reason);
    EXPECT_EQ(FilesErrorTextIn(c.error, kChinese), c.aloneChinese);
  }
  for (int error = 0; error <= static_cast<int>(FilesError::NoShortName); ++error) {
    for (const int language : {kEnglish, kChinese}) {
      const std::string reason = FilesFailureReason(static_cast<FilesError>(error), language);
      for (const char* left : {"Nothing was written", "as they were", "未写入", "保持原样"}) {
        EXPECT_EQ(reason.find(left), std::string::npos) << reason;
      }
    }
  }
}

TEST(FatVolumeNames, ShortNamesMadeAndShown) {
  struct Case {
    std::string name;
    bool shortOnly;
    std::string shortName;
    std::string shown;  // the name the listing gives
  };
  const std::vector<Case> cases{
      {"README.TXT", false, "README.TXT", "README.TXT"},
      {"readme.txt", false, "README.TXT", "readme.txt"},
      {"readme.txt", true, "README.TXT", "README.TXT"},
      {"Long file name.txt", false, "LONGFI~1.TXT", "Long file name.txt"},
      {"Long file name too.txt", false, "LONGFI~2.TXT", "Long file name too.txt"},
      {"Long file name.txt two", true, "LONGFI~2.TXT", "LONGFI~2.TXT"},
      {"archive.tar.gz", false, "ARCHIV~1.GZ", "archive.tar.gz"},
      {"a+b.dst", false, "A_B~1.DST", "a+b.dst"},
      {".profile", false, "PROFIL~1", ".profile"},
      {"DATA.JSON", true, "DATA~1.JSO", "DATA~1.JSO"},
      {"绣花.pes", false, "__~1.PES", "绣花.pes"},
  };
  auto disk = std::make_shared<MemoryDisk>(std::size_t{2880} * kSectorSize);
  SectorDevice device = DeviceOver(disk);
  ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "NAMES", FixedClock(kWriteTime)), 1);
  FilesResult<FatVolume> opened = OpenFatVolume(device, 0, {2880}, FixedClock(kWriteTime));
  ASSERT_TRUE(opened);
  FatVolume& fat = opened.Value();
  for (const Case& c : cases) {
    WriteOptions options;
    options.shortNamesOnly = c.shortOnly;
    const FilesResult<std::string> made = fat.WriteFile("/" + c.name, std::vector<std::uint8_t>{1, 2, 3}, options);
    ASSERT_TRUE(made) << c.name << ": " << FilesErrorText(made.Error());
    EXPECT_EQ(made.Value(), c.shortName) << c.name;
    const FilesResult<FileEntry> found = fat.Find(c.shortName);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found.Value().name, c.shown) << c.name;
    EXPECT_EQ(found.Value().modified.year, 2024);
    EXPECT_EQ(found.Value().modified.second, 22);
    ASSERT_TRUE(fat.Remove(c.shortName)) << c.name;
    if (c.name == "Long file name.txt") {
      ASSERT_TRUE(fat.WriteFile("/Long file name.txt", {}));  // kept, so the next one gets ~2
    }
  }
}

TEST(FatVolumeNames, BasisOfShortNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Read me.txt", "README.TXT"}, {"archive.tar.gz", "ARCHIVET.GZ"}, {"a.b", "A.B"},
      {"NOEXT", "NOEXT"},            {"...", std::nullopt},            {"x?", std::nullopt},
  };
  for (const auto& [name, basis] : cases) EXPECT_EQ(BasisShortName(name), basis) << name;
}

TEST(FatVolumeNames, RefusalsChangeNothing) {
  auto disk = std::make_shared<MemoryDisk>(std::size_t{1440} * kSectorSize);
  SectorDevice device = DeviceOver(disk);
  ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size720K, "NAMES", FixedClock(kWriteTime)), 1);
  FilesResult<FatVolume> opened = OpenFatVolume(device, 0, {1440}, FixedClock(kWriteTime));
  ASSERT_TRUE(opened);
  FatVolume& fat = opened.Value();
  ASSERT_TRUE(fat.WriteFile("Song.mid", std::vector<std::uint8_t>(700, 1)));
  ASSERT_TRUE(fat.MakeDirectory("Folder"));
  const std::vector<std::uint8_t> before = disk->bytes;
  struct Case {
    std::string path;
    FilesError error;
  };
  const std::vector<Case> cases{
      {"SONG.MID", FilesError::AlreadyExists},
      {"song.mid", FilesError::AlreadyExists},
      {"folder", FilesError::IsADirectory},
      {"Song.mid/inside.txt", FilesError::NotADirectory},
      {"Missing/inside.txt", FilesError::NotFound},
      {"what?.txt", FilesError::InvalidName},
      {"a:b", FilesError::InvalidName},
      {"trailing.", FilesError::InvalidName},
      {"trailing ", FilesError::InvalidName},
      {"..", FilesError::InvalidName},
      {"", FilesError::InvalidName},
      {std::string(256, 'x'), FilesError::InvalidName},
      {"bad\xff.txt", FilesError::InvalidName},
      {"Folder/" + std::string(3, '\x01'), FilesError::InvalidName},
  };
  for (const Case& c : cases) {
    const FilesResult<std::string> refused = fat.WriteFile(c.path, std::vector<std::uint8_t>{9});
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.Error(), c.error) << c.path;
  }
  EXPECT_EQ(fat.MakeDirectory("song.MID").Error(), FilesError::AlreadyExists);
  EXPECT_EQ(fat.Rename("Song.mid", "FOLDER").Error(), FilesError::AlreadyExists);
  EXPECT_EQ(fat.RemoveDirectory("Song.mid").Error(), FilesError::NotADirectory);
  EXPECT_EQ(fat.Remove("Folder").Error(), FilesError::IsADirectory);
  EXPECT_EQ(fat.Remove("nothing").Error(), FilesError::NotFound);
  EXPECT_TRUE(disk->bytes == before);

  // Replacing is asked for; a case-only rename keeps the entry.
  WriteOptions replace;
  replace.replace = true;
  const FilesResult<std::string> replaced = fat.WriteFile("SONG.MID", std::vector<std::uint8_t>(3000, 2), replace);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced.Value(), "SONG.MID");
  EXPECT_EQ(fat.ReadFile("Song.mid").Value(), std::vector<std::uint8_t>(3000, 2));
  ASSERT_TRUE(fat.Rename("Song.mid", "song.mid"));
  EXPECT_EQ(fat.Find("SONG.MID").Value().name, "song.mid");
}

// The label entry and system files are left alone; the label is not a file.
TEST(FatVolumeNames, LabelAndSystemFilesUntouched) {
  auto disk = std::make_shared<MemoryDisk>(std::size_t{2880} * kSectorSize);
  SectorDevice device = DeviceOver(disk);
  ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "FLPPY7", FixedClock(kWriteTime)), 1);
  FilesResult<FatVolume> opened = OpenFatVolume(device, 0, {2880}, FixedClock(kWriteTime));
  ASSERT_TRUE(opened);
  FatVolume& fat = opened.Value();
  EXPECT_EQ(fat.Facts().label, "FLPPY7");
  EXPECT_TRUE(fat.List("").Value().empty());
  EXPECT_EQ(fat.Remove("FLPPY7").Error(), FilesError::NotFound);
  ASSERT_TRUE(fat.WriteFile("IO.SYS", std::vector<std::uint8_t>(100, 1)));
  // Mark it a system file, as the DOS-bootable floppies have it.
  const std::uint32_t root = 1 + 2 * 9;
  std::uint8_t* entry = &disk->bytes[root * kSectorSize + 32];
  ASSERT_EQ(std::string(entry, entry + 8), "IO      ");
  entry[11] |= kAttrSystem;
  const std::vector<std::uint8_t> before = disk->bytes;
  EXPECT_EQ(fat.Remove("io.sys").Error(), FilesError::Protected);
  EXPECT_EQ(fat.Rename("io.sys", "other.sys").Error(), FilesError::Protected);
  WriteOptions replace;
  replace.replace = true;
  EXPECT_EQ(fat.WriteFile("IO.SYS", {}, replace).Error(), FilesError::Protected);
  EXPECT_TRUE(disk->bytes == before);
}

class FatVolumeLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_shared<MemoryDisk>(std::size_t{2880} * kSectorSize);
    device_ = DeviceOver(disk_);
    ASSERT_EQ(WriteFloppy(device_, 0, FloppyType::Size1440K, "LIMITS", FixedClock(kWriteTime)), 1);
  }
  FatVolume Open() { return OpenFatVolume(device_, 0, {2880}, FixedClock(kWriteTime)).Value(); }
  std::shared_ptr<MemoryDisk> disk_;
  SectorDevice device_;
};

TEST_F(FatVolumeLimitsTest, FullVolumeRefusedWhole) {
  FatVolume fat = Open();
  const std::uint64_t free = fat.FreeBytes().Value();
  EXPECT_EQ(free, std::uint64_t{2880 - 33} * kSectorSize);
  const std::vector<std::uint8_t> before = disk_->bytes;
  EXPECT_EQ(fat.WriteFile("TOO.BIG", std::vector<std::uint8_t>(free + 1, 3)).Error(), FilesError::VolumeFull);
  EXPECT_TRUE(disk_->bytes == before);
  ASSERT_TRUE(fat.WriteFile("ALL.BIN", Pattern(free, 5)));
  EXPECT_EQ(fat.FreeBytes().Value(), 0u);
  EXPECT_EQ(fat.WriteFile("ONE.BIN", std::vector<std::uint8_t>{1}).Error(), FilesError::VolumeFull);
  EXPECT_EQ(fat.MakeDirectory("DIR").Error(), FilesError::VolumeFull);
  EXPECT_TRUE(fat.WriteFile("EMPTY.BIN", {}));  // takes no cluster
  EXPECT_EQ(fat.ReadFile("ALL.BIN").Value(), Pattern(free, 5));
}

TEST_F(FatVolumeLimitsTest, FullRootDirectoryRefusedButFoldersGrow) {
  FatVolume fat = Open();
  // 224 root entries, one of them the label.
  for (int i = 0; i < 223; ++i) {
    ASSERT_TRUE(fat.WriteFile("F" + std::to_string(i), {})) << i;
  }
  const std::vector<std::uint8_t> before = disk_->bytes;
  EXPECT_EQ(fat.WriteFile("ONEMORE", std::vector<std::uint8_t>(5000, 1)).Error(), FilesError::RootDirectoryFull);
  EXPECT_EQ(fat.MakeDirectory("DIR").Error(), FilesError::RootDirectoryFull);
  EXPECT_TRUE(disk_->bytes == before);
  // A folder grows cluster by cluster (16 entries each); long names take several entries.
  ASSERT_TRUE(fat.Remove("F0"));
  ASSERT_TRUE(fat.MakeDirectory("DIR"));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(fat.WriteFile("DIR/a long name for entry number " + std::to_string(i), std::vector<std::uint8_t>{1}))
        << i;
  }
  EXPECT_EQ(fat.List("DIR").Value().size(), 40u);
  EXPECT_EQ(fat.List("DIR").Value()[39].name, "a long name for entry number 39");
}

// A boot sector that claims more than the window the volume has is never believed.
TEST_F(FatVolumeLimitsTest, BootSectorLargerThanItsWindowRefused) {
  EXPECT_EQ(OpenFatVolume(device_, 0, {2879}).Error(), FilesError::BeyondWindow);
  PutLe16(disk_->bytes, 0x13, 0);
  PutLe32(disk_->bytes, 0x20, 5000);
  EXPECT_EQ(OpenFatVolume(device_, 0, {2880}).Error(), FilesError::BeyondWindow);
  PutLe16(disk_->bytes, 0x0B, 1024);
  EXPECT_EQ(OpenFatVolume(device_, 0, {2880}).Error(), FilesError::NotFatVolume);
  std::fill_n(disk_->bytes.begin(), 512, 0);
  EXPECT_EQ(OpenFatVolume(device_, 0, {2880}).Error(), FilesError::NotFatVolume);
}

// Damaged chains: a loop, a link out of range, two files sharing a cluster. Every change
// is refused with nothing written; reading the damaged file is refused too.
TEST_F(FatVolumeLimitsTest, DamagedChainsRefusedWithNothingWritten) {
  struct Case {
    std::string name;
    std::uint16_t cluster;  // the FAT entry to spoil (FAT12, in both copies)
    std::uint16_t value;
    bool readable;  // the damaged file itself still reads (a cross-link spoils another)
  };
  const std::vector<Case> cases{
      {"loop", 3, 2, false},
      {"out of range", 3, 0xFF0, false},
      {"free inside a chain", 3, 0, false},
      {"cross-link", 5, 3, true},
  };
  for (const Case& c : cases) {
    SetUp();
    FatVolume fat = Open();
    ASSERT_TRUE(fat.WriteFile("A.BIN", std::vector<std::uint8_t>(3 * kSectorSize, 1)));  // clusters 2, 3, 4
    ASSERT_TRUE(fat.WriteFile("B.BIN", std::vector<std::uint8_t>(2 * kSectorSize, 2)));  // clusters 5, 6
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
      std::vector<std::uint8_t> table(disk_->bytes.begin() + (1 + copy * 9) * kSectorSize,
                                      disk_->bytes.begin() + (1 + copy * 9 + 9) * kSectorSize);
      const std::size_t offset = c.cluster + c.cluster / 2;
      std::uint16_t pair = GetLe16(table, offset);
      pair = (c.cluster & 1) != 0 ? static_cast<std::uint16_t>((pair & 0x000F) | (c.value << 4))
                                  : static_cast<std::uint16_t>((pair & 0xF000) | c.value);
      PutLe16(disk_->bytes, (1 + copy * 9) * kSectorSize + offset, pair);
    }
    const std::vector<std::uint8_t> before = disk_->bytes;
    EXPECT_EQ(fat.WriteFile("C.BIN", std::vector<std::uint8_t>{1}).Error(), FilesError::DamagedChain) << c.name;
    EXPECT_EQ(fat.Remove("A.BIN").Error(), FilesError::DamagedChain) << c.name;
    EXPECT_EQ(fat.Remove("B.BIN").Error(), FilesError::DamagedChain) << c.name;
    EXPECT_EQ(fat.MakeDirectory("D").Error(), FilesError::DamagedChain) << c.name;
    EXPECT_EQ(fat.Rename("B.BIN", "E.BIN").Error(), FilesError::DamagedChain) << c.name;
    EXPECT_EQ(fat.ReadFile("A.BIN").IsOk(), c.readable) << c.name;
    EXPECT_TRUE(disk_->bytes == before) << c.name;
  }
  // An entry whose first cluster lies past the volume's last one.
  SetUp();
  FatVolume fat = Open();
  ASSERT_TRUE(fat.WriteFile("A.BIN", std::vector<std::uint8_t>(100, 1)));
  const std::size_t entry = (1 + 2 * 9) * kSectorSize + 32;  // after the label entry
  ASSERT_EQ(disk_->bytes[entry], 'A');
  PutLe16(disk_->bytes, entry + 26, 2849);
  const std::vector<std::uint8_t> before = disk_->bytes;
  EXPECT_EQ(fat.ReadFile("A.BIN").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.WriteFile("C.BIN", std::vector<std::uint8_t>{1}).Error(), FilesError::DamagedChain);
  EXPECT_TRUE(disk_->bytes == before);
}

// Folders laid down byte by byte, as a damaged or hostile volume has them: the places of a
// volume's FAT, root and clusters, read from its boot sector.
class RawVolume {
 public:
  RawVolume(std::vector<std::uint8_t>& disk, std::uint32_t start) : disk_(disk), offset_(std::size_t{start} * kSectorSize) {
    const std::span<const std::uint8_t> boot(disk.data() + offset_, kSectorSize);
    perCluster_ = boot[0x0D];
    reserved_ = GetLe16(boot, 0x0E);
    fats_ = boot[0x10];
    rootEntries_ = GetLe16(boot, 0x11);
    fatSectors_ = GetLe16(boot, 0x16);
    const std::uint32_t total = GetLe16(boot, 0x13) != 0 ? GetLe16(boot, 0x13) : GetLe32(boot, 0x20);
    rootFirst_ = reserved_ + fats_ * fatSectors_;
    dataFirst_ = rootFirst_ + rootEntries_ * 32 / kSectorSize;
    clusters_ = (total - dataFirst_) / perCluster_;
    fat16_ = clusters_ >= 4085;
  }

  std::uint32_t Clusters() const { return clusters_; }
  std::size_t EntriesPerCluster() const { return std::size_t{perCluster_} * kSectorSize / 32; }
  std::uint32_t FatEntry(std::uint32_t cluster) const {
    const std::size_t fat = offset_ + std::size_t{reserved_} * kSectorSize;
    if (fat16_) return GetLe16(disk_, fat + cluster * 2);
    const std::uint16_t pair = GetLe16(disk_, fat + cluster + cluster / 2);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
  }
  void SetFat(std::uint32_t cluster, std::uint32_t value) {
    for (std::uint32_t copy = 0; copy < fats_; ++copy) {
      const std::size_t fat = offset_ + std::size_t{reserved_ + copy * fatSectors_} * kSectorSize;
      if (fat16_) {
        PutLe16(disk_, fat + cluster * 2, static_cast<std::uint16_t>(value));
        continue;
      }
      const std::size_t at = fat + cluster + cluster / 2;
      const std::uint16_t pair = GetLe16(disk_, at);
      PutLe16(disk_, at,
              (cluster & 1) != 0 ? static_cast<std::uint16_t>((pair & 0x000F) | (value << 4))
                                 : static_cast<std::uint16_t>((pair & 0xF000) | (value & 0x0FFF)));
    }
  }
  // Clusters first, first + 1, ... linked into one chain of `count`.
  void Chain(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) SetFat(first + i, i + 1 < count ? first + i + 1 : 0xFFFF);
  }
  // The first free cluster.
  std::uint32_t FirstFree() const {
    std::uint32_t cluster = 2;
    while (FatEntry(cluster) != 0) ++cluster;
    return cluster;
  }
  // Entry `index` of the folder whose chain runs on from `first` (0: the root) in order.
  std::span<std::uint8_t> Entry(std::uint32_t first, std::size_t index) {
    std::size_t at = offset_;
    if (first == 0) {
      at += std::size_t{rootFirst_} * kSectorSize + index * 32;
    } else {
      const std::uint32_t cluster = first + static_cast<std::uint32_t>(index / EntriesPerCluster());
      at += (std::size_t{dataFirst_} + std::size_t{cluster - 2} * perCluster_) * kSectorSize +
            index % EntriesPerCluster() * 32;
    }
    return std::span(disk_).subspan(at, 32);
  }
  std::span<std::uint8_t> ClusterBytes(std::uint32_t cluster) {
    return std::span(disk_).subspan(
        offset_ + (std::size_t{dataFirst_} + std::size_t{cluster - 2} * perCluster_) * kSectorSize,
        std::size_t{perCluster_} * kSectorSize);
  }

 private:
  std::vector<std::uint8_t>& disk_;
  std::size_t offset_;
  std::uint32_t perCluster_ = 0, reserved_ = 0, fats_ = 0, rootEntries_ = 0, fatSectors_ = 0;
  std::uint32_t rootFirst_ = 0, dataFirst_ = 0, clusters_ = 0;
  bool fat16_ = false;
};

// "NAME    EXT" from "NAME.EXT".
std::array<std::uint8_t, 11> Raw83(std::string_view name) {
  std::array<std::uint8_t, 11> raw;
  raw.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  std::copy(base.begin(), base.end(), raw.begin());
  if (dot != std::string_view::npos) std::copy(name.begin() + dot + 1, name.end(), raw.begin() + 8);
  return raw;
}

void PutShortEntry(std::span<std::uint8_t> entry, std::string_view name, std::uint8_t attributes,
                   std::uint16_t cluster = 0, std::uint32_t size = 0) {
  std::fill(entry.begin(), entry.end(), 0);
  const std::array<std::uint8_t, 11> raw = Raw83(name);
  std::copy(raw.begin(), raw.end(), entry.begin());
  entry[11] = attributes;
  PutLe16(entry, 24, 0x5869);  // 2024-03-09
  PutLe16(entry, 26, cluster);
  PutLe32(entry, 28, size);
}

// One long-name entry holding all of `name` (at most 13 ASCII characters), for the short
// name `shortName`.
void PutLongEntry(std::span<std::uint8_t> entry, std::string_view name, std::string_view shortName) {
  std::fill(entry.begin(), entry.end(), 0);
  const std::array<std::uint8_t, 11> raw = Raw83(shortName);
  std::uint8_t sum = 0;
  for (const std::uint8_t c : raw) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
  entry[0] = 0x41;
  entry[11] = kAttrLongName;
  entry[13] = sum;
  constexpr std::array<std::size_t, 13> kUnits{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t u = 0; u < kUnits.size(); ++u) {
    const std::uint16_t unit = u < name.size() ? static_cast<std::uint8_t>(name[u]) : u == name.size() ? 0 : 0xFFFF;
    PutLe16(entry, kUnits[u], unit);
  }
}

std::vector<std::string> Names(const std::vector<FileEntry>& entries) {
  std::vector<std::string> names;
  for (const FileEntry& entry : entries) names.push_back(entry.name);
  return names;
}

const VolumeCase kFloppy{"Floppy1440K", FloppyType::Size1440K, {}, 0, 0};
// FAT16 with one-sector clusters: 65,536 entries take 4096 clusters, and a chain can run
// over 64,000 of them.
const VolumeCase kSmallClusterFat16{"Fat16SmallClusters", std::nullopt, {"-F", "16", "-s", "1"}, 65536, 0};

class FatVolumeHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_TOOL("fsck.fat");
    QUORVEX_REQUIRE_TOOL("mkfs.fat");
    QUORVEX_REQUIRE_TOOL("mdir");
  }
  ScratchDirectory scratch_;
};

// A folder whose chain runs over the whole volume, and folders around FAT's limit of
// 65,536 entries: past it every job that meets the folder is refused as damaged (and
// returns, reading no more than the limit); at it the folder is read to its last entry
// and refuses to grow.
TEST_F(FatVolumeHostileTest, FoldersLongerThanFatAllowsAreRefusedAsDamaged) {
  Volume volume(kSmallClusterFat16);
  {
    FatVolume fat = volume.Open();
    ASSERT_TRUE(fat.MakeDirectory("BIG"));  // cluster 2
    ASSERT_TRUE(fat.WriteFile("KEEP.TXT", std::vector<std::uint8_t>{1, 2, 3}));
  }
  RawVolume raw(volume.Disk()->bytes, volume.Start());
  ASSERT_EQ(raw.FatEntry(2), 0xFFFFu);
  ASSERT_EQ(raw.FirstFree(), 4u);  // KEEP.TXT holds cluster 3
  const std::uint32_t last = raw.Clusters() + 1;
  // BIG runs 2, then 4 to the volume's last cluster, every entry after its dots deleted:
  // a walk has no end mark to stop at.
  raw.SetFat(2, 4);
  raw.Chain(4, last - 3);
  for (std::uint32_t cluster = 4; cluster <= last; ++cluster) {
    std::span<std::uint8_t> bytes = raw.ClusterBytes(cluster);
    for (std::size_t e = 0; e < bytes.size(); e += 32) bytes[e] = 0xE5;
  }
  for (std::size_t e = 2; e < raw.EntriesPerCluster(); ++e) raw.Entry(2, e)[0] = 0xE5;
  const std::vector<std::uint8_t> before = volume.Disk()->bytes;
  FatVolume fat = volume.Open();
  EXPECT_EQ(fat.List("BIG").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.Find("BIG/ANY.TXT").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.ReadFile("BIG/ANY.TXT").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.WriteFile("BIG/new.txt", std::vector<std::uint8_t>{1}).Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.WriteFile("beside.txt", std::vector<std::uint8_t>{1}).Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.MakeDirectory("BIG/Sub").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.Rename("KEEP.TXT", "Kept.txt").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.Remove("KEEP.TXT").Error(), FilesError::DamagedChain);
  EXPECT_EQ(fat.RemoveDirectory("BIG").Error(), FilesError::DamagedChain);
  EXPECT_EQ(Names(fat.List("").Value()), (std::vector<std::string>{"BIG", "KEEP.TXT"}));
  EXPECT_EQ(fat.ReadFile("KEEP.TXT").Value(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(volume.Disk()->bytes == before);

  // Chains of 4095, 4096 and 4097 clusters, every entry after the dots a file.
  const auto FileName = [](std::size_t entry) {
    const std::string digits = std::to_string(entry);
    return "N" + std::string(5 - digits.size(), '0') + digits + ".TXT";
  };
  struct Case {
    std::uint32_t clusters;
    std::optional<FilesError> listed;  // nothing: listed whole
    std::optional<FilesError> put;     // a new file in the folder
  };
  const std::vector<Case> cases{
      {4095, std::nullopt, std::nullopt},  // grows by one cluster, to the limit
      {4096, std::nullopt, FilesError::DirectoryFull},
      {4097, FilesError::DamagedChain, FilesError::DamagedChain},
  };
  for (const Case& c : cases) {
    raw.SetFat(2, 4);
    raw.Chain(4, c.clusters - 1);
    for (std::uint32_t cluster = 4 + c.clusters - 1; cluster <= last; ++cluster) raw.SetFat(cluster, 0);
    const std::size_t entries = std::size_t{c.clusters} * raw.EntriesPerCluster();
    for (std::size_t e = 2; e < entries; ++e) {
      const std::size_t at = e < raw.EntriesPerCluster() ? e : e + raw.EntriesPerCluster();  // cluster 3 is KEEP.TXT's
      PutShortEntry(raw.Entry(2, at), FileName(e), kAttrArchive);
    }
    FatVolume opened = volume.Open();
    FilesResult<std::vector<FileEntry>> listed = opened.List("BIG");
    if (c.listed) {
      EXPECT_EQ(listed.Error(), *c.listed) << c.clusters;
    } else {
      ASSERT_TRUE(listed) << c.clusters;
      ASSERT_EQ(listed.Value().size(), entries - 2) << c.clusters;
      EXPECT_EQ(listed.Value().back().name, FileName(entries - 1)) << c.clusters;
    }
    const FilesResult<std::string> put = opened.WriteFile("BIG/one more.txt", std::vector<std::uint8_t>{7});
    if (c.put) {
      EXPECT_EQ(put.Error(), *c.put) << c.clusters;
    } else {
      ASSERT_TRUE(put) << c.clusters << ": " << FilesErrorText(put.Error());
      EXPECT_EQ(opened.List("BIG").Value().size(), entries - 1) << c.clusters;
      EXPECT_EQ(opened.ReadFile("BIG/one more.txt").Value(), std::vector<std::uint8_t>{7});
    }
  }
}

// An end mark with stale entries after it, as a folder cut short leaves them: they name
// clusters the FAT calls free, which a new file then takes. A new name taking the end
// mark's entries must leave them out of view (mtools stops at the end mark; fsck.fat
// reads on, and would find them sharing the new file's clusters).
TEST_F(FatVolumeHostileTest, StaleEntriesAfterTheEndMarkStayOutOfView) {
  // One character per entry: '.' a dot entry made with the folder, '=' the label (left as
  // it is), 'L' a live file, 'D' a deleted entry, '0' the end mark, 'S' a stale file and
  // 'l' a stale long name for the 'S' after it, ' ' an empty entry. On the floppy a
  // folder's cluster holds 16 entries; more make a folder of two clusters.
  struct Case {
    std::string name;
    bool root;
    std::string entries;
  };
  const std::vector<Case> cases{
      {"after live entries", false, "..LLL0lSSSlSS"},
      {"after deleted entries", false, "..LDD0SSSSSSlSSS"},
      {"to the cluster's end, the next cluster stale", false, "..LLLLLLLLLL0SSS" "SSlSSSSSSSSSSSSS"},
      {"with too little room: the folder grows", false, "..LLLLLLLLLLLL0S"},
      {"in the root", true, "=LL0SlSS" + std::string(40, ' ') + "SSS"},
  };
  const std::string newName = "A new file with a long name.txt";  // four entries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume volume(kFloppy);
    std::uint32_t folder = 0;
    if (!c.root) {
      ASSERT_TRUE(volume.Open().MakeDirectory("DIR"));
      folder = 2;
    }
    RawVolume raw(volume.Disk()->bytes, volume.Start());
    if (!c.root && c.entries.size() > raw.EntriesPerCluster()) {
      raw.Chain(2, 2);
      std::span<std::uint8_t> second = raw.ClusterBytes(3);
      std::fill(second.begin(), second.end(), 0);
    }
    const std::uint32_t taken = raw.FirstFree();  // the new file's first cluster
    std::vector<std::string> live;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const std::span<std::uint8_t> entry = raw.Entry(folder, i);
      const std::string number = std::to_string(i);
      switch (c.entries[i]) {
        case 'L':
          PutShortEntry(entry, "LIVE" + number + ".TXT", kAttrArchive);
          live.push_back("LIVE" + number + ".TXT");
          break;
        case 'D':
          PutShortEntry(entry, "GONE" + number + ".TXT", kAttrArchive);
          entry[0] = 0xE5;
          break;
        case 'S':
          PutShortEntry(entry, "STALE" + number + ".TXT", kAttrArchive, static_cast<std::uint16_t>(taken), 3000);
          break;
        case 'l':
          PutLongEntry(entry, "Stale name " + number, "STALE" + std::to_string(i + 1) + ".TXT");
          break;
        case '0':
        case ' ':
          std::fill(entry.begin(), entry.end(), 0);
          break;
        default:
          break;  // '.' and '=' as they are
      }
    }
    const CommandOutput fsckBefore = RunCommand({"fsck.fat", "-n", volume.VolumeImage()});
    ASSERT_NE(fsckBefore.output.find("STALE"), std::string::npos) << "fsck.fat should see the stale entries:\n"
                                                                    << fsckBefore.output;
    const std::string path = c.root ? newName : "DIR/" + newName;
    {
      FatVolume fat = volume.Open();
      ASSERT_EQ(Names(fat.List(c.root ? "" : "DIR").Value()), live);
      ASSERT_TRUE(fat.WriteFile(path, Pattern(3000, 21)));
      live.push_back(newName);
      EXPECT_EQ(Names(fat.List(c.root ? "" : "DIR").Value()), live);
      EXPECT_EQ(fat.ReadFile(path).Value(), Pattern(3000, 21));
    }
    volume.ExpectClean("after the put");
    const std::string image = volume.DiskImageAtOffset();
    const CommandOutput listing = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", image, c.root ? "::/" : "::/DIR"});
    EXPECT_EQ(listing.output.find("STALE"), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.find("Stale"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find(newName), std::string::npos) << listing.output;
    EXPECT_EQ(MtoolsRead(image, "/" + path, scratch_), AsText(Pattern(3000, 21)));
  }
}

// Entries with the label bit that hold a chain (0x08 is read as a file by some checkers,
// 0x18 as a folder): their clusters count as used, so a write goes around them, and a
// volume where such a chain starts on a free cluster or crosses a file's is refused.
TEST_F(FatVolumeHostileTest, LabelBitEntriesHoldingClustersCount) {
  struct Case {
    std::string name;
    std::uint8_t attributes;
    bool chainAllocated;  // the label's chain is in the FAT; else its cluster is free
    bool crossesFile;     // the label's chain starts inside A.BIN's
    bool refused;
  };
  const std::vector<Case> cases{
      {"label with a chain of its own", kAttrVolumeId | kAttrArchive, true, false, false},
      {"label-folder with a chain of its own", kAttrVolumeId | kAttrDirectory, true, false, false},
      {"label on a free cluster", kAttrVolumeId | kAttrArchive, false, false, true},
      {"label-folder on a free cluster", kAttrVolumeId | kAttrDirectory, false, false, true},
      {"label crossing a file", kAttrVolumeId, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume volume(kFloppy);
    ASSERT_TRUE(volume.Open().WriteFile("A.BIN", Pattern(3 * kSectorSize, 4)));  // clusters 2, 3, 4
    RawVolume raw(volume.Disk()->bytes, volume.Start());
    std::uint32_t labelCluster = 5;
    if (c.crossesFile) {
      labelCluster = 3;
    } else if (c.chainAllocated) {
      raw.Chain(5, 2);
      std::span<std::uint8_t> bytes = raw.ClusterBytes(5);
      std::fill(bytes.begin(), bytes.end(), 0);
      // A folder's dot entries, for the label-folder.
      std::fill_n(bytes.begin(), 11, ' ');
      std::fill_n(bytes.begin() + 32, 11, ' ');
      bytes[0] = bytes[32] = bytes[33] = '.';
      bytes[11] = bytes[32 + 11] = kAttrDirectory;
      PutLe16(bytes, 26, 5);
    }
    // The floppy's own label entry is the first of the root.
    const std::span<std::uint8_t> label = raw.Entry(0, 0);
    ASSERT_EQ(label[11], kAttrVolumeId);
    label[11] = c.attributes;
    PutLe16(label, 26, static_cast<std::uint16_t>(labelCluster));
    const std::vector<std::uint8_t> before = volume.Disk()->bytes;
    FatVolume fat = volume.Open();
    const FilesResult<std::string> written = fat.WriteFile("NEW.BIN", Pattern(5 * kSectorSize, 5));
    if (c.refused) {
      EXPECT_EQ(written.Error(), FilesError::DamagedChain);
      EXPECT_EQ(fat.Remove("A.BIN").Error(), FilesError::DamagedChain);
      EXPECT_TRUE(volume.Disk()->bytes == before);
      continue;
    }
    ASSERT_TRUE(written) << FilesErrorText(written.Error());
    ASSERT_TRUE(fat.Remove("A.BIN"));
    ASSERT_TRUE(fat.WriteFile("LATER.BIN", Pattern(8 * kSectorSize, 6)));
    EXPECT_NE(raw.FatEntry(5), 0u);
    EXPECT_NE(raw.FatEntry(6), 0u);
    const CommandOutput fsck = RunCommand({"fsck.fat", "-n", volume.VolumeImage()});
    EXPECT_EQ(fsck.output.find("share"), std::string::npos) << fsck.output;
    const std::string image = volume.DiskImageAtOffset();
    EXPECT_EQ(MtoolsRead(image, "/NEW.BIN", scratch_), AsText(Pattern(5 * kSectorSize, 5)));
    EXPECT_EQ(MtoolsRead(image, "/LATER.BIN", scratch_), AsText(Pattern(8 * kSectorSize, 6)));
  }
}

// Numbered short names beside many others: the lowest tail no entry's short or long
// name takes, the base cut as the tail grows; names that only look numbered take none.
TEST(FatVolumeNames, NumberedNamesTakeTheLowestFreeTail) {
  struct Case {
    std::string name;
    std::vector<std::string> shortNames;  // in the folder beforehand
    std::vector<std::pair<std::string, std::string>> longNames;  // long name, its short name
    std::vector<std::string> made;        // by puts of names whose basis is FILE.TXT
  };
  auto range = [](const std::string& base, int from, int to, int skip = 0) {
    std::vector<std::string> names;
    for (int n = from; n <= to; ++n) {
      if (n != skip) names.push_back(base + "~" + std::to_string(n) + ".TXT");
    }
    return names;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases{
      {"a gap among two-digit tails", join(range("FILE", 1, 9), range("FILE", 10, 99, 42)), {},
       {"FILE~42.TXT", "FILE~100.TXT", "FILE~101.TXT"}},
      {"a gap among four-digit tails",
       join(join(range("FILE", 1, 999), range("FIL", 1000, 9999, 5000)), {"FI~10000.TXT"}), {},
       {"FIL~5000.TXT", "FI~10001.TXT"}},
      {"look-alikes",
       {"FILE~01.TXT", "FIL~1.TXT", "FILE~1.TX", "FILE~1", "FILE1~1.TXT", "FILE~3.TXT"},
       {{"file~2.txt", "OTHER~1.TXT"}, {"FILE~5.TXT", "OTHER~2.TXT"}},
       {"FILE~1.TXT", "FILE~4.TXT", "FILE~6.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<MemoryDisk>(std::size_t{2880} * kSectorSize);
    SectorDevice device = DeviceOver(disk);
    ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size1440K, "NAMES", FixedClock(kWriteTime)), 1);
    ASSERT_TRUE(OpenFatVolume(device, 0, {2880}, FixedClock(kWriteTime)).Value().MakeDirectory("NUM"));
    RawVolume raw(disk->bytes, 0);
    const std::size_t entries = 2 + c.shortNames.size() + 2 * c.longNames.size() + 16;
    const auto clusters = static_cast<std::uint32_t>((entries + raw.EntriesPerCluster() - 1) / raw.EntriesPerCluster());
    raw.Chain(2, clusters);
    for (std::uint32_t k = 1; k < clusters; ++k) {
      std::span<std::uint8_t> bytes = raw.ClusterBytes(2 + k);
      std::fill(bytes.begin(), bytes.end(), 0);
    }
    std::size_t at = 2;
    for (const std::string& name : c.shortNames) PutShortEntry(raw.Entry(2, at++), name, kAttrArchive);
    for (const auto& [longName, shortName] : c.longNames) {
      PutLongEntry(raw.Entry(2, at++), longName, shortName);
      PutShortEntry(raw.Entry(2, at++), shortName, kAttrArchive);
    }
    FatVolume fat = OpenFatVolume(device, 0, {2880}, FixedClock(kWriteTime)).Value();
    for (std::size_t i = 0; i < c.made.size(); ++i) {
      const std::string name = std::vector<std::string>{"fi le.txt", "f ile.txt", "fil e.txt"}.at(i);
      const FilesResult<std::string> made = fat.WriteFile("NUM/" + name, std::vector<std::uint8_t>{1});
      ASSERT_TRUE(made) << name << ": " << FilesErrorText(made.Error());
      EXPECT_EQ(made.Value(), c.made[i]) << name;
    }
  }
}

// A write that fails at any point leaves FAT and directories as they were before the job;
// counting the writes of a job that succeeds tells how many points there are.
TEST(FatVolumeFaults, FailedWriteAtEveryStepLeavesFatAndDirectoriesAsBefore) {
  struct Job {
    std::string name;
    std::function<bool(FatVolume&)> run;
    int writes;  // at least, when nothing fails
  };
  const std::vector<Job> jobs{
      {"new file, long name, growing a folder",
       [](FatVolume& fat) { return fat.WriteFile("DIR/a long name that takes three entries.bin", Pattern(20000, 9)).IsOk(); },
       5},
      {"replaced file",
       [](FatVolume& fat) {
         WriteOptions replace;
         replace.replace = true;
         return fat.WriteFile("KEEP.BIN", Pattern(9000, 4), replace).IsOk();
       },
       4},
      {"removed file", [](FatVolume& fat) { return fat.Remove("KEEP.BIN").IsOk(); }, 3},
      {"new folder", [](FatVolume& fat) { return fat.MakeDirectory("DIR/Sub folder").IsOk(); }, 5},
      {"renamed file", [](FatVolume& fat) { return fat.Rename("KEEP.BIN", "A much longer name than before.bin").IsOk(); }, 1},
  };
  // A 720K floppy: 2-sector clusters of 32 entries, 112 root entries (7 sectors), FATs of 3 sectors.
  constexpr std::uint32_t kMetadataSectors = 1 + 2 * 3 + 7;
  for (const Job& job : jobs) {
    auto disk = std::make_shared<MemoryDisk>(std::size_t{1440} * kSectorSize);
    {
      SectorDevice device = DeviceOver(disk);
      ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size720K, "FAULTS", FixedClock(kWriteTime)), 1);
      FatVolume fat = OpenFatVolume(device, 0, {1440}, FixedClock(kWriteTime)).Value();
      ASSERT_TRUE(fat.MakeDirectory("DIR"));
      // With "." and "..", the folder's cluster is full.
      for (int i = 0; i < 30; ++i) ASSERT_TRUE(fat.WriteFile("DIR/F" + std::to_string(i), {}));
      ASSERT_TRUE(fat.WriteFile("KEEP.BIN", Pattern(3000, 3)));
    }
    const std::vector<std::uint8_t> before = disk->bytes;
    // The directory's own cluster: cluster 2, sectors 14 and 15.
    auto metadata = [](const std::vector<std::uint8_t>& bytes) {
      std::vector<std::uint8_t> kept(bytes.begin(), bytes.begin() + (kMetadataSectors + 2) * kSectorSize);
      return kept;
    };
    bool succeeded = false;
    for (int failAt = 1; failAt < 200 && !succeeded; ++failAt) {
      disk->bytes = before;
      SectorDevice device = DeviceOver(disk, Faults{.failWrite = failAt});
      FatVolume fat = OpenFatVolume(device, 0, {1440}, FixedClock(kWriteTime)).Value();
      succeeded = job.run(fat);
      if (!succeeded) {
        EXPECT_TRUE(metadata(disk->bytes) == metadata(before)) << job.name << ", write " << failAt << " failing";
        // The failed job left a volume that still reads as before.
        SectorDevice check = DeviceOver(disk);
        FatVolume reopened = OpenFatVolume(check, 0, {1440}).Value();
        EXPECT_EQ(reopened.ReadFile("KEEP.BIN").Value(), Pattern(3000, 3)) << job.name << ", write " << failAt;
        EXPECT_EQ(reopened.List("DIR").Value().size(), 30u) << job.name << ", write " << failAt;
      } else {
        EXPECT_GT(failAt, job.writes) << job.name << ": fewer writes than the job needs";
      }
    }
    EXPECT_TRUE(succeeded) << job.name;
  }
}

// A failed step is put back; where a write or the flush of that put-back fails too, the
// change answers PutBackFailed, so a WriteFailed always leaves the FAT and directories as
// they were, or (only the last flush failing) the change whole. Each flush fails in turn,
// and with it each write.
TEST(FatVolumeFaults, AFailedPutBackIsItsOwnOutcomeNeverAWriteFailed) {
  auto disk = std::make_shared<MemoryDisk>(std::size_t{1440} * kSectorSize);
  {
    SectorDevice device = DeviceOver(disk);
    ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size720K, "PUTBACK", FixedClock(kWriteTime)), 1);
    FatVolume fat = OpenFatVolume(device, 0, {1440}, FixedClock(kWriteTime)).Value();
    ASSERT_TRUE(fat.WriteFile("KEEP.BIN", Pattern(3000, 3)));
  }
  const std::vector<std::uint8_t> before = disk->bytes;
  // Boot sector, two FATs of 3 sectors and the root's 7 sectors.
  const auto metadata = [](const std::vector<std::uint8_t>& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + (1 + 2 * 3 + 7) * kSectorSize);
  };
  const std::string kName = "A new file with a long name.bin";
  int putBackFailures = 0;
  for (int failFlush = 1; failFlush <= 6; ++failFlush) {
    for (int failWrite = 1; failWrite <= 16; ++failWrite) {
      disk->bytes = before;
      SectorDevice device = DeviceOver(disk, Faults{.failWrite = failWrite, .failFlush = failFlush});
      FatVolume fat = OpenFatVolume(device, 0, {1440}, FixedClock(kWriteTime)).Value();
      const FilesResult<std::string> written = fat.WriteFile(kName, Pattern(5000, 7));
      if (written) continue;
      const std::string where = "flush " + std::to_string(failFlush) + ", write " + std::to_string(failWrite);
      if (written.Error() == FilesError::WriteFailed) {
        bool whole = false;
        if (metadata(disk->bytes) != metadata(before)) {
          SectorDevice check = DeviceOver(disk);
          const FilesResult<std::vector<std::uint8_t>> read = OpenFatVolume(check, 0, {1440}).Value().ReadFile(kName);
          whole = read && read.Value() == Pattern(5000, 7);
        }
        EXPECT_TRUE(metadata(disk->bytes) == metadata(before) || whole) << where;
        continue;
      }
      ASSERT_EQ(written.Error(), FilesError::PutBackFailed) << where;
      ++putBackFailures;
      for (const int language : {kEnglish, kChinese}) {
        const std::string said = FilesErrorTextIn(written.Error(), language);
        EXPECT_EQ(said.find(language == kEnglish ? "as they were" : "保持原样"), std::string::npos) << said;
      }
    }
  }
  EXPECT_GT(putBackFailures, 0) << "no put-back was failed";
}

// Nothing is reported written before it is flushed.
TEST(FatVolumeFaults, FailedFlushIsAFailedWrite) {
  auto disk = std::make_shared<MemoryDisk>(std::size_t{1440} * kSectorSize);
  {
    SectorDevice device = DeviceOver(disk);
    ASSERT_EQ(WriteFloppy(device, 0, FloppyType::Size720K, "FLUSH", FixedClock(kWriteTime)), 1);
  }
  const int flushesBefore = disk->flushes;
  SectorDevice device = DeviceOver(disk, Faults{.failFlush = 1});
  FatVolume fat = OpenFatVolume(device, 0, {1440}).Value();
  EXPECT_EQ(fat.WriteFile("A.BIN", std::vector<std::uint8_t>(10, 1)).Error(), FilesError::WriteFailed);
  ASSERT_TRUE(fat.MakeDirectory("DIR"));
  EXPECT_GT(disk->flushes, flushesBefore);
}

}  // namespace
}  // namespace quorvex
