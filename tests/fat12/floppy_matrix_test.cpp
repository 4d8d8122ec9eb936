// A whole-disk floppy, plain and DOS-bootable, failed at every transfer in turn and cut
// off at every step: never a failed metadata write reported as success, nothing written
// past the floppy, and never a boot sector in front of a floppy that was not finished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "disk/clock.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"
#include "tests/support/job_matrix.h"

namespace quorvex {
namespace {

using testing::kProbeDiskName;
using testing::MatrixJob;
using testing::SectorRange;

const LocalTime kStamp{2008, 10, 14, 10, 20, 45};
constexpr std::uint8_t kMarker = 0x5A;

struct FloppyCase {
  const char* name;
  FloppyType format;
  std::string label;
  bool bootable;
  DosVersion dosVersion;
};

const FloppyCase kCases[] = {
    {"720K", FloppyType::Size720K, "FLPPY0", false, DosVersion::Dos622},
    {"1.2M", FloppyType::Size1200K, "", false, DosVersion::Dos622},
    {"1.44M", FloppyType::Size1440K, "FLPPY3", false, DosVersion::Dos622},
    {"1.44M bootable 6.22", FloppyType::Size1440K, "FLPPY0", true, DosVersion::Dos622},
    {"720K bootable 7.1", FloppyType::Size720K, "", true, DosVersion::Dos71},
};

// The floppy at the start of a disk one sector longer than it, opened, written and closed
// as the standard page's worker does.
MatrixJob FloppyJob(const FloppyCase& c) {
  const FloppyGeometry& geometry = GeometryOf(c.format);
  MatrixJob job;
  job.name = std::string("floppy ") + c.name;
  job.before.assign((std::size_t{geometry.totalSectors} + 1) * kSectorSize, kMarker);
  job.writable = {{0, geometry.totalSectors}};
  // The data fill may be lost without failing the floppy; the system files' clusters lie
  // inside it and are judged through the FAT and the directory that name them.
  job.mayDiffer = {{FirstDataSector(geometry), geometry.totalSectors - FirstDataSector(geometry)}};
  job.run = [c] {
    SectorDevice device = OpenSectorDevice(kProbeDiskName);
    if (!device) return false;
    bool written = false;
    if (c.bootable) {
      written = WriteBootableFloppy(device, 0, {.format = c.format, .dosVersion = c.dosVersion, .label = c.label},
                                    FixedClock(kStamp));
    } else {
      written = WriteFloppy(device, 0, c.format, c.label, FixedClock(kStamp)) == 1;
    }
    return CloseSectorDevice(device) == SectorResult::Ok && written;
  };
  const auto type = static_cast<int>(c.format);
  const std::vector<SectorRange> fill = job.mayDiffer;
  job.afterCut = [type, fill](const auto& medium, const auto& before, const auto& clean) {
    testing::ExpectNoHalfMadeBlock(medium, before, clean, {0}, type, fill);
    testing::ExpectNoVolumeOrTheFinishedOne(medium, clean, 0);
  };
  return job;
}

TEST(FloppyFaultMatrix, EveryTransferFailedAndCutShort) {
  const testing::MatrixSystemFiles systemFiles;
  for (const FloppyCase& c : kCases) {
    const MatrixJob job = FloppyJob(c);
    testing::PrintFigures("fault", job.name, testing::RunFaultMatrix(job));
  }
}

TEST(FloppyPowerCutMatrix, EveryStepCut) {
  const testing::MatrixSystemFiles systemFiles;
  for (const FloppyCase& c : kCases) {
    const MatrixJob job = FloppyJob(c);
    testing::PrintFigures("power cut", job.name, testing::RunPowerCutMatrix(job));
  }
}

}  // namespace
}  // namespace quorvex
