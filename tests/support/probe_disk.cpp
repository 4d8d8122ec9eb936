/*
 * Models a disk in memory with two copies of its contents: a write lands at once in the copy reads
 * use, and reaches the durable copy only when a flush replays the pending list. Reads, writes and
 * flushes first pass through Begin, which logs the transfer and applies the planned faults, so a
 * transfer's number is its place in the log. Seeks are not counted. The state sits in the shared
 * ProbeDisk, where a test can look at it while a device is open on it.
 */
#include "tests/support/probe_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/trace.h"
#include "disk/volume_probe.h"

namespace quorvex::testing {

// Counts attempts, failed ones included, because Begin logs a write before it decides whether to
// fail it.
std::uint64_t ProbeDisk::Writes() const {
  return static_cast<std::uint64_t>(
      std::count_if(log.begin(), log.end(), [](const TransferRecord& r) { return r.kind == TransferKind::Write; }));
}

std::uint64_t ProbeDisk::FirstFailure() const {
  for (std::size_t i = 0; i < log.size(); ++i) {
    // Index 0 is transfer 1, which leaves 0 free to mean that nothing failed.
    if (log[i].failed) return i + 1;
  }
  return 0;
}

std::uint64_t ProbeDisk::WritesAfter(std::uint64_t n) const {
  std::uint64_t writes = 0;
  // Transfer n sits at index n - 1, so starting at index n skips it: with n = 2 and three records,
  // only index 2 is looked at.
  for (std::size_t i = n; i < log.size(); ++i) writes += log[i].kind == TransferKind::Write ? 1 : 0;
  return writes;
}

std::vector<std::uint8_t> ProbeDisk::AfterCut(std::mt19937* random) const {
  std::vector<std::uint8_t> medium = durable;
  if (random == nullptr) return medium;
  std::bernoulli_distribution keep(0.5);
  // Sector by sector: a disk may keep part of a large write and lose the rest.
  for (const PendingWrite& write : pending) {
    for (std::size_t offset = 0; offset < write.data.size(); offset += kSectorSize) {
      // A lost sector leaves what an earlier kept write put there, and a kept one covers it, so
      // the order of the pending list matters.
      if (!keep(*random)) continue;
      // The last piece can be shorter than a sector: a write of 1,024 bytes cut to 1,023 gives
      // pieces of 512 and 511.
      const std::size_t take = std::min<std::size_t>(kSectorSize, write.data.size() - offset);
      std::copy_n(write.data.begin() + static_cast<std::ptrdiff_t>(offset), take,
                  medium.begin() + static_cast<std::ptrdiff_t>(write.position + offset));
    }
  }
  return medium;
}

bool ProbeDisk::CheckWrite(std::uint64_t position, std::size_t size) {
  // Without this, size - 1 below would wrap for an empty write.
  if (size == 0) return true;
  const std::uint64_t first = position / kSectorSize;
  // The sector of the last byte, not of the one after it: 1,024 bytes at 2,560 end at byte 3,583,
  // so they touch sectors 5 and 6.
  const std::uint64_t last = (position + size - 1) / kSectorSize;
  for (std::uint64_t sector = first; sector <= last; ++sector) {
    // Sectors are checked one by one, so a write may span two adjoining ranges.
    const bool allowed = std::any_of(writable.begin(), writable.end(),
                                     [sector](const SectorRange& range) { return range.Holds(sector); });
    if (allowed) continue;
    const std::string text = "write of " + std::to_string(size) + " bytes at sector " + std::to_string(first) +
                             " reaches sector " + std::to_string(sector) + ", outside the job's region";
    violations.push_back(text);
    if (abortOnViolation) {
      std::fprintf(stderr, "out-of-bounds write: %s\n", text.c_str());
      std::abort();
    }
    return false;
  }
  return true;
}

bool ProbeBackend::Begin(TransferKind kind, std::size_t size, bool& shortened) {
  ProbeDisk& disk = *disk_;
  // Taken before the record is added, so the first transfer is number 1 and a fault set to 0
  // matches none.
  const std::uint64_t number = disk.log.size() + 1;
  disk.log.push_back({kind, position_, size, false});
  shortened = false;
  // The flag stays set, so later transfers fail too: a cut at 4 lets transfers 1 to 3 through.
  if (disk.faults.cutAtTransfer != 0 && number >= disk.faults.cutAtTransfer) disk.powerCut = true;
  if (disk.powerCut || number == disk.faults.failTransfer) {
    disk.log.back().failed = true;
    SetLastSystemError(disk.faults.errorCode);
    return false;
  }
  if (number == disk.faults.shortTransfer) {
    disk.log.back().failed = true;
    // A flush has no bytes to fall short by, so it fails outright and the pending writes stay
    // pending.
    if (kind == TransferKind::Flush) {
      SetLastSystemError(disk.faults.errorCode);
      return false;
    }
    shortened = true;
  }
  return true;
}

std::optional<std::uint64_t> ProbeBackend::Seek(std::uint64_t position) {
  position_ = position;
  return position;
}

bool ProbeBackend::Read(std::span<std::uint8_t> buffer, std::size_t& moved) {
  moved = 0;
  bool shortened = false;
  if (!Begin(TransferKind::Read, buffer.size(), shortened)) return false;
  const std::size_t size = disk_->bytes.size();
  // The comparison comes first because size - position_ would wrap for a position past the end;
  // such a read succeeds with nothing moved.
  std::size_t wanted = position_ < size ? std::min<std::size_t>(buffer.size(), size - position_) : 0;
  if (shortened && wanted > 0) wanted -= 1;
  if (wanted > 0) std::memcpy(buffer.data(), disk_->bytes.data() + position_, wanted);
  moved = wanted;
  position_ += moved;
  return true;
}

// Write and WriteGathered both end here, so a gathered write is one transfer however many pieces
// it has.
bool ProbeBackend::Store(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) {
  moved = 0;
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  bool shortened = false;
  if (!Begin(TransferKind::Write, total, shortened)) return false;
  ProbeDisk& disk = *disk_;
  // Checks the length asked for, even when the disk's end or a short transfer lets less land.
  disk.CheckWrite(position_, total);
  const std::size_t size = disk.bytes.size();
  std::size_t wanted = position_ < size ? std::min<std::size_t>(total, size - position_) : 0;
  if (shortened && wanted > 0) wanted -= 1;
  // Keeps the starting position, since position_ moves on before the record is stored.
  ProbeDisk::PendingWrite pending{position_, {}};
  pending.data.reserve(wanted);
  for (const auto piece : pieces) {
    // What is already gathered is taken off the limit: with 1,535 bytes wanted, pieces of 512 and
    // 1,024 give 512 and 1,023.
    const std::size_t take = std::min(piece.size(), wanted - pending.data.size());
    pending.data.insert(pending.data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    if (pending.data.size() == wanted) break;
  }
  std::copy(pending.data.begin(), pending.data.end(), disk.bytes.begin() + static_cast<std::ptrdiff_t>(position_));
  moved = wanted;
  position_ += moved;
  if (!pending.data.empty()) disk.pending.push_back(std::move(pending));
  return true;
}

bool ProbeBackend::Write(std::span<const std::uint8_t> data, std::size_t& moved) {
  const std::span<const std::uint8_t> pieces[] = {data};
  return Store(pieces, moved);
}

bool ProbeBackend::WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) {
  return Store(pieces, moved);
}

bool ProbeBackend::Flush() {
  bool shortened = false;
  if (!Begin(TransferKind::Flush, 0, shortened)) return false;
  // Replayed in order, so the later of two writes to the same sector wins.
  for (const ProbeDisk::PendingWrite& write : disk_->pending) {
    std::copy(write.data.begin(), write.data.end(),
              disk_->durable.begin() + static_cast<std::ptrdiff_t>(write.position));
  }
  disk_->pending.clear();
  return true;
}

bool ProbeBackend::QueryStorageDescriptor(StorageDescriptor& descriptor) {
  descriptor = {kBusTypeUsb, true, "Probe   ", "Disk            "};
  return true;
}

bool ProbeBackend::ReadCapacity10(std::array<std::uint8_t, 8>& answer) {
  const std::uint64_t sectors = disk_->Sectors();
  if (sectors == 0) return false;
  // The answer holds the last sector's number, not the count: 16 sectors give 15. The cap keeps
  // clear of 0xFFFFFFFF, which in this SCSI answer means the disk is too large for it.
  const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors - 1, 0xFFFFFFFEu));
  answer = {static_cast<std::uint8_t>(last >> 24), static_cast<std::uint8_t>(last >> 16),
            static_cast<std::uint8_t>(last >> 8),  static_cast<std::uint8_t>(last),
            0, 0, 2, 0};
  return true;
}

LayoutAnswer ProbeBackend::QueryDriveLayout(std::size_t /*bufferBytes*/, PartitionExtent& first) {
  if (disk_->bytes.size() < kSectorSize) return LayoutAnswer::Failed;
  first = FirstPartitionOfSector0(std::span<const std::uint8_t>(disk_->bytes).first(kSectorSize), disk_->bytes.size());
  return LayoutAnswer::Done;
}

SectorDeviceRegistration RegisterProbeDisk(std::string name, std::shared_ptr<ProbeDisk> disk) {
  // Each open gets a backend with its own position, while all of them share the one disk.
  return SectorDeviceRegistration(std::move(name),
                                  [disk]() -> std::unique_ptr<SectorBackend> { return std::make_unique<ProbeBackend>(disk); });
}

}  // namespace quorvex::testing
