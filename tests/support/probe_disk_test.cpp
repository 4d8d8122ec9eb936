// The probe disk the hardening tests and fuzzers rest on: it must see every write outside
// a job's region, count transfers as the jobs make them, fail the one it is told to, and
// keep across a cut only what was flushed (or, when asked, part of what was not).
#include "tests/support/probe_disk.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvex::testing {
namespace {

// Sixteen sectors filled with 0x5A, a value the tests never write, so an untouched byte can be
// told from a written one. The registration is declared after the disk because its initialiser
// uses it.
struct Opened {
  std::shared_ptr<ProbeDisk> disk = std::make_shared<ProbeDisk>(std::size_t{16} * kSectorSize, 0x5A);
  SectorDeviceRegistration registration = RegisterProbeDisk("probetest", disk);
  SectorDevice Open() { return OpenSectorDevice("probetest"); }
};

const std::array<std::uint8_t, 2 * kSectorSize> kTwoSectors = [] {
  std::array<std::uint8_t, 2 * kSectorSize> bytes{};
  bytes.fill(0x11);
  return bytes;
}();

TEST(ProbeDiskTest, AWriteReachingOutsideTheRegionIsAViolation) {
  Opened probe;
  // Sectors 4 and 5 are allowed, which the first write fills exactly.
  probe.disk->AllowWrites(4, 2);
  SectorDevice device = probe.Open();
  EXPECT_EQ(WriteSectors(device, 2, 4, kTwoSectors), SectorResult::Ok);
  EXPECT_TRUE(probe.disk->violations.empty());
  EXPECT_EQ(WriteSectors(device, 2, 5, kTwoSectors), SectorResult::Ok);  // its second sector is 6
  ASSERT_EQ(probe.disk->violations.size(), 1u);
  EXPECT_NE(probe.disk->violations[0].find("reaches sector 6"), std::string::npos) << probe.disk->violations[0];
}

TEST(ProbeDiskTest, CountsTransfersAndFailsOrShortensTheOneAsked) {
  for (const bool shortened : {false, true}) {
    Opened probe;
    // Starting from a region of the whole disk keeps violations out of a test that is about
    // faults.
    probe.disk->AllowEverywhere();
    (shortened ? probe.disk->faults.shortTransfer : probe.disk->faults.failTransfer) = 2;
    SectorDevice device = probe.Open();
    std::array<std::uint8_t, kSectorSize> sector{};
    EXPECT_EQ(ReadSectors(device, 1, 0, sector), SectorResult::Ok);
    // Transfer 2 covers sectors 1 and 2. Failed, it moves nothing; shortened, it lands 1,023 of
    // its 1,024 bytes. The caller must report an error in both cases.
    EXPECT_NE(WriteSectors(device, 2, 1, kTwoSectors), SectorResult::Ok);
    const std::span<const std::uint8_t> pieces[] = {std::span(kTwoSectors).first(kSectorSize), std::span(kTwoSectors)};
    EXPECT_EQ(WriteSectorRun(device, 8, pieces), SectorResult::Ok);  // one transfer, gathered
    EXPECT_EQ(probe.disk->Transfers(), 3u);
    EXPECT_EQ(probe.disk->FirstFailure(), 2u);
    // The first byte of sector 1 shows the difference: a short write has stored it, a failed one
    // has left the fill.
    EXPECT_EQ(probe.disk->bytes[1 * kSectorSize], shortened ? 0x11 : 0x5A);
    EXPECT_EQ(probe.disk->WritesAfter(2), 1u);
  }
}

TEST(ProbeDiskTest, ACutKeepsWhatWasFlushedAndNoneOrSomeOfTheRest) {
  Opened probe;
  probe.disk->AllowEverywhere();
  // Write, flush and write are transfers 1 to 3, so the power goes at the fourth.
  probe.disk->faults.cutAtTransfer = 4;
  SectorDevice device = probe.Open();
  EXPECT_EQ(WriteSectors(device, 2, 0, kTwoSectors), SectorResult::Ok);
  EXPECT_EQ(FlushSectorDevice(device), SectorResult::Ok);
  std::array<std::uint8_t, 8 * kSectorSize> many{};
  many.fill(0x22);
  EXPECT_EQ(WriteSectors(device, 8, 4, many), SectorResult::Ok);
  EXPECT_NE(WriteSectors(device, 1, 12, many), SectorResult::Ok) << "the power is gone";
  // The cut is lasting: the flush after it fails as well, and the second write never becomes
  // durable.
  EXPECT_NE(FlushSectorDevice(device), SectorResult::Ok);
  EXPECT_EQ(probe.disk->bytes[4 * kSectorSize], 0x22) << "reads saw the unflushed write";

  const std::vector<std::uint8_t> lost = probe.disk->AfterCut(nullptr);
  EXPECT_EQ(lost[0], 0x11);
  // Sector 4 was written after the flush, so without a random source it falls back to the fill.
  EXPECT_EQ(lost[4 * kSectorSize], 0x5A);
  std::mt19937 random(7);
  const std::vector<std::uint8_t> some = probe.disk->AfterCut(&random);
  int kept = 0;
  // One pending write covers sectors 4 to 11, so there are eight tosses, and the first byte of a
  // sector tells whether it was kept.
  for (std::size_t s = 4; s < 12; ++s) kept += some[s * kSectorSize] == 0x22 ? 1 : 0;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 8) << "sector by sector, some of the write kept";
  static_cast<void>(CloseSectorDevice(device));
}

}  // namespace
}  // namespace quorvex::testing
