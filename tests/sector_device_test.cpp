/*
 * Runs the sector calls against an in-memory disk whose seeks, reads, writes and flushes can be
 * made to fail on a chosen call. A disk is registered under a name, OpenSectorDevice finds it by
 * that name, and each call is then judged by three things: its result code, the disk's own log of
 * calls and bytes, and the reason kept in LastSystemError and in the device. A registration must
 * therefore exist before its device is opened. The fills share one buffer between devices, so part
 * of the tests checks that stale or foreign bytes never reach a disk.
 */
#include "disk/sector_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "disk/trace.h"
#include "tests/support/memory_backend.h"

namespace quorvex {
namespace {

using testing::Faults;
using testing::MemoryDisk;
using testing::RegisteredMemoryDevice;

// 1024 sectors, numbered 0 to 1023. The tests for the disk's end depend on this: a run starting at
// sector 1022 has room for two sectors only.
constexpr std::size_t kDiskBytes = 1024 * 512;

// The order of the members matters. The disk is made first, then registered, and only then can the
// device be opened by name. Destruction runs backwards, so the device is closed while its
// registration and disk still exist.
struct Fixture {
  explicit Fixture(Faults faults = {}, std::uint8_t initial = 0xEE)
      : disk(std::make_shared<MemoryDisk>(kDiskBytes, initial)),
        registration("memdisk", disk, faults),
        device(OpenSectorDevice("memdisk")) {}

  // Sizes are in whole sectors and in call order. The log includes a write that failed, so this
  // shows what was attempted and not what reached the disk.
  std::vector<std::size_t> WriteSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& call : disk->writes) sizes.push_back(call.bytes / 512);
    return sizes;
  }
  // A count of 0 gives true without looking at a byte. The range is not checked, so callers must
  // stay inside the 1024 sectors.
  bool SectorsHold(std::uint32_t first, std::uint32_t count, std::uint8_t value) const {
    const auto begin = disk->bytes.begin() + first * 512;
    return std::all_of(begin, begin + count * 512, [value](std::uint8_t b) { return b == value; });
  }

  std::shared_ptr<MemoryDisk> disk;
  RegisteredMemoryDevice registration;
  SectorDevice device;
};

TEST(FillSectorsTest, SplitsIntoChunksOfFortySectors) {
  struct Case {
    std::uint32_t count;
    std::vector<std::size_t> chunks;
  };
  // The cases sit around multiples of 40: 41 leaves a chunk of 1, 100 becomes 40, 40 and 20, and
  // 120 must not end with an empty fourth chunk.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {40, {40}}, {41, {40, 1}}, {100, {40, 40, 20}}, {120, {40, 40, 40}},
  };
  for (const Case& c : cases) {
    // A new fixture for each count empties the write log and puts 0xEE back everywhere, so the
    // neighbour checks below cannot be upset by an earlier case.
    Fixture f;
    ASSERT_TRUE(f.device.IsValid());
    EXPECT_EQ(FillSectors(f.device, 7, c.count, 0x5A), SectorResult::Ok) << c.count;
    EXPECT_EQ(f.WriteSizes(), c.chunks) << c.count;
    EXPECT_TRUE(f.SectorsHold(7, c.count, 0x5A)) << c.count;
    // With a count of 0 this looks at sector 7 itself, which proves that an empty fill touches
    // nothing.
    EXPECT_TRUE(f.SectorsHold(7 + c.count, 1, 0xEE)) << "sector after the fill, count " << c.count;
    EXPECT_TRUE(f.SectorsHold(6, 1, 0xEE)) << "sector before the fill, count " << c.count;
  }
}

// The third fill is the telling one. It has the same byte as the second but needs 40 sectors of
// buffer instead of 10. If only the byte were compared, sectors 10 to 39 of the buffer would still
// hold 0xFF from the first fill and land on sectors 210 to 239.
TEST(FillSectorsTest, RefillsBufferWhenValueOrExtentChanges) {
  Fixture f;
  ASSERT_EQ(FillSectors(f.device, 0, 60, 0xFF), SectorResult::Ok);
  ASSERT_EQ(FillSectors(f.device, 100, 10, 0x00), SectorResult::Ok);
  ASSERT_EQ(FillSectors(f.device, 200, 60, 0x00), SectorResult::Ok);
  EXPECT_TRUE(f.SectorsHold(0, 60, 0xFF));
  EXPECT_TRUE(f.SectorsHold(100, 10, 0x00));
  EXPECT_TRUE(f.SectorsHold(200, 60, 0x00));
}

