/*
 * Runs a disk-writing job again and again, each time on a new probe disk built from its starting
 * medium, with one fault moved from transfer to transfer, and compares what is left with a
 * fault-free run. Both matrices take the transfer count, the log and the reference bytes from that
 * clean run, so a job has to issue the same transfers in the same order every time until its fault
 * strikes. The power-cut matrix hands each surviving medium to the readers first and then to the
 * job's own check. The remaining checks compare either raw sectors or the tree the files layer
 * sees.
 */
#include "tests/support/job_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "disk/volume_probe.h"
#include "files/fat_volume.h"
#include "tests/support/volume_walk.h"

namespace quorvex::testing {

namespace {

// The run keeps its own reference to the disk, so the bytes, log and violations stay readable
// after RunOnce has returned and its registration object is gone.
struct ProbeRun {
  std::shared_ptr<ProbeDisk> disk;
  bool succeeded = false;
};

ProbeRun RunOnce(const MatrixJob& job, const ProbeFaults& faults) {
  ProbeRun run;
  run.disk = std::make_shared<ProbeDisk>(job.before);
  run.disk->writable = job.writable;
  run.disk->faults = faults;
  // This has to be a named local: the job finds the disk by name, so the registration must live
  // until job.run() has returned.
  const SectorDeviceRegistration registration = RegisterProbeDisk(kProbeDiskName, run.disk);
  run.succeeded = job.run();
  return run;
}

// kKinds is indexed by the numeric value of record.kind, so its order must follow that enum. A
// position inside a sector is rounded down: 3 * kSectorSize + 10 prints as sector 3.
std::string Where(const char* what, std::uint64_t n, const TransferRecord& record) {
  static constexpr const char* kKinds[] = {"read", "write", "flush"};
  return std::string(what) + " transfer " + std::to_string(n) + " (" + kKinds[static_cast<int>(record.kind)] +
         " at sector " + std::to_string(record.position / kSectorSize) + ", " + std::to_string(record.bytes) +
         " bytes)";
}

}  // namespace

bool SameOutside(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                 const std::vector<SectorRange>& ignored) {
  // Media of different sizes never agree, and this check also keeps the reads of b below within
  // bounds.
  if (a.size() != b.size()) return false;
  for (std::uint64_t sector = 0; sector < a.size() / kSectorSize; ++sector) {
    if (std::any_of(ignored.begin(), ignored.end(), [sector](const SectorRange& r) { return r.Holds(sector); })) {
      continue;
    }
    const auto offset = static_cast<std::ptrdiff_t>(sector * kSectorSize);
    if (!std::equal(a.begin() + offset, a.begin() + offset + kSectorSize, b.begin() + offset)) return false;
  }
  return true;
}

void NothingWrittenAfter(const ProbeDisk& disk, std::uint64_t failed) {
  EXPECT_EQ(disk.WritesAfter(failed), 0u) << "writes after the failed transfer " << failed;
}

// A job of 40 transfers is run 81 times: once clean, then twice for each transfer, which leaves
// failedRuns at 80.
MatrixFigures RunFaultMatrix(const MatrixJob& job) {
  SCOPED_TRACE(job.name);
  MatrixFigures figures;
  const ProbeRun clean = RunOnce(job, {});
  EXPECT_TRUE(clean.succeeded) << "the job fails on a sound disk";
  EXPECT_EQ(clean.disk->violations, std::vector<std::string>{});
  figures.transfers = clean.disk->Transfers();
  // This refers into clean.disk, which lives to the end of the function. Later runs cannot change
  // it, because each has a disk of its own.
  const std::vector<std::uint8_t>& reference = clean.disk->bytes;

  for (std::uint64_t n = 1; n <= figures.transfers; ++n) {
    for (const bool shortened : {false, true}) {
      // The conditional expression picks which of the two fields receives n, so a run has a single
      // fault.
      ProbeFaults faults;
      (shortened ? faults.shortTransfer : faults.failTransfer) = n;
      const ProbeRun run = RunOnce(job, faults);
      ++figures.failedRuns;
      // The record comes from the clean run, but describes this run's transfer n as well, since
      // both go the same way up to the fault. Transfers count from 1 and the log from 0.
      const std::string where = Where(shortened ? "short" : "failed", n, clean.disk->log[n - 1]);
      EXPECT_EQ(run.disk->violations, std::vector<std::string>{}) << where;
      if (run.succeeded) {
        // Only what may be lost without failing (a read answered again, a data fill) may
        // differ; anything else is a failed write reported as success.
        EXPECT_TRUE(SameOutside(run.disk->bytes, reference, job.mayDiffer))
            << where << ": reported success, yet the disk is not what the job writes";
      } else if (job.afterFailure) {
        // A job's own afterFailure replaces the default check instead of adding to it. The trace
        // attaches the transfer to failures reported inside the callback, which is not given that
        // text.
        SCOPED_TRACE(where);
        job.afterFailure(*run.disk, n);
      } else {
        SCOPED_TRACE(where);
        NothingWrittenAfter(*run.disk, n);
      }
    }
  }
  return figures;
}

// Each cut position takes one run of the job but yields two media, so 40 transfers mean 40 cut
// runs of the job and a cutRuns of 80.
MatrixFigures RunPowerCutMatrix(const MatrixJob& job) {
  SCOPED_TRACE(job.name);
  MatrixFigures figures;
  const ProbeRun clean = RunOnce(job, {});
  EXPECT_TRUE(clean.succeeded) << "the job fails on a sound disk";
  figures.transfers = clean.disk->Transfers();
  const std::vector<std::uint8_t>& reference = clean.disk->bytes;

  for (std::uint64_t k = 1; k <= figures.transfers; ++k) {
    ProbeFaults faults;
    faults.cutAtTransfer = k;
    const ProbeRun run = RunOnce(job, faults);
    const std::string where = Where("cut before", k, clean.disk->log[k - 1]);
    EXPECT_EQ(run.disk->violations, std::vector<std::string>{}) << where;
    // The seed depends on k alone, so a failing cut position starts from the same random state
    // when the test is repeated: k = 1 gives 7936, k = 2 gives 15855.
    std::mt19937 random(static_cast<std::mt19937::result_type>(k * 7919 + 17));
    for (const bool someKept : {false, true}) {
      ++figures.cutRuns;
      SCOPED_TRACE(where + (someKept ? ", some unflushed writes kept" : ", unflushed writes lost"));
      const std::vector<std::uint8_t> medium = run.disk->AfterCut(someKept ? &random : nullptr);
      // Success must hold even for the medium that lost all unflushed writes. A cut at a final
      // flush is the telling case: the data was written but not kept, so a job that ignores the
      // flush result fails here.
      if (run.succeeded) {
        EXPECT_TRUE(SameOutside(medium, reference, job.mayDiffer)) << "reported success before its bytes were flushed";
      }
      ReadEverything(medium);
      if (job.afterCut) job.afterCut(medium, job.before, reference);
    }
  }
  return figures;
}

void ReadEverything(const std::vector<std::uint8_t>& medium) {
  auto disk = std::make_shared<ProbeDisk>(medium);
  const SectorDeviceRegistration registration = RegisterProbeDisk("probereader", disk);
  const std::uint64_t sectors = disk->Sectors();
  SectorDevice device = OpenSectorDevice("probereader", OpenMode::ReadOnly);
  // A failed ASSERT leaves only this function; the calling matrix carries on with its next check.
  ASSERT_TRUE(device);

  // `info`: the descriptor, the capacity and the first partition's file system.
  StorageDescriptor descriptor;
  static_cast<void>(QueryStorageDescriptor(device, descriptor));
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorCount = 0;
  // Starting from 0 means that if the probe leaves this untouched, the steps below simply work
  // from sector 0.
  std::uint64_t partitionStart = 0;
  std::uint64_t partitionLength = 0;
  static_cast<void>(ProbeDiskCapacity("probereader", bytesPerSector, sectorCount, partitionStart, partitionLength));
  static_cast<void>(ProbeFatTypeAt("probereader", partitionStart));

  // The scan, as each type would see the disk from the first partition and from sector 0.
  std::vector<std::uint64_t> starts = {0, partitionStart};
  for (const FloppyType type : {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K}) {
    for (const std::uint64_t base : {std::uint64_t{0}, partitionStart}) {
      // The scan takes a 32-bit first sector, so a larger base is skipped; the cast below would
      // otherwise turn it into a different sector.
      if (base > 0xFFFFFFFFu) continue;
      // At most 100 blocks, and no more than the whole strides that fit: 10000 sectors left with a
      // stride of 3000 give 3. A base at or past the end gives 0, which also keeps the unsigned
      // subtraction from wrapping.
      const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          std::uint64_t{100}, sectors > base ? (sectors - base) / BlockStride(type) : 0));
      const BlockListing listing = JudgeFloppyBlocks(device, static_cast<std::uint32_t>(base), count, type);
      for (const BlockEntry& entry : listing.entries) {
        if (entry.state != BlockState::Unformatted && entry.state != BlockState::NotAccessed) {
          // Block numbers count strides from base. Widening before the multiplication keeps a high
          // block number from overflowing 32 bits.
          starts.push_back(base + std::uint64_t{entry.block} * BlockStride(type));
        }
      }
    }
  }
  static_cast<void>(ReadLayoutType(device, 0));

  // The files layer, wherever a volume may start.
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  for (const std::uint64_t start : starts) {
    // The partition start comes from probing the medium and may lie past its end, where sectors -
    // start would wrap.
    if (start >= sectors) continue;
    WalkVolume(device, start, sectors - start);
  }
  static_cast<void>(CloseSectorDevice(device));
}

