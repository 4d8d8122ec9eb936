// The block jobs (make, format the current block, rename, import) failed at every transfer
// in turn and cut off at every step, over the bounds-checking device: each writes only its
// blocks' floppies (a rename only its label sector), reports no failed write as success,
// and leaves no block that looks valid but is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_transfer.h"
#include "disk/clock.h"
#include "fat12/floppy_writer.h"
#include "filter/block_filter.h"
#include "tests/support/job_matrix.h"

namespace quorvex {
namespace {

using testing::kProbeDiskName;
using testing::MatrixJob;
using testing::ProbeDisk;
using testing::SectorRange;

const LocalTime kStamp{2024, 3, 9, 13, 45, 59};
constexpr std::uint8_t kMarker = 0x5A;

struct Layout {
  FloppyType type;
  std::uint32_t blocks;
  std::uint32_t Stride() const { return BlockStride(type); }
  const FloppyGeometry& Geometry() const { return GeometryOf(*KnownFloppyType(type)); }
  std::uint32_t Start(std::uint32_t k) const { return k * Stride(); }
  std::vector<std::uint32_t> Starts() const {
    std::vector<std::uint32_t> starts;
    for (std::uint32_t k = 0; k < blocks; ++k) starts.push_back(Start(k));
    return starts;
  }
  // Each block's floppy, and its data area (a fill the block may lose without failing).
  std::vector<SectorRange> Floppies() const {
    std::vector<SectorRange> ranges;
    for (std::uint32_t k = 0; k < blocks; ++k) ranges.push_back({Start(k), Geometry().totalSectors});
    return ranges;
  }
  std::vector<SectorRange> DataAreas() const {
    std::vector<SectorRange> ranges;
    const std::uint32_t data = FirstDataSector(Geometry());
    for (std::uint32_t k = 0; k < blocks; ++k) ranges.push_back({Start(k) + data, Geometry().totalSectors - data});
    return ranges;
  }
  std::size_t DiskBytes() const { return (std::size_t{blocks} * Stride() + 7) * kSectorSize; }
};

int MakeOn(const Layout& layout, std::uint32_t count, int makeAll, const BootChoice& boot, std::string identifier = "") {
  NoBlockFilter filter;
  std::uint32_t made = count;
  return MakeFloppyBlocks(filter, kProbeDiskName, 0, 0, made, makeAll, {layout.type, std::move(identifier), boot}, {},
                          FixedClock(kStamp), nullptr, layout.DiskBytes() / kSectorSize);
}

// A disk with the layout's blocks made by the make job itself.
std::vector<std::uint8_t> MadeDisk(const Layout& layout) {
  auto disk = std::make_shared<ProbeDisk>(layout.DiskBytes(), kMarker);
  disk->AllowEverywhere();
  const SectorDeviceRegistration registration = testing::RegisterProbeDisk(kProbeDiskName, disk);
  EXPECT_EQ(MakeOn(layout, layout.blocks, 1, {}), 1);
  return disk->bytes;
}

// After a failed transfer, nothing more is written into the block it belonged to; the job
// goes on with the next block.
std::function<void(const ProbeDisk&, std::uint64_t)> NothingMoreInThatBlock(const Layout& layout) {
  return [layout](const ProbeDisk& disk, std::uint64_t failed) {
    const std::uint64_t block = disk.log[failed - 1].position / kSectorSize / layout.Stride();
    for (std::size_t i = failed; i < disk.log.size(); ++i) {
      if (disk.log[i].kind != testing::TransferKind::Write) continue;
      EXPECT_NE(disk.log[i].position / kSectorSize / layout.Stride(), block)
          << "transfer " << i + 1 << " writes into block " << block << " after its failure";
    }
  };
}

MatrixJob MakeJob(const char* name, const Layout& layout, const BootChoice& boot) {
  MatrixJob job;
  job.name = name;
  job.before.assign(layout.DiskBytes(), kMarker);
  job.writable = layout.Floppies();
  job.mayDiffer = layout.DataAreas();
  job.run = [layout, boot] { return MakeOn(layout, layout.blocks, 1, boot) == 1; };
  job.afterFailure = NothingMoreInThatBlock(layout);
  const std::vector<SectorRange> fills = layout.DataAreas();
  job.afterCut = [layout, fills](const auto& medium, const auto& before, const auto& clean) {
    testing::ExpectNoHalfMadeBlock(medium, before, clean, layout.Starts(), static_cast<int>(layout.type), fills);
  };
  return job;
}

// Formatting the current block: one floppy with the typed identifier at sector 0, over a
// disk whose blocks are already made.
MatrixJob FormatJob(const Layout& layout) {
  MatrixJob job;
  job.name = "format current block";
  job.before = MadeDisk(layout);
  const FloppyGeometry& geometry = layout.Geometry();
  job.writable = {{0, geometry.totalSectors}};
  job.mayDiffer = {{FirstDataSector(geometry), geometry.totalSectors - FirstDataSector(geometry)}};
  job.run = [layout] { return MakeOn(layout, 1, 0, {}, "NEWNAME") == 1; };
  const std::vector<SectorRange> fill = job.mayDiffer;
  job.afterCut = [layout, fill](const auto& medium, const auto& before, const auto& clean) {
    testing::ExpectNoHalfMadeBlock(medium, before, clean, {0}, static_cast<int>(layout.type), fill);
  };
  return job;
}

MatrixJob RenameJob(const Layout& layout) {
  MatrixJob job;
  job.name = "rename block 1";
  job.before = MadeDisk(layout);
  const std::uint32_t start = layout.Start(1);
  job.writable = {{start + FirstRootSector(layout.Geometry()), 1}};
  job.run = [layout, start] {
    SectorDevice device = OpenSectorDevice(kProbeDiskName);
    if (!device) return false;
    const IdentifierChange change = RenameBlock(device, start, layout.type, "DATA", kStamp);
    return CloseSectorDevice(device) == SectorResult::Ok && change == IdentifierChange::Written;
  };
  job.afterCut = [layout](const auto& medium, const auto& before, const auto& clean) {
    testing::ExpectNoHalfMadeBlock(medium, before, clean, layout.Starts(), static_cast<int>(layout.type), {});
  };
  return job;
}

// A floppy image with a label of its own written into block 1.
MatrixJob ImportJob(const Layout& layout) {
  MatrixJob job;
  job.name = "import into block 1";
  job.before = MadeDisk(layout);
  const FloppyGeometry& geometry = layout.Geometry();
  auto source = std::make_shared<ProbeDisk>(std::size_t{geometry.totalSectors} * kSectorSize, 0);
  source->AllowEverywhere();
  {
    const SectorDeviceRegistration registration = testing::RegisterProbeDisk("probeimage", source);
    SectorDevice device = OpenSectorDevice("probeimage");
    EXPECT_EQ(WriteFloppy(device, 0, geometry.type, "IMPORTED", FixedClock(kStamp)), 1);
    EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  const std::vector<std::uint8_t> image = source->bytes;
  const std::uint32_t start = layout.Start(1);
  job.writable = {{start, geometry.totalSectors}};
  job.run = [image, start] {
    SectorDevice device = OpenSectorDevice(kProbeDiskName);
    if (!device) return false;
    const BlockTransfer imported = ImportBlockImage(device, start, image);
    return CloseSectorDevice(device) == SectorResult::Ok && imported.Succeeded();
  };
  job.afterCut = [layout](const auto& medium, const auto& before, const auto& clean) {
    testing::ExpectNoHalfMadeBlock(medium, before, clean, layout.Starts(), static_cast<int>(layout.type), {});
  };
  return job;
}

std::vector<MatrixJob> Jobs() {
  const Layout large{FloppyType::Size1440K, 3};
  const Layout small{FloppyType::Size720K, 2};
  std::vector<MatrixJob> jobs;
  jobs.push_back(MakeJob("make 3 x 1.44M", large, {}));
  jobs.push_back(MakeJob("make 2 x 720K bootable 7.1", small, {true, DosVersion::Dos71}));
  jobs.push_back(MakeJob("make 2 x 1.2M bootable 6.22", {FloppyType::Size1200K, 2}, {true, DosVersion::Dos622}));
  // Made again over blocks already there: each old floppy must stay whole until the new
  // one is.
  MatrixJob remake = MakeJob("make 3 x 1.44M bootable 6.22 over plain blocks", large, {true, DosVersion::Dos622});
  remake.before = MadeDisk(large);
  jobs.push_back(std::move(remake));
  jobs.push_back(FormatJob(large));
  jobs.push_back(RenameJob(large));
  jobs.push_back(ImportJob(large));
  return jobs;
}

TEST(BlockFaultMatrix, EveryTransferFailedAndCutShort) {
  const testing::MatrixSystemFiles systemFiles;
  for (const MatrixJob& job : Jobs()) testing::PrintFigures("fault", job.name, testing::RunFaultMatrix(job));
}

TEST(BlockPowerCutMatrix, EveryStepCut) {
  const testing::MatrixSystemFiles systemFiles;
  for (const MatrixJob& job : Jobs()) testing::PrintFigures("power cut", job.name, testing::RunPowerCutMatrix(job));
}

}  // namespace
}  // namespace quorvex