TEST(FillSectorsTest, FailedChunkEndsFillAndKeepsEarlierChunks) {
  // Fault numbers count calls from one, so the first chunk succeeds and the second write fails.
  Fixture f(Faults{.failWrite = 2});
  EXPECT_EQ(FillSectors(f.device, 10, 100, 0x11), SectorResult::TransferFailed);
  // The failed second write is logged, while the last chunk of 20 is never tried.
  EXPECT_EQ(f.WriteSizes(), (std::vector<std::size_t>{40, 40}));
  EXPECT_TRUE(f.SectorsHold(10, 40, 0x11));
  // Sectors 50 to 109 are the 60 that belonged to the failed chunk and the one after it.
  EXPECT_TRUE(f.SectorsHold(50, 60, 0xEE));
}

TEST(FillSectorsTest, ShortChunkEndsFill) {
  Fixture f(Faults{.shortWrite = 1});
  EXPECT_EQ(FillSectors(f.device, 0, 80, 0x22), SectorResult::ShortTransfer);
  // 80 sectors need two chunks, so a single logged write shows that the fill stopped at the short
  // one.
  EXPECT_EQ(f.disk->writes.size(), 1u);
}

TEST(FillSectorsTest, RunPastLastSectorNumberIsRefusedBeforeWriting) {
  Fixture f;
  // 0xFFFFFFF0 plus 0x20 does not fit in 32 bits. Without a check up front the sector number would
  // wrap and the fill could go on at the start of the disk.
  EXPECT_EQ(FillSectors(f.device, 0xFFFFFFF0u, 0x20, 0x33), SectorResult::SeekFailed);
  EXPECT_TRUE(f.disk->writes.empty());
  // Here the last sector is exactly 0xFFFFFFFF, which is still a valid number. The range check
  // lets it through, and the write then comes up short because the disk ends at sector 1023.
  EXPECT_EQ(FillSectors(f.device, 0xFFFFFFF0u, 0x10, 0x33), SectorResult::ShortTransfer) << "ends on the last sector";
}

TEST(FillSectorsTest, ReportsProgressAfterEachChunk) {
  Fixture f;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
  // The first number is the running total and not the size of the chunk, so the last report has
  // both numbers equal.
  ASSERT_EQ(FillSectors(f.device, 0, 90, 0x44,
                        [&](std::uint32_t done, std::uint32_t total) { reports.emplace_back(done, total); }),
            SectorResult::Ok);
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{40, 90}, {80, 90}, {90, 90}}));
}

// Two fills at once from different threads and devices must not see each other's byte.
TEST(FillSectorsTest, ConcurrentFillsNeverInterleaveTheSharedBuffer) {
  auto diskA = std::make_shared<MemoryDisk>(kDiskBytes);
  auto diskB = std::make_shared<MemoryDisk>(kDiskBytes);
  RegisteredMemoryDevice a("concurrent-a", diskA);
  RegisteredMemoryDevice b("concurrent-b", diskB);
  // Both threads count into this, hence the atomic. The verdict is given once, after both have
  // been joined.
  std::atomic<int> failures{0};
  auto worker = [&failures](const char* name, std::uint8_t first, std::uint8_t second,
                            const std::shared_ptr<MemoryDisk>& disk) {
    SectorDevice device = OpenSectorDevice(name);
    for (int round = 0; round < 200; ++round) {
      // The byte changes every round, so each fill has to refill the shared buffer, which gives
      // the other thread's byte the most chances to slip in.
      const std::uint8_t value = (round % 2) ? first : second;
      // Counts run from 1 to 97, so a fill takes one, two or three chunks, and a switch of threads
      // between chunks is covered as well.
      const std::uint32_t count = 1 + static_cast<std::uint32_t>(round % 97);
      if (FillSectors(device, 0, count, value) != SectorResult::Ok) ++failures;
      // No lock is needed to look at the bytes, as each disk is written by its own thread alone.
      const bool uniform = std::all_of(disk->bytes.begin(), disk->bytes.begin() + count * 512,
                                       [value](std::uint8_t v) { return v == value; });
      if (!uniform) ++failures;
    }
  };
  std::thread t1(worker, "concurrent-a", 0xA1, 0xA2, diskA);
  std::thread t2(worker, "concurrent-b", 0xB1, 0xB2, diskB);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ReadSectorsTest, ResultCodesAndTrace) {
  struct Case {
    const char* what;
    Faults faults;
    SectorResult expected;
    std::size_t traceLines;
  };
  // Only a read call that fails leaves a trace line. Failed seeks and short reads are told by the
  // result code alone.
  const Case cases[] = {
      {"success", {}, SectorResult::Ok, 0},
      {"seek call fails", {.failSeek = 1}, SectorResult::SeekFailed, 0},
      {"seek lands elsewhere", {.misplaceSeek = 1}, SectorResult::SeekFailed, 0},
      {"read call fails", {.failRead = 1}, SectorResult::TransferFailed, 1},
      {"read moves fewer bytes", {.shortRead = 1}, SectorResult::ShortTransfer, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.faults);
    std::vector<std::string> lines;
    // The capture writes into lines by reference, so lines is declared first and outlives it.
    ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::uint8_t> buffer(2 * 512);
    EXPECT_EQ(ReadSectors(f.device, 2, 3, buffer), c.expected) << c.what;
    // This must be an ASSERT: the check below takes lines[0], which does not exist if nothing was
    // traced.
    ASSERT_EQ(lines.size(), c.traceLines) << c.what;
    if (c.traceLines == 1) {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix
      // and leaves the rest of the line open.
      EXPECT_EQ(lines[0].rfind("ReadFile:Last Err(5)", 0), 0u) << lines[0];
    }
  }
}

