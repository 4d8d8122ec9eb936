// Independent checkers on formatted disk images: fsck.fat finds the volume clean, minfo
// reads back the options, and a file copied in with mtools comes back out unchanged. The
// grid crosses cluster sizes, FAT counts, root sizes, boot modes and both FAT types.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/sector_device.h"
#include "fat12/bootable_floppy.h"
#include "fat16/fat16_formatter.h"
#include "platform/image/image_backend.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;
using testing::RunCommand;
using testing::ScratchDirectory;

enum class Mode { Plain, Fdd, Hdd63, Zip32 };
enum class FatClass { Fat12, Fat16 };

struct GridCase {
  std::uint32_t clusterIndex;
  std::uint32_t fats;
  std::uint32_t rootEntries;
  Mode mode;
  FatClass fatClass;
};

std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::Plain: return "Plain";
    case Mode::Fdd: return "Fdd";
    case Mode::Hdd63: return "Hdd63";
    case Mode::Zip32: return "Zip32";
  }
  return "?";
}

// Roughly 3,000 or 30,000 clusters of the case's size, beyond the master boot record.
std::uint32_t SectorCountFor(const GridCase& c) {
  const std::uint32_t clusters = c.fatClass == FatClass::Fat12 ? 3000 : 30000;
  return (clusters << c.clusterIndex) + 100;
}

std::uint32_t PartitionStart(Mode mode) { return mode == Mode::Hdd63 ? 63 : mode == Mode::Zip32 ? 32 : 0; }
std::uint32_t TrackSize(Mode mode) { return mode == Mode::Hdd63 ? 63 : 32; }

// The label a root size gets, so labels of 0, 4 and 11 characters all appear.
std::string LabelFor(std::uint32_t rootEntries) {
  return rootEntries == 16 ? "" : rootEntries == 100 ? "DATA" : "QUORVEX 123";
}

UsbFormatOptions OptionsFor(const GridCase& c) {
  UsbFormatOptions options;
  options.clusterSizeIndex = c.clusterIndex;
  options.fatCount = c.fats;
  options.rootEntries = c.rootEntries;
  options.label = LabelFor(c.rootEntries);
  options.mbrSize = TrackSize(c.mode);
  options.dosBootable = c.mode != Mode::Plain;
  options.dosVersion = c.mode == Mode::Hdd63 ? DosVersion::Dos71 : DosVersion::Dos622;
  options.bootMode = c.mode == Mode::Fdd ? BootMode::Fdd : c.mode == Mode::Hdd63 ? BootMode::Hdd : BootMode::Zip;
  return options;
}

