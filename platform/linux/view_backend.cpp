// A block view's sector backend: transfers through the window of the view that serves the
// disk, the disk's own answers for the whole-disk window and the window's for a block, and
// the holds of this process that let a move go through them.
#include "platform/linux/view_backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "platform/linux/block_backend.h"
#include "platform/linux/loop_status.h"
#include "platform/linux/unique_fd.h"

namespace quorvex {
namespace view_kernel {

OwnHolds& Holds() {
  static OwnHolds holds;
  return holds;
}

namespace {

// A sector device over a view: transfers through the window, the disk's own answers for
// the whole-disk window and the window's for a block.
class ViewBackend final : public SectorBackend {
 public:
  ViewBackend(UniqueFd view, unsigned number, std::unique_ptr<SectorBackend> disk)
      : view_(std::move(view)), number_(number), disk_(std::move(disk)) {
    std::lock_guard lock(Holds().mutex);
    Holds().descriptors[number_] = view_.Get();
  }

  ~ViewBackend() override {
    std::lock_guard lock(Holds().mutex);
    Holds().descriptors.erase(number_);
  }

  ViewBackend(const ViewBackend&) = delete;
  ViewBackend& operator=(const ViewBackend&) = delete;

  // The window's size is read at every seek: a selection may have moved it since.
  std::optional<std::uint64_t> Seek(std::uint64_t position) override {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) {
      SetLastSystemError(EINVAL);
      return std::nullopt;
    }
    const std::optional<std::uint64_t> size = DeviceSize(view_.Get());
    if (!size) return std::nullopt;
    size_ = *size;
    position_ = position;
    return position_;
  }

  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override {
    const bool called = ReadAt(view_.Get(), buffer, position_, moved);
    position_ += moved;
    return called;
  }

  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override {
    return WriteGathered(std::span(&data, 1), moved);
  }

  // Past the window's end nothing is written (a short transfer), as at the end of a disk.
  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, std::size_t& moved) override {
    const bool called = WriteGatheredAt(view_.Get(), pieces, position_, Room(), moved);
    position_ += moved;
    return called;
  }

  // fsync on the window writes its pages into the disk and has the loop driver flush the
  // disk behind it.
  bool Flush() override {
    if (::fsync(view_.Get()) != 0) {
      SetLastSystemError(errno);
      return false;
    }
    return true;
  }

  bool QueryStorageDescriptor(StorageDescriptor& descriptor) override {
    return disk_->QueryStorageDescriptor(descriptor);
  }

  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override {
    const auto window = CurrentWindow();
    if (!window) return false;
    if (*window == kWholeDiskWindow) return disk_->ReadCapacity10(answer);
    const std::optional<std::uint64_t> size = DeviceSize(view_.Get());
    return size && CapacityAnswerForSize(*size, answer);
  }

  // Under a block's window the disk is that block: one volume from sector 0.
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override {
    const auto window = CurrentWindow();
    if (!window) return LayoutAnswer::Failed;
    if (*window == kWholeDiskWindow) return disk_->QueryDriveLayout(bufferBytes, first);
    const std::optional<std::uint64_t> size = DeviceSize(view_.Get());
    if (!size) return LayoutAnswer::Failed;
    first = {0, *size};
    return LayoutAnswer::Done;
  }

 private:
  std::uint64_t Room() const { return position_ < size_ ? size_ - position_ : 0; }

  std::optional<ViewWindow> CurrentWindow() {
    loop_info64 info{};
    if (!GetStatus(view_.Get(), info)) return std::nullopt;
    return ViewWindow{info.lo_offset, info.lo_sizelimit};
  }

  UniqueFd view_;
  unsigned number_;
  std::unique_ptr<SectorBackend> disk_;  // read-only, for the disk's own answers
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

std::unique_ptr<SectorBackend> OpenViewBackend(const BlockViewStatus& view, const ViewedDisk& disk) {
  UniqueFd fd(::open(view.node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
  if (!fd) {
    SetLastSystemError(InUseCode(errno));
    return nullptr;
  }
  loop_info64 info{};
  if (!StillServing(fd.Get(), disk, info)) return nullptr;
  UniqueFd readOnly(::open(disk.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!readOnly) {
    SetLastSystemError(errno);
    return nullptr;
  }
  std::unique_ptr<SectorBackend> answers;
  if (disk.blockDevice) {
    int blockSize = static_cast<int>(kSectorSize);
    if (::ioctl(readOnly.Get(), BLKSSZGET, &blockSize) != 0) blockSize = static_cast<int>(kSectorSize);
    answers = std::make_unique<BlockDeviceBackend>(readOnly.Release(), disk.sizeBytes,
                                                   static_cast<std::uint32_t>(blockSize), disk.device);
  } else {
    answers = std::make_unique<ImageBackend>(readOnly.Release(), disk.sizeBytes);
  }
  return std::make_unique<ViewBackend>(std::move(fd), view.number, std::move(answers));
}

}  // namespace

ModalSectorDeviceOpener DiskOpener(const ViewedDisk& given, bool pinned) {
  return [given, pinned](OpenMode mode) -> std::unique_ptr<SectorBackend> {
    const std::optional<ViewedDisk> disk = IdentifyDisk(given.path);
    if (!disk) return nullptr;
    if (pinned) {
      const bool same = disk->blockDevice == given.blockDevice && disk->device == given.device &&
                        disk->inode == given.inode &&
                        (given.diskSequence == 0 || disk->diskSequence == 0 ||
                         disk->diskSequence == given.diskSequence);
      if (!same) {
        SetLastSystemError(ENODEV);
        return nullptr;
      }
    }
    const std::vector<BlockViewStatus> views = FindBlockViews(*disk);
    for (const BlockViewStatus& view : views) {
      if (!view.detaching) return OpenViewBackend(view, *disk);
    }
    if (!views.empty()) {
      // A window that is going away is still mounted or held: no raw writes under it.
      SetLastSystemError(EBUSY);
      return nullptr;
    }
    if (!disk->blockDevice) return OpenImageBackend(disk->path, mode);
    if (!pinned) return OpenBlockDeviceBackend(disk->path, mode);
    return OpenBlockDeviceBackend(disk->path, ExpectedBlockDevice{given.device, given.diskSequence}, "/sys", mode);
  };
}

}  // namespace view_kernel

using namespace view_kernel;

bool HeldByThisProcess(unsigned number) {
  std::lock_guard lock(Holds().mutex);
  return Holds().descriptors.contains(number);
}

}  // namespace quorvex