TEST(ReadSectorsTest, ReadsFromByteOffsetOfFirstSector) {
  Fixture f;
  f.disk->bytes[5 * 512] = 0x42;
  // The last byte of the second sector read. Counted from sector 5 it is 512 + 511 = 1023, so both
  // ends of the transfer are pinned down.
  f.disk->bytes[6 * 512 + 511] = 0x43;
  std::vector<std::uint8_t> buffer(2 * 512);
  ASSERT_EQ(ReadSectors(f.device, 2, 5, buffer), SectorResult::Ok);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[1023], 0x43);
}

TEST(ReadSectorsTest, BufferSmallerThanCountIsRefused) {
  Fixture f;
  // Room for one sector while two are asked for. The call must be refused before the disk is read,
  // or it would write past the buffer.
  std::vector<std::uint8_t> buffer(512);
  EXPECT_EQ(ReadSectors(f.device, 2, 0, buffer), SectorResult::TransferFailed);
  EXPECT_TRUE(f.disk->reads.empty());
}

TEST(WriteSectorsTest, MovesExactlyCountSectors) {
  // 50 is the largest count accepted, as 51 is refused further down. It is also more than a fill's
  // chunk of 40, so the single logged write shows that WriteSectors does not split.
  for (std::uint32_t count : {1u, 50u}) {
    Fixture f;
    std::vector<std::uint8_t> data(count * 512, 0x77);
    ASSERT_EQ(WriteSectors(f.device, count, 2, data), SectorResult::Ok);
    ASSERT_EQ(f.disk->writes.size(), 1u);
    EXPECT_EQ(f.disk->writes[0].position, 2u * 512);
    EXPECT_EQ(f.disk->writes[0].bytes, count * 512);
    EXPECT_TRUE(f.SectorsHold(2, count, 0x77));
    EXPECT_TRUE(f.SectorsHold(2 + count, 1, 0xEE));
  }
}

TEST(WriteSectorsTest, ResultCodesWithoutTrace) {
  struct Case {
    const char* what;
    Faults faults;
    SectorResult expected;
  };
  const Case cases[] = {
      {"seek call fails", {.failSeek = 1}, SectorResult::SeekFailed},
      {"seek lands elsewhere", {.misplaceSeek = 1}, SectorResult::SeekFailed},
      {"write call fails", {.failWrite = 1}, SectorResult::TransferFailed},
      {"write moves fewer bytes", {.shortWrite = 1}, SectorResult::ShortTransfer},
  };
  for (const Case& c : cases) {
    Fixture f(c.faults);
    std::vector<std::string> lines;
    ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::uint8_t> data(512, 1);
    EXPECT_EQ(WriteSectors(f.device, 1, 0, data), c.expected) << c.what;
    // Unlike a failed read, a failed write call leaves no trace line.
    EXPECT_TRUE(lines.empty()) << c.what;
  }
}

