#include "blocks/block_stage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "disk/sector_backend.h"
#include "disk/trace.h"

namespace quorvex {
namespace {

// One fill buffer's worth per piece of a commit: 128 sectors.
constexpr std::size_t kFillPieceBytes = 128 * kSectorSize;

// The stage as a device: single writes (WriteSectors) are the block's needed sectors,
// gathered ones (FillSectors) its fills.
class StageBackend : public SectorBackend {
 public:
  explicit StageBackend(BlockStage& stage) : stage_(stage) {}

  std::optional<std::uint64_t> Seek(std::uint64_t position) override {
    position_ = position;
    return position_;
  }
  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override {
    const bool called = stage_.Read(position_, buffer, moved);
    position_ += moved;
    return called;
  }
  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override {
    const bool called = stage_.Write(position_, std::span(&data, 1), true, moved);
    position_ += moved;
    return called;
  }
  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) override {
    const bool called = stage_.Write(position_, pieces, false, moved);
    position_ += moved;
    return called;
  }
  // Nothing is on a medium before the commit.
  bool Flush() override { return true; }

 private:
  BlockStage& stage_;
  std::uint64_t position_ = 0;
};

// The byte every piece repeats, when all pieces start in one buffer that holds nothing
// else over the longest of them: how a fill hands its chunks down.
std::optional<std::uint8_t> RepeatedByte(std::span<const std::span<const std::uint8_t>> pieces) {
  if (pieces.empty() || pieces[0].empty()) return std::nullopt;
  std::span<const std::uint8_t> longest = pieces[0];
  for (const auto piece : pieces) {
    if (piece.data() != pieces[0].data()) return std::nullopt;
    if (piece.size() > longest.size()) longest = piece;
  }
  // Every byte equals the next one: one vectorised compare instead of a byte loop.
  if (std::memcmp(longest.data(), longest.data() + 1, longest.size() - 1) != 0) return std::nullopt;
  return longest[0];
}

}  // namespace

void BlockStage::Begin(SectorDevice& lower, std::uint32_t firstSector, std::uint32_t sectors) {
  lower_ = &lower;
  first_ = firstSector;
  bytes_.resize(std::size_t{sectors} * kSectorSize);
  marks_.assign(sectors, SectorMark{});
}

SectorDevice BlockStage::Device() {
  return SectorDevice(std::make_unique<StageBackend>(*this), lower_ ? lower_->Name() : std::string());
}

void BlockStage::MarkNeeded(std::uint32_t firstSector, std::uint32_t sectors) {
  for (std::uint64_t s = firstSector; s < std::uint64_t{firstSector} + sectors; ++s) {
    if (!InWindow(s)) continue;
    SectorMark& mark = marks_[static_cast<std::size_t>(s - first_)];
    if (mark.source != Source::Unwritten) mark.needed = true;
  }
}

std::span<const std::uint8_t> BlockStage::FillBytes(std::uint8_t value) {
  if (fills_.size() <= value) fills_.resize(std::size_t{value} + 1);
  std::vector<std::uint8_t>& fill = fills_[value];
  if (fill.empty()) fill.assign(kFillPieceBytes, value);
  return fill;
}

