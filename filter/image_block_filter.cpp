/*
 * Shows a sector device one block at a time by putting a translating backend in front of it.
 * Attach registers an opener that wraps the backend below, and the wrappers it makes share one
 * DiskState with the filter. SelectBlock and ConfigureBlocks change that state; an open wrapper
 * takes up the new window at its next Seek, and its transfers keep the window of the last
 * successful one. Detach marks the state unserved, which returns open wrappers to the whole disk,
 * and then restores or removes the name's registration.
 */
#include "filter/image_block_filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "disk/trace.h"

namespace quorvex {

namespace {

// Where the disk's sector 0 lies on the disk below, and how far the view reaches
// (nothing: to the end of the disk below).
struct Window {
  // The defaults describe the whole disk: positions pass through unshifted and nothing is clipped.
  std::uint64_t offsetBytes = 0;
  std::optional<std::uint64_t> lengthBytes;
};

}  // namespace

struct ImageBlockFilter::DiskState {
  std::mutex mutex;
  // Goes false once, in Detach, and never back; attaching the name again makes a new state.
  bool served = true;
  bool configured = false;
  std::uint32_t current = 0;
  std::uint32_t mode = kBlockModeShown;
  BlockLayout layout;

  // Caller holds the mutex.
  bool Holds(std::uint32_t block) const {
    if (block >= layout.maxBlocks || !configured) return false;
    // Computed in 64 bits so that large layouts cannot wrap. With firstSector 100, stride 3200 and
    // endSector 6500, block 1 ends at 100 + 2 x 3200 = 6500 and is held; block 2 would end at 9700
    // and is not.
    const std::uint64_t blockEnd =
        std::uint64_t{layout.firstSector} + (std::uint64_t{block} + 1) * layout.stride;
    return blockEnd <= layout.endSector;
  }

  // Takes the mutex itself, so a caller must not already hold it.
  Window CurrentWindow() {
    std::lock_guard lock(mutex);
    if (!served || current == 0) return {};
    const std::uint64_t first = std::uint64_t{layout.firstSector} + std::uint64_t{current} * layout.stride;
    return {first * kSectorSize, std::uint64_t{layout.stride} * kSectorSize};
  }
};

namespace {

using DiskState = ImageBlockFilter::DiskState;

class WindowBackend final : public SectorBackend {
 public:
  WindowBackend(std::shared_ptr<DiskState> state, std::unique_ptr<SectorBackend> lower)
      : state_(std::move(state)), lower_(std::move(lower)) {}

  // The window is taken at each seek: every transfer of the sector device starts with one.
  std::optional<std::uint64_t> Seek(std::uint64_t position) override {
    const Window window = state_->CurrentWindow();
    // Refuses a position whose sum with the offset would wrap round to the start of the disk
    // below.
    if (position > std::numeric_limits<std::uint64_t>::max() - window.offsetBytes) {
      SetLastSystemError(EINVAL);
      return std::nullopt;
    }
    const std::optional<std::uint64_t> reached = lower_->Seek(window.offsetBytes + position);
    if (!reached) return std::nullopt;
    // The device below may land elsewhere than asked; before the window's start, the subtraction
    // further down would wrap.
    if (*reached < window.offsetBytes) {
      SetLastSystemError(EINVAL);
      return std::nullopt;
    }
    // Window and position are replaced together, and only after success, because Room measures one
    // against the other.
    window_ = window;
    position_ = *reached - window.offsetBytes;
    return position_;
  }

  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override {
    const bool called = lower_->Read(buffer.first(Clipped(buffer.size())), moved);
    // Advances by what was moved even when the call failed, so a partial transfer still counts.
    position_ += moved;
    return called;
  }

  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override {
    const bool called = lower_->Write(data.first(Clipped(data.size())), moved);
    position_ += moved;
    return called;
  }

  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) override {
    std::uint64_t room = Room();
    std::vector<std::span<const std::uint8_t>> clipped;
    clipped.reserve(pieces.size());
    for (const auto piece : pieces) {
      if (room == 0) break;
      // The piece that crosses the window's end is cut and later ones are dropped: with 1024 bytes
      // of room, pieces of 512 and 1024 become 512 and 512.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room));
      clipped.push_back(piece.first(take));
      room -= take;
    }
    moved = 0;
    // With no room left this succeeds with nothing moved, so the caller has to look at moved.
    if (clipped.empty()) return true;
    const bool called = lower_->WriteGathered(clipped, moved);
    position_ += moved;
    return called;
  }

  bool Flush() override { return lower_->Flush(); }

  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override {
    return lower_->QueryStorageDescriptor(descriptor);
  }

