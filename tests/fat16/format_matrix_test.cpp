// The whole-disk FAT16 format, plain and in each boot mode, failed at every transfer in
// turn and cut off at every step: a failed mandatory write never ends in success, nothing
// is written after it, and the readers take whatever a cut leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/clock.h"
#include "disk/volume_probe.h"
#include "fat16/fat16_formatter.h"
#include "tests/support/job_matrix.h"

namespace quorvex {
namespace {

using testing::kProbeDiskName;
using testing::MatrixJob;

// A fixed time gives repeated formats of one case the same bytes, so a disk left by a cut can be
// compared with the clean run's.
const LocalTime kStamp{2008, 10, 14, 14, 37, 45};
constexpr std::uint32_t kDiskSectors = 8192;  // 4 MiB: 8,000-odd clusters of 512 bytes, FAT16

class QuietPage : public UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view) override {}
  void ShowMessageBox(std::string_view, std::string_view, MessageIcon, MessageButtons) override {}
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

// mbrSize is in sectors. It moves the volume's start just for bootable HDD and ZIP cases; the
// first two rows carry 32 without it counting.
struct FormatCase {
  const char* name;
  bool bootable;
  BootMode mode;
  std::uint32_t mbrSize;
};

const FormatCase kCases[] = {
    {"FAT16 not bootable", false, BootMode::Fdd, 32},
    {"FAT16 bootable FDD", true, BootMode::Fdd, 32},
    {"FAT16 bootable HDD 63", true, BootMode::Hdd, 63},
    {"FAT16 bootable ZIP 32", true, BootMode::Zip, 32},
};

// Packs one case for the matrix runners: the disk's old contents, the range that may be written,
// the check after a cut and the run itself. Both lambdas capture by value, so the job does not
// depend on the locals here once it is returned.
MatrixJob FormatJob(const FormatCase& c) {
  MatrixJob job;
  job.name = c.name;
  // A non-zero fill keeps sectors the format never reached apart from sectors it wrote as zeros.
  job.before.assign(std::size_t{kDiskSectors} * kSectorSize, 0x5A);
  job.writable = {{0, kDiskSectors}};
  UsbFormatOptions options;
  options.label = "DATA";
  options.dosBootable = c.bootable;
  options.bootMode = c.mode;
  options.mbrSize = c.mbrSize;
  // Where the checker looks for the volume: sector 63 for the HDD case, 32 for ZIP, and 0 for the
  // plain and FDD cases, which have no master boot record in front.
  const std::uint32_t start = c.bootable && c.mode != BootMode::Fdd ? c.mbrSize : 0;
  job.afterCut = [start](const auto& medium, const auto&, const auto& clean) {
    testing::ExpectNoVolumeOrTheFinishedOne(medium, clean, start);
  };
  // Opens the disk by name afresh on each call, so the runners can repeat the job. A disk that
  // does not open counts as a failed run, and succeeded starts false so that success has to be
  // reported by the formatter.
  job.run = [options] {
    SectorDevice device = OpenSectorDevice(kProbeDiskName);
    if (!device) return false;
    QuietPage page;
    bool succeeded = false;
    FormatUsbDisk(FormatDiskRecord{.sectorCount = kDiskSectors}, options, std::move(device), page, succeeded,
                  UsbFormatContext{kEnglish, FixedClock(kStamp), {}});
    return succeeded;
  };
  return job;
}

// An undisturbed run must succeed and leave a FAT16 boot sector; otherwise the fault and cut runs
// would prove nothing about FAT16. The registration stays in scope because job.run finds the disk
// by its name.
TEST(FormatFaultMatrix, TheDiskIsFormattedAsFat16) {
  const testing::MatrixSystemFiles systemFiles;
  const MatrixJob job = FormatJob(kCases[0]);
  auto disk = std::make_shared<testing::ProbeDisk>(job.before);
  disk->AllowEverywhere();
  const SectorDeviceRegistration registration = testing::RegisterProbeDisk(kProbeDiskName, disk);
  ASSERT_TRUE(job.run());
  EXPECT_EQ(ClassifyBootSector(std::span<const std::uint8_t>(disk->bytes).first(kSectorSize)), Fat16);
}

TEST(FormatFaultMatrix, EveryTransferFailedAndCutShort) {
  const testing::MatrixSystemFiles systemFiles;
  for (const FormatCase& c : kCases) {
    const MatrixJob job = FormatJob(c);
    testing::PrintFigures("fault", job.name, testing::RunFaultMatrix(job));
  }
}

TEST(FormatPowerCutMatrix, EveryStepCut) {
  const testing::MatrixSystemFiles systemFiles;
  for (const FormatCase& c : kCases) {
    const MatrixJob job = FormatJob(c);
    testing::PrintFigures("power cut", job.name, testing::RunPowerCutMatrix(job));
  }
}

}  // namespace
}  // namespace quorvex