bool BlockStage::Write(std::uint64_t position, std::span<const std::span<const std::uint8_t>> pieces, bool needed,
                       std::size_t& moved) {
  moved = 0;
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  const std::uint64_t windowStart = std::uint64_t{first_} * kSectorSize;
  // The writers move whole sectors inside their floppy; anything else is a caller's fault.
  if (position % kSectorSize != 0 || total % kSectorSize != 0 || position < windowStart ||
      position - windowStart + total > bytes_.size()) {
    SetLastSystemError(EINVAL);
    return false;
  }
  const std::size_t offset = static_cast<std::size_t>(position - windowStart);
  const std::optional<std::uint8_t> fill = needed ? std::nullopt : RepeatedByte(pieces);
  if (!fill) {
    std::size_t at = offset;
    for (const auto piece : pieces) {
      std::copy(piece.begin(), piece.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
      at += piece.size();
    }
  }
  for (std::size_t i = offset / kSectorSize; i < (offset + total) / kSectorSize; ++i) {
    SectorMark& mark = marks_[i];
    mark.source = fill ? Source::Fill : Source::Bytes;
    mark.fillValue = fill.value_or(0);
    mark.needed = mark.needed || needed;
  }
  moved = total;
  return true;
}

bool BlockStage::Read(std::uint64_t position, std::span<std::uint8_t> buffer, std::size_t& moved) {
  moved = 0;
  if (lower_ == nullptr || position % kSectorSize != 0 || buffer.size() % kSectorSize != 0 ||
      position / kSectorSize + buffer.size() / kSectorSize > std::uint64_t{1} << 32) {
    SetLastSystemError(EINVAL);
    return false;
  }
  const auto firstSector = static_cast<std::uint32_t>(position / kSectorSize);
  const auto count = static_cast<std::uint32_t>(buffer.size() / kSectorSize);
  const auto staged = [this](std::uint64_t s) {
    return InWindow(s) && marks_[static_cast<std::size_t>(s - first_)].source != Source::Unwritten;
  };
  // What the stage holds wins over the disk; sectors it does not hold come from the disk.
  bool allStaged = true;
  for (std::uint32_t i = 0; i < count && allStaged; ++i) allStaged = staged(std::uint64_t{firstSector} + i);
  if (!allStaged && ReadSectors(*lower_, count, firstSector, buffer) != SectorResult::Ok) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t s = std::uint64_t{firstSector} + i;
    if (!staged(s)) continue;
    const std::size_t index = static_cast<std::size_t>(s - first_);
    const auto to = buffer.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * kSectorSize);
    if (marks_[index].source == Source::Fill) {
      std::fill_n(to, kSectorSize, marks_[index].fillValue);
    } else {
      const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(index * kSectorSize);
      std::copy(from, from + kSectorSize, to);
    }
  }
  moved = buffer.size();
  return true;
}

bool BlockStage::Commit() {
  if (lower_ == nullptr) return marks_.empty();
  std::vector<std::span<const std::uint8_t>> pieces;
  std::size_t run = 0;
  while (run < marks_.size()) {
    if (marks_[run].source == Source::Unwritten) {
      ++run;
      continue;
    }
    // One run of written sectors: copied bytes as they lie, fills as one buffer repeated.
    pieces.clear();
    std::size_t end = run;
    while (end < marks_.size() && marks_[end].source != Source::Unwritten) {
      const SectorMark& mark = marks_[end];
      std::size_t next = end + 1;
      while (next < marks_.size() && marks_[next].source == mark.source &&
             (mark.source == Source::Bytes || marks_[next].fillValue == mark.fillValue)) {
        ++next;
      }
      const std::size_t bytes = (next - end) * kSectorSize;
      if (mark.source == Source::Bytes) {
        pieces.push_back(std::span<const std::uint8_t>(bytes_).subspan(end * kSectorSize, bytes));
      } else {
        const std::span<const std::uint8_t> fill = FillBytes(mark.fillValue);
        for (std::size_t left = bytes; left > 0;) {
          const std::size_t take = std::min(left, fill.size());
          pieces.push_back(fill.first(take));
          left -= take;
        }
      }
      end = next;
    }
    std::size_t moved = 0;
    if (WriteSectorRun(*lower_, first_ + static_cast<std::uint32_t>(run), pieces, &moved) != SectorResult::Ok) {
      TraceLastError("WriteFile");
      // A run cut short counts only when it stopped in sectors the block can do without;
      // a needed sector lost ends the block, as a writer stops at its first failed write.
      const auto lost = marks_.begin() + static_cast<std::ptrdiff_t>(run + moved / kSectorSize);
      if (std::any_of(lost, marks_.begin() + static_cast<std::ptrdiff_t>(end),
                      [](const SectorMark& mark) { return mark.needed; })) {
        return false;
      }
    }
    run = end;
  }
  return true;
}

}  // namespace quorvex