namespace {

// The callers read an empty result as no volume at `start`. `start` must not exceed the disk's
// sector count, because the length passed to the walk is an unsigned difference.
std::optional<std::vector<std::string>> TreeOf(const std::vector<std::uint8_t>& medium, std::uint64_t start) {
  auto disk = std::make_shared<ProbeDisk>(medium);
  const SectorDeviceRegistration registration = RegisterProbeDisk("probetree", disk);
  SectorDevice device = OpenSectorDevice("probetree", OpenMode::ReadOnly);
  if (!device) return std::nullopt;
  auto tree = WalkVolume(device, start, disk->Sectors() - start);
  static_cast<void>(CloseSectorDevice(device));
  return tree;
}

}  // namespace

void ExpectNoHalfMadeBlock(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& clean, const std::vector<std::uint32_t>& starts,
                           int floppyType, const std::vector<SectorRange>& ignored) {
  const auto type = static_cast<FloppyType>(floppyType);
  const std::uint32_t sectors = FloppySectorsOfType(type);
  for (const std::uint32_t start : starts) {
    const auto at = [start](const std::vector<std::uint8_t>& m) {
      return std::span<const std::uint8_t>(m).subspan(std::size_t{start} * kSectorSize, kSectorSize);
    };
    // Without a valid boot sector the block does not pass for a finished floppy, so leftovers of
    // any kind are allowed in it.
    if (!IsValidBlockBootSector(at(medium), type)) continue;
    // Ignoring all that lies before and after the block leaves its own floppy to compare: for
    // start 100 and 1440 sectors, that is sectors 100 to 1539.
    std::vector<SectorRange> outside = ignored;
    if (start > 0) outside.push_back({0, start});
    outside.push_back({std::uint64_t{start} + sectors, medium.size() / kSectorSize});
    // The whole floppy must match one side. A new boot sector in front of partly old data matches
    // neither, so a job must not make the boot sector valid before the rest is on the medium.
    EXPECT_TRUE(SameOutside(medium, clean, outside) || SameOutside(medium, before, outside))
        << "the block at sector " << start << " looks valid but is neither the one made nor the one there before";
  }
}