class SilentPage : public UsbFormatPageView {
 public:
  std::vector<std::string> shown;
  void SetStatusLine(std::string_view text) override { shown.emplace_back(text); }
  void ShowMessageBox(std::string_view text, std::string_view, MessageIcon, MessageButtons) override {
    shown.emplace_back(text);
  }
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

// Copies the volume at `offset` of a sparse image into a file of its own, holes kept, for
// checkers that cannot start at an offset.
bool ExtractVolume(const std::string& image, std::uint64_t offset, const std::string& volume) {
  const int source = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  const int target = ::open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const off_t size = ::lseek(source, 0, SEEK_END);
  bool ok = target >= 0 && size >= static_cast<off_t>(offset) &&
            ::ftruncate(target, size - static_cast<off_t>(offset)) == 0;
  std::vector<char> buffer(1 << 20);
  off_t position = static_cast<off_t>(offset);
  while (ok && position < size) {
    const off_t data = ::lseek(source, position, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    const off_t hole = ::lseek(source, data, SEEK_HOLE);
    for (off_t at = data; ok && at < hole;) {
      const ssize_t got = ::pread(source, buffer.data(), std::min<off_t>(hole - at, buffer.size()), at);
      ok = got > 0 && ::pwrite(target, buffer.data(), static_cast<std::size_t>(got),
                               at - static_cast<off_t>(offset)) == got;
      at += got;
    }
    position = hole;
  }
  ::close(source);
  if (target >= 0) ::close(target);
  return ok;
}

std::string WithoutVersionLine(const std::string& output) {
  if (output.starts_with("fsck.fat ")) return output.substr(output.find('\n') + 1);
  return output;
}

// The report of a clean volume: the summary line, and the label note when a label exists
// (the boot sector says "NO NAME    ", which fsck.fat takes for no label at all).
std::string ExpectedFsckReport(const std::string& path, const std::string& label, int files) {
  std::string report;
  if (!label.empty()) {
    report = "There is no label in boot sector, but there is volume label '" + label +
             "' stored in root directory\n  Auto-copying volume label from root directory to boot sector.\n\n"
             "Leaving filesystem unchanged.\n";
  }
  return report + path + ": " + std::to_string(files) + " files, ";
}

// The value of "name: value" or name="value" in the boot-sector part of minfo's output
// (the part before it is mtools' own idea of the geometry).
std::string MinfoField(const std::string& output, const std::string& name) {
  const std::size_t bootSectorPart = output.find("bootsector information");
  if (bootSectorPart == std::string::npos) return "<no boot sector information>";
  for (std::size_t start = bootSectorPart; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
    if (line.starts_with(name + "=\"")) return line.substr(name.size() + 2, line.size() - name.size() - 3);
    start = end + 1;
  }
  return "<missing " + name + ">";
}

class FormatOracleTest : public ::testing::TestWithParam<GridCase> {
 protected:
  static void SetUpTestSuite() {
    systemFiles_ = new ScratchDirectory;
    const std::size_t sizes[] = {2000, 1500, 3000};
    const char letters[] = {'A', 'B', 'C'};
    for (const char* version : {"OS6", "OS7"}) {
      for (std::size_t f = 0; f < 3; ++f) {
        testing::WriteWholeFile(systemFiles_->File(std::string(version) + letters[f]),
                                std::vector<std::uint8_t>(sizes[f], static_cast<std::uint8_t>('a' + f)));
      }
    }
    SetSystemFileFolder(systemFiles_->Path());
  }
  static void TearDownTestSuite() {
    SetSystemFileFolder({});
    delete systemFiles_;
    systemFiles_ = nullptr;
  }

  // fsck.fat -n on `target`, which must be clean but for the label note.
  static void ExpectFsckClean(const std::string& target, const std::string& label, int files) {
    const CommandOutput fsck = RunCommand({"fsck.fat", "-n", target});
    const std::string report = WithoutVersionLine(fsck.output);
    const std::string expected = ExpectedFsckReport(target, label, files);
    EXPECT_EQ(report.substr(0, expected.size()), expected) << report;
    EXPECT_EQ(fsck.exitCode, label.empty() ? 0 : 1) << report;
  }

  static ScratchDirectory* systemFiles_;
  ScratchDirectory scratch_;
};

ScratchDirectory* FormatOracleTest::systemFiles_ = nullptr;

TEST_P(FormatOracleTest, FsckMinfoAndMcopyAgree) {
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  QUORVEX_REQUIRE_TOOL("minfo");
  QUORVEX_REQUIRE_TOOL("mcopy");
  const GridCase& c = GetParam();
  const std::uint32_t sectorCount = SectorCountFor(c);
  const std::uint32_t start = PartitionStart(c.mode);
  const std::uint64_t offset = std::uint64_t{start} * kSectorSize;
  const std::string label = LabelFor(c.rootEntries);
  const std::string image = scratch_.File("disk.img").string();
  ASSERT_EQ(CreateSparseImage(image, std::uint64_t{sectorCount} * kSectorSize), 0);

  SilentPage page;
  bool succeeded = false;
  FormatUsbDisk(FormatDiskRecord{.sectorCount = sectorCount}, OptionsFor(c), SectorDevice(OpenImageBackend(image), "image"),
                page, succeeded);
  ASSERT_TRUE(succeeded) << (page.shown.empty() ? "" : page.shown.back());

  const std::string atPartition = image + "@@" + std::to_string(offset);
  const CommandOutput minfo = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "minfo", "-i", atPartition, "::"});
  ASSERT_EQ(minfo.exitCode, 0) << minfo.output;
  const std::uint32_t volumeSectors = sectorCount - start;
  EXPECT_EQ(MinfoField(minfo.output, "cluster size"), std::to_string(1u << c.clusterIndex) + " sectors");
  EXPECT_EQ(MinfoField(minfo.output, "reserved (boot) sectors"), "1");
  EXPECT_EQ(MinfoField(minfo.output, "fats"), std::to_string(c.fats));
  // A count between multiples of 16 is rounded up to fill the root's last sector.
  EXPECT_EQ(MinfoField(minfo.output, "max available root directory slots"),
            std::to_string((c.rootEntries + 15) / 16 * 16));
  EXPECT_EQ(MinfoField(minfo.output, volumeSectors < 65536 ? "small size" : "big size"),
            std::to_string(volumeSectors) + " sectors");
  EXPECT_EQ(MinfoField(minfo.output, "media descriptor byte"), "0xf8");
  EXPECT_EQ(MinfoField(minfo.output, "sectors per track"), std::to_string(TrackSize(c.mode)));
  EXPECT_EQ(MinfoField(minfo.output, "hidden sectors"), std::to_string(start));
  EXPECT_EQ(MinfoField(minfo.output, "serial number"), "84730668");
  EXPECT_EQ(MinfoField(minfo.output, "disk label"), "NO NAME    ");
  EXPECT_EQ(MinfoField(minfo.output, "disk type"), c.fatClass == FatClass::Fat12 ? "FAT12   " : "FAT16   ");