  // Under a block window the disk is that block: its capacity, and one volume from sector 0.
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override {
    // Asks for the current window rather than window_, so a newly selected block shows here before
    // any Seek.
    const Window window = state_->CurrentWindow();
    if (!window.lengthBytes) return lower_->ReadCapacity10(answer);
    // The answer carries the last sector's number, not the count, high byte first: a stride of
    // 3200 gives 3199, bytes 00 00 0C 7F. The stride is never 0 here, since ConfigureBlocks
    // refuses that.
    const auto lastBlock = static_cast<std::uint32_t>(*window.lengthBytes / kSectorSize - 1);
    for (int i = 0; i < 4; ++i) {
      answer[i] = static_cast<std::uint8_t>(lastBlock >> (24 - 8 * i));
      answer[4 + i] = static_cast<std::uint8_t>(kSectorSize >> (24 - 8 * i));
    }
    return true;
  }

  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override {
    const Window window = state_->CurrentWindow();
    if (!window.lengthBytes) return lower_->QueryDriveLayout(bufferBytes, first);
    first = {0, *window.lengthBytes};
    return LayoutAnswer::Done;
  }

 private:
  std::uint64_t Room() const {
    if (!window_.lengthBytes) return std::numeric_limits<std::uint64_t>::max();
    // A seek past the window's end is allowed, so this yields 0 there instead of wrapping.
    return position_ < *window_.lengthBytes ? *window_.lengthBytes - position_ : 0;
  }
  std::size_t Clipped(std::size_t wanted) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, Room()));
  }

  std::shared_ptr<DiskState> state_;
  std::unique_ptr<SectorBackend> lower_;
  Window window_;
  // Counted from the window's start, not from the start of the disk below.
  std::uint64_t position_ = 0;
};

}  // namespace

ImageBlockFilter::~ImageBlockFilter() {
  std::vector<std::string> names;
  {
    // The names are copied first because Detach locks mutex_ itself and erases from the map being
    // walked.
    std::lock_guard lock(mutex_);
    for (const auto& [name, served] : served_) names.push_back(name);
  }
  for (const std::string& name : names) Detach(name);
}

bool ImageBlockFilter::Attach(const std::string& deviceName, SectorDeviceOpener lower) {
  if (deviceName.empty() || !lower) return false;
  std::lock_guard lock(mutex_);
  if (served_.contains(deviceName)) return false;
  // The registration is looked up before the name is registered below; afterwards it would be
  // found in every case, and Detach could not tell whether to restore or remove it.
  Served served{std::make_shared<DiskState>(), lower, IsSectorDeviceRegistered(deviceName)};
  RegisterSectorDevice(deviceName, [state = served.state, lower]() -> std::unique_ptr<SectorBackend> {
    std::unique_ptr<SectorBackend> below = lower();
    if (!below) return nullptr;
    return std::make_unique<WindowBackend>(state, std::move(below));
  });
  served_.emplace(deviceName, std::move(served));
  return true;
}

bool ImageBlockFilter::Detach(std::string_view deviceName) {
  Served served;
  {
    std::lock_guard lock(mutex_);
    const auto found = served_.find(deviceName);
    if (found == served_.end()) return false;
    // Moved out of the map so that the state's mutex and the registry calls are used without
    // holding mutex_.
    served = std::move(found->second);
    served_.erase(found);
  }
  {
    std::lock_guard lock(served.state->mutex);
    served.state->served = false;
  }
  if (served.wasRegistered) {
    RegisterSectorDevice(std::string(deviceName), served.lower);
  } else {
    UnregisterSectorDevice(deviceName);
  }
  return true;
}

// Returns shared ownership, so the state stays alive for the caller even if Detach erases the
// entry meanwhile.
std::shared_ptr<ImageBlockFilter::DiskState> ImageBlockFilter::Find(std::string_view deviceName) {
  std::lock_guard lock(mutex_);
  const auto found = served_.find(deviceName);
  return found == served_.end() ? nullptr : found->second.state;
}

bool ImageBlockFilter::SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) {
  const std::shared_ptr<DiskState> state = Find(deviceName);
  if (!state) return 0;
  std::lock_guard lock(state->mutex);
  // Block 0 is the whole disk, so it needs no layout.
  if (blockIndex != 0 && !state->Holds(blockIndex)) return 0;
  state->current = blockIndex;
  return 1;
}

bool ImageBlockFilter::ConfigureBlocks(std::string_view deviceName, std::uint32_t mode, const BlockLayout& layout) {
  const std::shared_ptr<DiskState> state = Find(deviceName);
  if (!state || layout.stride == 0 || layout.firstSector >= layout.endSector) return 0;
  std::lock_guard lock(state->mutex);
  state->mode = mode;
  state->layout = layout;
  state->configured = true;
  // A selected block that the new layout does not hold falls back to the whole disk.
  if (!state->Holds(state->current)) state->current = 0;
  return 1;
}

bool ImageBlockFilter::ProbeFilter(std::string_view deviceName) { return Find(deviceName) ? 1 : 0; }

std::uint32_t ImageBlockFilter::QueryCurrentBlock(std::string_view deviceName) {
  const std::shared_ptr<DiskState> state = Find(deviceName);
  // 0 also means the whole disk is selected; ProbeFilter tells the two apart.
  if (!state) return 0;
  std::lock_guard lock(state->mutex);
  return state->current;
}

}  // namespace quorvex