void ExpectTreeBeforeOrAfter(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& before,
                             const std::vector<std::uint8_t>& clean, std::uint64_t start) {
  const auto seen = TreeOf(medium, start);
  const auto was = TreeOf(before, start);
  const auto made = TreeOf(clean, start);
  // These two are preconditions on the test's own media, while `seen` is the result being judged.
  // Both ASSERTs also guard the dereferences below.
  ASSERT_TRUE(was && made);
  ASSERT_TRUE(seen) << "the volume no longer opens";
  EXPECT_TRUE(*seen == *was || *seen == *made) << "the files layer sees a tree that is neither the one before nor the one after:\n"
                                               << ::testing::PrintToString(*seen);
}

void ExpectNoVolumeOrTheFinishedOne(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& clean,
                                    std::uint64_t start) {
  const auto seen = TreeOf(medium, start);
  const auto made = TreeOf(clean, start);
  ASSERT_TRUE(made);
  // No volume is an accepted outcome, so only a volume that opens is compared.
  if (seen) {
    EXPECT_EQ(*seen, *made) << "a volume the job had not finished shows files";
  }
}

// folder_ is built from scratch_, so scratch_ must stay declared before it. Destruction then runs
// in reverse, and folder_ goes before the directory is deleted.
MatrixSystemFiles::MatrixSystemFiles() : folder_(scratch_.Path()) {
  const std::size_t sizes[] = {1000, 513, 512};
  for (const char* version : {"OS6", "OS7"}) {
    for (int f = 0; f < 3; ++f) {
      // Creates OS6A to OS7C. Sizes and fill bytes depend on the letter alone, so both versions
      // get equal contents; 513 bytes spill one byte into a second 512-byte sector, while 512 fill
      // one exactly.
      WriteWholeFile(scratch_.File(std::string(version) + static_cast<char>('A' + f)),
                     std::vector<std::uint8_t>(sizes[f], static_cast<std::uint8_t>(0x30 + f)));
    }
  }
}

void PrintFigures(const std::string& matrix, const std::string& job, const MatrixFigures& figures) {
  std::cout << "[ figures  ] " << matrix << " | " << job << " | transfers " << figures.transfers << " | failed runs "
            << figures.failedRuns << " | cut runs " << figures.cutRuns << "\n";
}

}  // namespace quorvex::testing