TEST(WriteSectorsTest, OversizedOrUnderfilledWriteMovesNothing) {
  Fixture f;
  std::vector<std::uint8_t> data(51 * 512, 0x99);
  // The data really does hold 51 sectors, so the count is the only ground for refusal.
  EXPECT_EQ(WriteSectors(f.device, 51, 0, data), SectorResult::TransferFailed);
  // 600 bytes are more than one sector but fewer than the 1024 that two need.
  EXPECT_EQ(WriteSectors(f.device, 2, 0, std::span<const std::uint8_t>(data).first(600)), SectorResult::TransferFailed);
  EXPECT_TRUE(f.disk->writes.empty());
  // Both refusals come before the seek, so the disk is not touched at all.
  EXPECT_EQ(f.disk->seeks, 0);
}

TEST(WriteSectorsTest, NearTheEndIsAShortTransfer) {
  Fixture f;
  std::vector<std::uint8_t> data(4 * 512, 0x10);
  // The run starts at sector 1022 and asks for four sectors, of which only 1022 and 1023 exist.
  EXPECT_EQ(WriteSectors(f.device, 4, kDiskBytes / 512 - 2, data), SectorResult::ShortTransfer);
  std::vector<std::uint8_t> buffer(4 * 512);
  EXPECT_EQ(ReadSectors(f.device, 4, kDiskBytes / 512 - 2, buffer), SectorResult::ShortTransfer);
  // A write over the end must not make the memory disk grow, which a real disk could not do.
  EXPECT_EQ(f.disk->bytes.size(), kDiskBytes);
}

// Every failure leaves a reason behind, also those no system call reported: a message
// built from the last system error must never read as a success.
TEST(SectorResultTest, EveryFailureLeavesASystemErrorBehind) {
  struct Case {
    const char* name;
    Faults faults;
    std::function<SectorResult(SectorDevice&)> job;
    SectorResult result;
    int error;
  };
  // 51 sectors, so that the oversized write below is refused for its count and not for missing
  // data.
  std::array<std::uint8_t, 512 * 51> data{};
  const auto read = [&data](SectorDevice& d) { return ReadSectors(d, 2, 0, data); };
  const auto write = [&data](SectorDevice& d) { return WriteSectors(d, 2, 0, data); };
  const auto fill = [](SectorDevice& d) { return FillSectors(d, 0, 100, 0x5A); };
  // When a call itself fails, its own error is kept. Otherwise the device code picks one: EIO for
  // a short read, ENOSPC for a short write, EINVAL for a misplaced seek or a refused request.
  const Case cases[] = {
      {"failed read", {.failRead = 1, .errorCode = EIO}, read, SectorResult::TransferFailed, EIO},
      {"short read", {.shortRead = 1}, read, SectorResult::ShortTransfer, EIO},
      {"misplaced seek", {.misplaceSeek = 1}, read, SectorResult::SeekFailed, EINVAL},
      {"short write", {.shortWrite = 1}, write, SectorResult::ShortTransfer, ENOSPC},
      {"short fill", {.shortWrite = 2}, fill, SectorResult::ShortTransfer, ENOSPC},
      {"oversized write", {}, [&data](SectorDevice& d) { return WriteSectors(d, 51, 0, data); }, SectorResult::TransferFailed,
       EINVAL},
      {"fill past sector 0xFFFFFFFF", {}, [](SectorDevice& d) { return FillSectors(d, 0xFFFFFFFFu, 2, 0); },
       SectorResult::SeekFailed, EINVAL},
      {"closed device", {}, [&data](SectorDevice& d) {
         static_cast<void>(CloseSectorDevice(d));
         return ReadSectors(d, 1, 0, data);
       },
       SectorResult::TransferFailed, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.faults);
    ASSERT_TRUE(f.device.IsValid());
    // Cleared after the device is open and just before the job, so an error found afterwards can
    // come only from the job.
    SetLastSystemError(0);
    EXPECT_EQ(c.job(f.device), c.result);
    EXPECT_EQ(LastSystemError(), c.error);
    EXPECT_EQ(f.device.LastError().code, c.error) << "the device keeps the same reason";
  }
}