  // Both checkers read the volume as written, whatever root-entry count was asked for.
  const std::string mtoolsVolume = atPartition;
  const std::string copy = scratch_.File("volume.img").string();
  // fsck.fat cannot start at an offset: a volume behind a master boot record is copied out.
  const auto fsckTarget = [&]() -> std::string {
    if (start == 0) return image;
    EXPECT_TRUE(ExtractVolume(image, offset, copy));
    return copy;
  };

  const int systemFiles = c.mode == Mode::Plain ? 0 : 3;
  const int labelEntry = label.empty() ? 0 : 1;
  ExpectFsckClean(fsckTarget(), label, systemFiles + labelEntry);

  // Five clusters and a bit, so the chain crosses cluster boundaries.
  std::vector<std::uint8_t> content((std::size_t{5} << c.clusterIndex) * kSectorSize + 123);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>((i * 131 + i / 509) & 0xFF);
  const std::string source = scratch_.File("probe.bin").string();
  const std::string back = scratch_.File("back.bin").string();
  testing::WriteWholeFile(source, content);
  const CommandOutput in = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", mtoolsVolume, source, "::/PROBE.BIN"});
  ASSERT_EQ(in.exitCode, 0) << in.output;
  ExpectFsckClean(fsckTarget(), label, systemFiles + labelEntry + 1);
  const CommandOutput out = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", mtoolsVolume, "::/PROBE.BIN", back});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_TRUE(testing::ReadWholeFile(back) == content) << "the file came back changed";

  if (systemFiles != 0) {
    const std::string system = scratch_.File("io.sys").string();
    const CommandOutput io = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", mtoolsVolume, "::/IO.SYS", system});
    ASSERT_EQ(io.exitCode, 0) << io.output;
    EXPECT_TRUE(testing::ReadWholeFile(system) == std::vector<std::uint8_t>(2000, 'a')) << "IO.SYS as mtools reads it";
  }
}

std::vector<GridCase> Grid() {
  std::vector<GridCase> cases;
  for (std::uint32_t k = 0; k <= 7; ++k) {
    for (const std::uint32_t fats : {1u, 2u}) {
      for (const std::uint32_t root : {16u, 100u, 512u}) {
        for (const Mode mode : {Mode::Plain, Mode::Fdd, Mode::Hdd63, Mode::Zip32}) {
          for (const FatClass fatClass : {FatClass::Fat12, FatClass::Fat16}) cases.push_back({k, fats, root, mode, fatClass});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Grid, FormatOracleTest, ::testing::ValuesIn(Grid()),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           const GridCase& c = info.param;
                           return "Cluster" + std::to_string(512u << c.clusterIndex) + "_Fats" + std::to_string(c.fats) +
                                  "_Root" + std::to_string(c.rootEntries) + "_" + ModeName(c.mode) +
                                  (c.fatClass == FatClass::Fat12 ? "_Fat12" : "_Fat16");
                         });

}  // namespace
}  // namespace quorvex
