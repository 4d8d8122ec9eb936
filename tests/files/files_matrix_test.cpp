// Every files operation failed at each transfer in turn and cut off at every step: a
// change is whole or none, both when a write fails and when the power goes, and never
// reaches outside its volume.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disk/clock.h"
#include "fat12/floppy_writer.h"
#include "files/fat_volume.h"
#include "tests/support/job_matrix.h"
#include "tests/support/volume_walk.h"

namespace quorvex {
namespace {

using testing::kProbeDiskName;
using testing::MatrixJob;
using testing::ProbeDisk;

const LocalTime kStamp{2024, 3, 9, 13, 45, 59};
constexpr std::uint32_t kVolumeStart = 3072;  // the second 1.44M block
constexpr std::uint32_t kVolumeSectors = 2880;

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Stale entries after the end mark of Docs (".", "..", then "inner note.txt" in three
// entries), naming the first free cluster, as a folder cut short leaves them: a new name
// there takes the end mark, and what lies beyond it must stay out of view, whole or none.
void AddStaleEntries(std::vector<std::uint8_t>& medium) {
  constexpr std::uint32_t kRoot = 19, kData = 33;
  std::uint8_t* const volume = medium.data() + std::size_t{kVolumeStart} * kSectorSize;
  std::uint16_t docs = 0;
  for (std::size_t e = 0; e < 224 && docs == 0; ++e) {
    const std::uint8_t* entry = volume + kRoot * kSectorSize + e * 32;
    if (std::string(entry, entry + 11) == "DOCS       ") docs = static_cast<std::uint16_t>(entry[26] | (entry[27] << 8));
  }
  ASSERT_NE(docs, 0);
  std::uint8_t* const folder = volume + (kData + docs - 2) * kSectorSize;
  ASSERT_EQ(folder[5 * 32], 0);  // the end mark
  const std::uint8_t* const fat = volume + kSectorSize;
  std::uint16_t firstFree = 2;
  for (;; ++firstFree) {
    const std::uint16_t pair = static_cast<std::uint16_t>(fat[firstFree + firstFree / 2] | (fat[firstFree + firstFree / 2 + 1] << 8));
    if (((firstFree & 1) != 0 ? pair >> 4 : pair & 0x0FFF) == 0) break;
  }
  for (std::size_t e = 6; e < 12; ++e) {
    std::uint8_t* entry = folder + e * 32;
    const std::string name = "STALE" + std::to_string(e) + "  TXT";
    std::copy(name.begin(), name.end(), entry);
    entry[11] = 0x20;
    entry[26] = static_cast<std::uint8_t>(firstFree);
    entry[27] = static_cast<std::uint8_t>(firstFree >> 8);
    entry[28] = 0x00;
    entry[29] = 0x10;  // 4096 bytes
  }
}

// A floppy in block 1 holding files under long and short names, a folder with a file and
// an empty folder (and stale entries after the folder's end); the disk's other blocks are
// not the job's.
std::vector<std::uint8_t> PopulatedDisk() {
  auto disk = std::make_shared<ProbeDisk>(std::size_t{kVolumeStart + 3072} * kSectorSize, 0x5A);
  disk->AllowEverywhere();
  const SectorDeviceRegistration registration = testing::RegisterProbeDisk("probefiles", disk);
  SectorDevice device = OpenSectorDevice("probefiles");
  EXPECT_EQ(WriteFloppy(device, kVolumeStart, FloppyType::Size1440K, "FILES", FixedClock(kStamp)), 1);
  auto volume = OpenFatVolume(device, kVolumeStart, {kVolumeSectors}, FixedClock(kStamp));
  EXPECT_TRUE(volume);
  if (volume) {
    FatVolume& v = volume.Value();
    EXPECT_TRUE(v.WriteFile("README.TXT", Bytes(1000, 1)));
    EXPECT_TRUE(v.WriteFile("A file with a long name.txt", Bytes(3000, 2)));
    EXPECT_TRUE(v.MakeDirectory("Docs"));
    EXPECT_TRUE(v.WriteFile("Docs/inner note.txt", Bytes(700, 3)));
    EXPECT_TRUE(v.MakeDirectory("EMPTY"));
  }
  EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  AddStaleEntries(disk->bytes);
  return disk->bytes;
}

struct FilesCase {
  const char* name;
  std::function<bool(FatVolume&)> change;
};

const FilesCase kCases[] = {
    {"write a new file", [](FatVolume& v) { return v.WriteFile("Docs/a new report.bin", Bytes(5000, 9)).IsOk(); }},
    {"write a short-name file", [](FatVolume& v) {
       WriteOptions options;
       options.shortNamesOnly = true;
       return v.WriteFile("SHORT.DAT", Bytes(513, 4), options).IsOk();
     }},
    {"replace a file", [](FatVolume& v) {
       WriteOptions options;
       options.replace = true;
       return v.WriteFile("README.TXT", Bytes(2100, 5), options).IsOk();
     }},
    {"remove a file", [](FatVolume& v) { return v.Remove("A file with a long name.txt").IsOk(); }},
    {"rename a file", [](FatVolume& v) { return v.Rename("README.TXT", "Read me first.txt").IsOk(); }},
    {"rename a folder", [](FatVolume& v) { return v.Rename("Docs", "Papers").IsOk(); }},
    {"make a folder", [](FatVolume& v) { return v.MakeDirectory("Docs/Sub folder").IsOk(); }},
    {"rename into the folder's end", [](FatVolume& v) {
       return v.Rename("Docs/inner note.txt", "a longer inner note, renamed.txt").IsOk();
     }},
    {"remove a folder", [](FatVolume& v) { return v.RemoveDirectory("EMPTY").IsOk(); }},
};

std::vector<std::string> TreeOf(const std::vector<std::uint8_t>& medium) {
  auto disk = std::make_shared<ProbeDisk>(medium);
  const SectorDeviceRegistration registration = testing::RegisterProbeDisk("probetree2", disk);
  SectorDevice device = OpenSectorDevice("probetree2", OpenMode::ReadOnly);
  auto tree = testing::WalkVolume(device, kVolumeStart, kVolumeSectors);
  static_cast<void>(CloseSectorDevice(device));
  return tree ? *tree : std::vector<std::string>{"(no volume)"};
}

// The tree and, last, the bytes in free clusters: a change that was not put back whole
// shows in the FAT even where no entry names what it took.
std::vector<std::string> TreeAndFreeOf(const std::vector<std::uint8_t>& medium) {
  std::vector<std::string> tree = TreeOf(medium);
  auto disk = std::make_shared<ProbeDisk>(medium);
  const SectorDeviceRegistration registration = testing::RegisterProbeDisk("probefree", disk);
  SectorDevice device = OpenSectorDevice("probefree", OpenMode::ReadOnly);
  auto volume = OpenFatVolume(device, kVolumeStart, {kVolumeSectors});
  auto free = volume ? volume.Value().FreeBytes() : FilesResult<std::uint64_t>(FilesError::NotFatVolume);
  tree.push_back(free ? "free " + std::to_string(free.Value()) : std::string("free unknown"));
  static_cast<void>(CloseSectorDevice(device));
  return tree;
}

// Where a change on the 1.44M volume may write: both FATs, the root directory, the
// clusters free before it and those of directories. Never the boot sector, and never a
// cluster of a file it does not change (a replaced file's old clusters are only freed).
std::vector<testing::SectorRange> WritableFor(const std::vector<std::uint8_t>& medium) {
  constexpr std::uint32_t kFirstFat = 1, kRoot = 19, kData = 33, kClusters = 2847;
  std::vector<testing::SectorRange> ranges = {{kVolumeStart + kFirstFat, kData - kFirstFat}};
  const auto at = [&medium](std::uint32_t sector) { return medium.data() + std::size_t{kVolumeStart + sector} * kSectorSize; };
  const auto entry = [&](std::uint32_t n) {
    const std::uint8_t* fat = at(kFirstFat);
    const std::uint16_t pair = static_cast<std::uint16_t>(fat[n + n / 2] | (fat[n + n / 2 + 1] << 8));
    return (n & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
  };
  std::vector<bool> allowed(kClusters + 2, false);
  for (std::uint32_t n = 2; n < kClusters + 2; ++n) allowed[n] = entry(n) == 0;
  // Directories, found from the root down (the test volume is shallow; one level of
  // sub-directories is walked).
  std::vector<std::uint32_t> directories;
  const auto scan = [&](const std::uint8_t* sectors, std::size_t count) {
    for (std::size_t e = 0; e < count * 16; ++e) {
      const std::uint8_t* d = sectors + e * 32;
      if (d[0] == 0) break;
      if (d[0] == 0xE5 || d[0] == '.' || d[11] == 0x0F || (d[11] & 0x10) == 0) continue;
      directories.push_back(static_cast<std::uint32_t>(d[26] | (d[27] << 8)));
    }
  };
  scan(at(kRoot), kData - kRoot);
  for (std::size_t i = 0; i < directories.size(); ++i) {
    for (std::uint32_t n = directories[i]; n >= 2 && n < kClusters + 2 && !allowed[n]; n = entry(n)) {
      allowed[n] = true;
      if (i == 0 || directories.size() < 16) scan(at(kData + n - 2), 1);
    }
  }
  for (std::uint32_t n = 2; n < kClusters + 2; ++n) {
    if (allowed[n]) ranges.push_back({kVolumeStart + kData + n - 2, 1});
  }
  return ranges;
}

MatrixJob FilesJob(const FilesCase& c, const std::vector<std::uint8_t>& before) {
  MatrixJob job;
  job.name = std::string("files: ") + c.name;
  job.before = before;
  job.writable = WritableFor(before);
  const auto change = c.change;
  job.run = [change] {
    SectorDevice device = OpenSectorDevice(kProbeDiskName);
    if (!device) return false;
    auto volume = OpenFatVolume(device, kVolumeStart, {kVolumeSectors}, FixedClock(kStamp));
    const bool changed = volume && change(volume.Value());
    return CloseSectorDevice(device) == SectorResult::Ok && changed;
  };
  // A failed change leaves the tree as it was; only a failed flush may leave it done.
  const std::vector<std::string> treeBefore = TreeAndFreeOf(before);
  std::vector<std::string> treeAfter;
  {
    auto disk = std::make_shared<ProbeDisk>(before);
    disk->AllowEverywhere();
    const SectorDeviceRegistration registration = testing::RegisterProbeDisk(kProbeDiskName, disk);
    EXPECT_TRUE(job.run());
    treeAfter = TreeAndFreeOf(disk->bytes);
  }
  job.afterFailure = [treeBefore, treeAfter](const ProbeDisk& disk, std::uint64_t failed) {
    const std::vector<std::string> seen = TreeAndFreeOf(disk.bytes);
    if (disk.log[failed - 1].kind == testing::TransferKind::Flush && seen == treeAfter) return;
    EXPECT_EQ(seen, treeBefore) << "a failed change is not put back";
  };
  job.afterCut = [](const auto& medium, const auto& was, const auto& clean) {
    testing::ExpectTreeBeforeOrAfter(medium, was, clean, kVolumeStart);
  };
  return job;
}

TEST(FilesFaultMatrix, EveryTransferFailedAndCutShort) {
  const std::vector<std::uint8_t> before = PopulatedDisk();
  for (const FilesCase& c : kCases) {
    const MatrixJob job = FilesJob(c, before);
    testing::PrintFigures("fault", job.name, testing::RunFaultMatrix(job));
  }
}

TEST(FilesPowerCutMatrix, EveryStepCut) {
  const std::vector<std::uint8_t> before = PopulatedDisk();
  for (const FilesCase& c : kCases) {
    const MatrixJob job = FilesJob(c, before);
    testing::PrintFigures("power cut", job.name, testing::RunPowerCutMatrix(job));
  }
}

}  // namespace
}  // namespace quorvex