TEST(DeviceErrorTest, EachDeviceKeepsItsOwnReasonWithStepAndSector) {
  // The fault hits the first write only, which is what lets the later write to sector 8 succeed.
  Fixture failing({.failWrite = 1, .errorCode = EIO});
  auto other = std::make_shared<MemoryDisk>(4096);
  RegisteredMemoryDevice otherName("otherdisk", other, {.failRead = 1, .errorCode = ENXIO});
  SectorDevice second = OpenSectorDevice("otherdisk");
  std::array<std::uint8_t, 512> sector{};

  EXPECT_EQ(WriteSectors(failing.device, 1, 7, sector), SectorResult::TransferFailed);
  // The order matters: this failure comes second, so a reason shared between devices would now
  // show ENXIO for both.
  EXPECT_EQ(ReadSectors(second, 1, 3, sector), SectorResult::TransferFailed);
  // The later failure elsewhere does not rewrite why the first device failed.
  EXPECT_EQ(failing.device.LastError().code, EIO);
  EXPECT_EQ(failing.device.LastError().step, DeviceStep::Write);
  EXPECT_EQ(failing.device.LastError().sector, 7u);
  EXPECT_EQ(second.LastError().code, ENXIO);
  EXPECT_EQ(second.LastError().step, DeviceStep::Read);
  // A later success leaves the reason as it was; a move carries it along.
  EXPECT_EQ(WriteSectors(failing.device, 1, 8, sector), SectorResult::Ok);
  SectorDevice moved = std::move(failing.device);
  EXPECT_EQ(moved.LastError().sector, 7u);

  const SectorDevice missing = OpenSectorDevice("nosuchdisk");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.LastError().code, ENOENT);
  EXPECT_EQ(missing.LastError().step, DeviceStep::Open);
  // 26 characters, one over the limit. The reason is read from a temporary device, so a failed
  // open keeps it even without a valid handle.
  EXPECT_EQ(OpenSectorDevice("physicaldrive1234567890123").LastError().code, ENAMETOOLONG);
}

TEST(OpenSectorDeviceTest, NamesAndRefusals) {
  auto disk = std::make_shared<MemoryDisk>(4096);
  RegisteredMemoryDevice longest("physicaldrive123456789012", disk);  // 25 characters
  EXPECT_TRUE(OpenSectorDevice("physicaldrive123456789012").IsValid());

  SectorDevice tooLong = OpenSectorDevice("physicaldrive1234567890123");
  EXPECT_FALSE(tooLong.IsValid());
  EXPECT_EQ(LastSystemError(), ENAMETOOLONG);

  EXPECT_FALSE(OpenSectorDevice("physicaldrive99").IsValid());
  EXPECT_EQ(LastSystemError(), ENOENT);
  EXPECT_FALSE(OpenSectorDevice("").IsValid());

  // A device that was never opened refuses all transfers, yet closing it is Ok because there is
  // nothing to flush.
  SectorDevice invalid;
  std::vector<std::uint8_t> buffer(512);
  EXPECT_EQ(ReadSectors(invalid, 1, 0, buffer), SectorResult::TransferFailed);
  EXPECT_EQ(WriteSectors(invalid, 1, 0, buffer), SectorResult::TransferFailed);
  EXPECT_EQ(FillSectors(invalid, 0, 1, 0), SectorResult::TransferFailed);
  EXPECT_EQ(CloseSectorDevice(invalid), SectorResult::Ok);
}

TEST(CloseSectorDeviceTest, FlushesOnlyWhatWasWritten) {
  {
    Fixture f;
    std::vector<std::uint8_t> buffer(512);
    ASSERT_EQ(ReadSectors(f.device, 1, 0, buffer), SectorResult::Ok);
    EXPECT_EQ(CloseSectorDevice(f.device), SectorResult::Ok);
    // The device was only read from, so closing it has nothing to flush.
    EXPECT_EQ(f.disk->flushes, 0);
    EXPECT_FALSE(f.device.IsValid());
  }
  {
    Fixture f;
    ASSERT_EQ(FillSectors(f.device, 0, 3, 1), SectorResult::Ok);
    EXPECT_EQ(CloseSectorDevice(f.device), SectorResult::Ok);
    EXPECT_EQ(f.disk->flushes, 1);
  }
  {
    Fixture f(Faults{.failFlush = 1});
    ASSERT_EQ(FillSectors(f.device, 0, 3, 1), SectorResult::Ok);
    EXPECT_EQ(CloseSectorDevice(f.device), SectorResult::TransferFailed) << "a failed flush is not a success";
    // The device is given up even though its flush failed, so the caller cannot close it again for
    // another try.
    EXPECT_FALSE(f.device.IsValid());
  }
  {
    // The device moves into an inner scope and dies there. The flush is counted while the fixture
    // still lives, so it comes from the moved device's destructor.
    Fixture f;
    ASSERT_EQ(FillSectors(f.device, 0, 3, 1), SectorResult::Ok);
    { SectorDevice moved = std::move(f.device); }
    EXPECT_EQ(f.disk->flushes, 1) << "destroying an open device flushes it too";
  }
}

