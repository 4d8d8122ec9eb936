// One floppy block laid out in memory before it goes to the disk: the floppy writers write
// into a stage as into any device, then the stage puts each run of written sectors down
// in one large positioned write. A whole block is then one call instead of a dozen small
// writes and 20 KiB fill chunks, which is what keeps making 100 blocks at the disk's pace.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/sector_device.h"

namespace quorvex {

class BlockStage {
 public:
  // Starts a new block: the window of `sectors` sectors from `firstSector` on `lower`,
  // nothing written yet. Reads of sectors not written through the stage go to `lower`.
  void Begin(SectorDevice& lower, std::uint32_t firstSector, std::uint32_t sectors);

  // A device over the window; writes outside it fail. Closing it writes nothing.
  SectorDevice Device();

  // Sectors that the block needs on the disk to count as written (its metadata, system
  // files); the rest of what was written (a data fill) may fall short, as a fill written
  // straight to the disk may. Sectors written as single transfers are always needed.
  void MarkNeeded(std::uint32_t firstSector, std::uint32_t sectors);

  // Writes every run of written sectors to the lower device. True when every needed
  // sector reached it; on a failed or short run the lower device's LastError() says why.
  [[nodiscard]] bool Commit();

  std::uint32_t FirstSector() const noexcept { return first_; }
  std::uint32_t Sectors() const noexcept { return static_cast<std::uint32_t>(marks_.size()); }

  // The stage's side of a transfer at byte `position` from the start of the lower device.
  // A fill (pieces of one buffer of one byte value) is kept as its value, not copied.
  bool Write(std::uint64_t position, std::span<const std::span<const std::uint8_t>> pieces, bool needed,
             std::size_t& moved);
  bool Read(std::uint64_t position, std::span<std::uint8_t> buffer, std::size_t& moved);

 private:
  enum class Source : std::uint8_t { Unwritten, Bytes, Fill };
  struct SectorMark {
    Source source = Source::Unwritten;
    std::uint8_t fillValue = 0;
    bool needed = false;
  };

  bool InWindow(std::uint64_t sector) const { return sector >= first_ && sector - first_ < marks_.size(); }
  std::span<const std::uint8_t> FillBytes(std::uint8_t value);

  SectorDevice* lower_ = nullptr;
  std::uint32_t first_ = 0;
  std::vector<std::uint8_t> bytes_;  // kept between blocks, so a job allocates it once
  std::vector<SectorMark> marks_;
  std::vector<std::vector<std::uint8_t>> fills_;  // one buffer per fill value used, by value
};

}  // namespace quorvex
