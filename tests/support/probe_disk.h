// A disk in memory for the hardening tests and the fuzzers. It knows the regions a job
// may write and records every write outside them; it counts every transfer and can fail
// one of them (or cut it short); and it keeps what a power cut would leave: the bytes
// flushed so far, plus the writes since the last flush, of which a cut keeps none or some.
// Needs nothing but the core, so the fuzzers link it without a test framework.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disk/sector_backend.h"
#include "disk/sector_device.h"

namespace quorvex::testing {

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool Holds(std::uint64_t sector) const { return sector >= first && sector - first < count; }
};

enum class TransferKind : std::uint8_t { Read, Write, Flush };

struct TransferRecord {
  TransferKind kind = TransferKind::Read;
  std::uint64_t position = 0;  // bytes
  std::size_t bytes = 0;
  bool failed = false;  // failed or cut short by the disk itself
};

// How the disk misbehaves, counted from 1 over every transfer (reads, writes and flushes,
// a gathered write counting once); 0 means never.
struct ProbeFaults {
  std::uint64_t failTransfer = 0;   // this transfer fails (nothing moves)
  std::uint64_t shortTransfer = 0;  // this transfer moves one byte less than asked (a flush fails)
  std::uint64_t cutAtTransfer = 0;  // the power goes before this transfer: it and all later fail
  int errorCode = 5;                // EIO
};

class ProbeDisk {
 public:
  explicit ProbeDisk(std::vector<std::uint8_t> image) : bytes(image), durable(std::move(image)) {}
  ProbeDisk(std::size_t sizeBytes, std::uint8_t fill) : ProbeDisk(std::vector<std::uint8_t>(sizeBytes, fill)) {}

  // What reads see: the medium with every write so far.
  std::vector<std::uint8_t> bytes;
  // What a power cut keeps for certain: the medium as of the last successful flush.
  std::vector<std::uint8_t> durable;
  struct PendingWrite {
    std::uint64_t position = 0;
    std::vector<std::uint8_t> data;
  };
  std::vector<PendingWrite> pending;  // since the last flush, in order

  // Where a job may write; a write reaching any sector outside every range is a violation
  // (it still lands, so the test sees what it did). Empty means the job may write nowhere.
  std::vector<SectorRange> writable;
  std::vector<std::string> violations;
  bool abortOnViolation = false;  // the fuzzers' setting: a crash is what they report

  ProbeFaults faults;
  std::vector<TransferRecord> log;
  bool powerCut = false;

  std::uint64_t Transfers() const { return log.size(); }
  std::uint64_t Writes() const;
  std::uint64_t Sectors() const { return bytes.size() / kSectorSize; }
  // The first transfer that failed (counted from 1), or 0.
  std::uint64_t FirstFailure() const;
  // The number of writes that happened after transfer `n` (counted from 1).
  std::uint64_t WritesAfter(std::uint64_t n) const;

  // The medium as a cut leaves it: the durable bytes, plus, with `random`, each sector of
  // the pending writes kept or lost by a coin toss (in their order); without it, none.
  std::vector<std::uint8_t> AfterCut(std::mt19937* random) const;

  void AllowWrites(std::uint64_t first, std::uint64_t count) { writable.push_back({first, count}); }
  void AllowEverywhere() { writable = {{0, Sectors()}}; }

  // Called by the backend.
  bool CheckWrite(std::uint64_t position, std::size_t size);
};

class ProbeBackend : public SectorBackend {
 public:
  explicit ProbeBackend(std::shared_ptr<ProbeDisk> disk) : disk_(std::move(disk)) {}

  std::optional<std::uint64_t> Seek(std::uint64_t position) override;
  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override;
  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override;
  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) override;
  bool Flush() override;
  // A USB disk of the image's size with its first partition as sector 0 tells.
  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override;
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override;
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override;

 private:
  // Counts the transfer; false when the disk fails it (the error is then set).
  bool Begin(TransferKind kind, std::size_t size, bool& shortened);
  bool Store(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved);

  std::shared_ptr<ProbeDisk> disk_;
  std::uint64_t position_ = 0;
};

// Registers `name` to open a ProbeBackend over `disk` for as long as the answer lives.
SectorDeviceRegistration RegisterProbeDisk(std::string name, std::shared_ptr<ProbeDisk> disk);

}  // namespace quorvex::testing