// A registration holds its name exactly as long as one object owns it: a move hands the
// name on without a gap, and neither the moved-from object nor an early release takes it
// from a later owner.
TEST(SectorDeviceRegistrationTest, TheNameLivesAsLongAsItsOwner) {
  // Yields no backend, as these tests look only at who holds a name and never open a device.
  const auto opener = [] { return std::unique_ptr<SectorBackend>(); };
  {
    SectorDeviceRegistration first("held-a", opener);
    EXPECT_TRUE(IsSectorDeviceRegistered("held-a"));
    SectorDeviceRegistration second(std::move(first));
    EXPECT_TRUE(first.Name().empty());
    EXPECT_EQ(second.Name(), "held-a");
    {
      // Takes over from an object that already gave its name away and is destroyed at once. Its
      // destructor must not remove held-a, which second still owns.
      const SectorDeviceRegistration gone = std::move(first);
    }
    EXPECT_TRUE(IsSectorDeviceRegistered("held-a")) << "a moved-from registration holds nothing";

    SectorDeviceRegistration other("held-b", opener);
    other = std::move(second);
    EXPECT_FALSE(IsSectorDeviceRegistered("held-b")) << "an assigned registration lets its own name go";
    EXPECT_TRUE(IsSectorDeviceRegistered("held-a"));
    other.Release();
    EXPECT_FALSE(IsSectorDeviceRegistered("held-a"));
    // A second release must do nothing, and so must the destructor that follows it.
    other.Release();
  }
  EXPECT_FALSE(IsSectorDeviceRegistered("held-a"));

  // A failing test body cannot leave the name behind: the owner goes with the stack.
  try {
    const SectorDeviceRegistration scoped("held-c", opener);
    throw std::runtime_error("the job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(IsSectorDeviceRegistered("held-c"));
}

// A run is its pieces end to end at the run's first sector, whatever their sizes.
TEST(WriteSectorRunTest, PiecesLandEndToEndAndOnlyWholeSectorsMove) {
  // 768, 256 and 1024 bytes make four sectors together. The first piece ends in the middle of a
  // sector and the second completes it, so the pieces have to be joined before whole sectors can
  // be written.
  const std::vector<std::uint8_t> a(512 + 256, 0x11), b(256, 0x22), c(1024, 0x33);
  struct Case {
    const char* name;
    std::vector<std::span<const std::uint8_t>> pieces;
    std::uint32_t first;
    SectorResult result;
    std::size_t moved;
  };
  const Case cases[] = {
      {"three pieces, four sectors", {a, b, c}, 10, SectorResult::Ok, 2048},
      {"no pieces", {}, 10, SectorResult::Ok, 0},
      {"not whole sectors", {a}, 10, SectorResult::TransferFailed, 0},
      {"cut short by the disk's end", {a, b, c}, 1022, SectorResult::ShortTransfer, 1024},
      {"past the last sector number", {a, b}, 0xFFFFFFFFu, SectorResult::SeekFailed, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    // A value that no case expects, so a call that leaves the count unset is noticed, also where
    // the answer is 0.
    std::size_t moved = 99;
    EXPECT_EQ(WriteSectorRun(f.device, k.first, k.pieces, &moved), k.result);
    EXPECT_EQ(moved, k.moved);
    if (k.result != SectorResult::Ok) {
      EXPECT_NE(LastSystemError(), 0) << "a failure always leaves a reason";
    }
    if (k.result == SectorResult::Ok && k.moved > 0) {
      EXPECT_TRUE(f.SectorsHold(10, 1, 0x11));
      // Sector 11 is the shared one: its first 256 bytes come from the first piece and the rest
      // from the second.
      EXPECT_TRUE(std::all_of(f.disk->bytes.begin() + 11 * 512, f.disk->bytes.begin() + 11 * 512 + 256,
                              [](std::uint8_t v) { return v == 0x11; }));
      EXPECT_TRUE(std::all_of(f.disk->bytes.begin() + 11 * 512 + 256, f.disk->bytes.begin() + 12 * 512,
                              [](std::uint8_t v) { return v == 0x22; }));
      EXPECT_TRUE(f.SectorsHold(12, 2, 0x33));
      EXPECT_TRUE(f.SectorsHold(14, 1, 0xEE)) << "nothing past the run";
    }
    // These two results are refusals made before any write. A short transfer differs, since its
    // first 1024 bytes do reach the disk.
    if (k.result == SectorResult::TransferFailed || k.result == SectorResult::SeekFailed) {
      EXPECT_TRUE(f.disk->writes.empty());
    }
  }
}

}  // namespace
}  // namespace quorvex
