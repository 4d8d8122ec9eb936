// The fault matrix and the power-cut matrix, for any job that writes through a named
// sector device. A job runs once over a probe disk to count its transfers; then once per
// transfer with that one failing, and once with it cut short; then once per transfer with
// the power going there, after which the medium is what the flushes kept (and, in a second
// run, a random part of what had not been flushed yet). Every run happens over the
// bounds-checking device: a write outside the job's region fails the test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fat12/bootable_floppy.h"
#include "tests/support/oracle.h"
#include "tests/support/probe_disk.h"

namespace quorvex::testing {

// The name every matrix run opens its disk by.
inline constexpr const char* kProbeDiskName = "probedisk";

struct MatrixJob {
  std::string name;
  std::vector<std::uint8_t> before;  // the medium before the job
  std::vector<SectorRange> writable;
  // Sectors a successful run may leave unlike the clean run's (a data fill, which the
  // job may lose without failing).
  std::vector<SectorRange> mayDiffer;
  // Runs the job on kProbeDiskName; true when it reported success.
  std::function<bool()> run;
  // After a failed run: what must hold of the disk, given the failed transfer (counted
  // from 1). The default asks that nothing was written after the failed write.
  std::function<void(const ProbeDisk& disk, std::uint64_t failed)> afterFailure;
  // After a power cut: what must hold of the medium left (readers, validity). Given the
  // medium before and the clean run's.
  std::function<void(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& before,
                     const std::vector<std::uint8_t>& clean)>
      afterCut;
};

struct MatrixFigures {
  std::uint64_t transfers = 0;   // of the clean run
  std::uint64_t failedRuns = 0;  // runs with one transfer failed or short
  std::uint64_t cutRuns = 0;     // runs with the power cut (both kinds)
};

// The clean run and one run per transfer failed and per transfer short. Checks: no
// write outside the region; a run that reports success leaves the clean run's bytes
// (outside mayDiffer), so no failed write is reported as success; afterFailure.
MatrixFigures RunFaultMatrix(const MatrixJob& job);
// The clean run and two runs per transfer with the power cut there. Checks: no write
// outside the region; a run reporting success had its bytes flushed; afterCut on both
// media left.
MatrixFigures RunPowerCutMatrix(const MatrixJob& job);

// The default afterFailure: no write after the failed transfer.
void NothingWrittenAfter(const ProbeDisk& disk, std::uint64_t failed);

// What the readers make of a medium: the block scan for every type, `info`'s probes and
// the files layer's walk of the volume at every place one may start (sector 0, the first
// partition, every block). None of them may crash or read past the medium; the answers
// are not judged here.
void ReadEverything(const std::vector<std::uint8_t>& medium);

// No block the job had not finished counts as valid: each block of `starts` whose boot
// sector the scan takes for the type holds, sector for sector over its floppy (outside
// `ignored`), either what the clean run wrote there or what was there before.
void ExpectNoHalfMadeBlock(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& clean, const std::vector<std::uint32_t>& starts,
                           int floppyType, const std::vector<SectorRange>& ignored);

// The tree the files layer sees at `start` is the one before or the one after the job.
void ExpectTreeBeforeOrAfter(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& before,
                             const std::vector<std::uint8_t>& clean, std::uint64_t start);

// On a medium that held no volume at `start` before the job: either there is still none,
// or the files layer sees exactly the finished volume's tree.
void ExpectNoVolumeOrTheFinishedOne(const std::vector<std::uint8_t>& medium, const std::vector<std::uint8_t>& clean,
                                    std::uint64_t start);

// Both DOS versions' system files, of 1000, 513 and 512 bytes, in a folder of their own
// for as long as the object lives.
class MatrixSystemFiles {
 public:
  MatrixSystemFiles();

 private:
  ScratchDirectory scratch_;
  ScopedSystemFileFolder folder_;
};

// Prints one line of figures for the reliability notes.
void PrintFigures(const std::string& matrix, const std::string& job, const MatrixFigures& figures);

// Whether two media agree outside the given ranges.
bool SameOutside(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                 const std::vector<SectorRange>& ignored);

}  // namespace quorvex::testing
