// The block view's policy: a view made over a disk, switched on and off, its window moved to
// the block chosen and its tag to the layout told. Its sector backend: view_backend.h.
#include "platform/linux/block_view.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "filter/filter_service.h"
#include "platform/linux/loop_attach.h"
#include "platform/linux/loop_detach.h"
#include "platform/linux/loop_status.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/view_backend.h"

namespace quorvex {
namespace {

using namespace view_kernel;

constexpr const char* kLoopControl = "/dev/loop-control";
constexpr auto kDetachWait = std::chrono::seconds(1);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// Runs `change` with a descriptor entitled to move the window: the exclusive one of this
// process's own sector device on it, or a fresh exclusive open, which the kernel refuses
// while the window is mounted or held.
template <typename Change>
bool WithExclusiveView(const BlockViewStatus& view, Change&& change) {
  {
    std::lock_guard lock(Holds().mutex);
    const auto own = Holds().descriptors.find(view.number);
    if (own != Holds().descriptors.end()) return change(own->second);
  }
  UniqueFd fd(::open(view.node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
  if (!fd) {
    SetLastSystemError(InUseCode(errno));
    DebugTrace("Block view %s is in use: window not moved", view.node.c_str());
    return false;
  }
  return change(fd.Get());
}

// Sets window and tag on `fd`; a moved window is checked against the size it must have.
bool ApplyWindow(int fd, const ViewedDisk& disk, const ViewWindow& window, const ViewTag& tag) {
  loop_info64 info{};
  if (!StillServing(fd, disk, info)) return false;
  const ViewWindow before{info.lo_offset, info.lo_sizelimit};
  const loop_info64 previous = info;
  info.lo_offset = window.offsetBytes;
  info.lo_sizelimit = window.sizeLimitBytes;
  WriteName(info, FormatViewTag(tag));
  if (::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
    SetLastSystemError(errno);
    return false;
  }
  if (window == before) return true;
  const std::uint64_t expected =
      window.sizeLimitBytes != 0 ? window.sizeLimitBytes : disk.sizeBytes - window.offsetBytes;
  const std::optional<std::uint64_t> size = DeviceSize(fd);
  if (size && *size == expected) return true;
  // The disk changed under us (shorter than it was): put the old window back.
  ::ioctl(fd, LOOP_SET_STATUS64, &previous);
  SetLastSystemError(EIO);
  return false;
}

bool MoveView(const BlockViewStatus& view, const ViewedDisk& disk, const ViewWindow& window, const ViewTag& tag) {
  return WithExclusiveView(view, [&](int fd) { return ApplyWindow(fd, disk, window, tag); });
}

// A new tag on a window that stays where it is: no exclusive open needed.
bool RetagView(const BlockViewStatus& view, const ViewedDisk& disk, const ViewTag& tag) {
  {
    std::lock_guard lock(Holds().mutex);
    const auto own = Holds().descriptors.find(view.number);
    if (own != Holds().descriptors.end()) return ApplyWindow(own->second, disk, view.window, tag);
  }
  UniqueFd fd(::open(view.node.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    SetLastSystemError(errno);
    return false;
  }
  return ApplyWindow(fd.Get(), disk, view.window, tag);
}

// A new view over the whole disk, untagged by a layout yet. The disk is held open by the
// window, not claimed.
bool CreateView(const ViewedDisk& disk) {
  UniqueFd backing(::open(disk.path.c_str(), O_RDWR | O_CLOEXEC));
  if (!backing) {
    SetLastSystemError(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(backing.Get(), &status) != 0 || !StatIsDisk(status, disk)) {
    SetLastSystemError(ENODEV);
    return false;
  }
  loop_info64 info{};
  WriteName(info, FormatViewTag(ViewTag{}));
  SystemLoopKernel kernel;
  const LoopAttachResult attached = AttachLoop(kernel, backing.Get(), info);
  if (!attached.number) {
    SetLastSystemError(attached.error);
    return false;
  }
  DebugTrace("Block view %s attached over %s", NodeOf(*attached.number).c_str(), disk.path.c_str());
  return true;
}

// Clears the autoclear flag of a view that was detaching: it serves again.
bool ReviveView(const BlockViewStatus& view, const ViewedDisk& disk) {
  UniqueFd fd(::open(view.node.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    SetLastSystemError(errno);
    return false;
  }
  loop_info64 info{};
  if (!GetStatus(fd.Get(), info) || !StatusOf(view.number, info, disk)) return false;
  info.lo_flags &= ~static_cast<std::uint32_t>(LO_FLAGS_AUTOCLEAR);
  if (::ioctl(fd.Get(), LOOP_SET_STATUS64, &info) != 0) {
    SetLastSystemError(errno);
    return false;
  }
  return true;
}

bool WaitWhileOver(unsigned number, const ViewedDisk& disk) {
  const auto deadline = std::chrono::steady_clock::now() + kDetachWait;
  while (ViewStillOver(number, disk)) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// The steps of a detach on the kernel's loop device behind `view`.
class ViewDetachSteps final : public LoopDetachSteps {
 public:
  ViewDetachSteps(const BlockViewStatus& view, const ViewedDisk& disk) : view_(view), disk_(disk) {}

  int Open(bool exclusive) override {
    fd_.Reset(::open(view_.node.c_str(), exclusive ? O_RDWR | O_EXCL | O_CLOEXEC : O_RDONLY | O_CLOEXEC));
    return fd_ ? 0 : errno;
  }
  bool StillOurs() override {
    loop_info64 info{};
    return GetStatus(fd_.Get(), info) && StatusOf(view_.number, info, disk_);
  }
  int Sync() override { return ::fsync(fd_.Get()) == 0 ? 0 : errno; }
  int Clear() override { return ::ioctl(fd_.Get(), LOOP_CLR_FD, 0) == 0 ? 0 : errno; }
  void Close() override { fd_.Reset(); }
  // Asked only after a view in use was marked to detach at its last release.
  bool StillOver() override {
    DebugTrace("Block view %s is in use: it detaches when released", view_.node.c_str());
    return ViewStillOver(view_.number, disk_);
  }
  bool StillOverAfterWait() override { return WaitWhileOver(view_.number, disk_); }

 private:
  const BlockViewStatus& view_;
  const ViewedDisk& disk_;
  UniqueFd fd_;
};

FilterChangeResult DetachView(const BlockViewStatus& view, const ViewedDisk& disk) {
  ViewDetachSteps steps(view, disk);
  return DetachLoop(steps);
}

}  // namespace

int LoopFacilityPresent() {
  UniqueFd control(::open(kLoopControl, O_RDWR | O_CLOEXEC));
  if (!control) {
    SetLastSystemError(errno);
    return 0;
  }
  return 1;
}

LinuxBlockView::LinuxBlockView(DiskResolver resolver) : resolver_(std::move(resolver)) {}

LinuxBlockView::~LinuxBlockView() {
  std::lock_guard lock(mutex_);
  for (const auto& [name, before] : registeredBefore_) {
    if (!before) UnregisterSectorDevice(name);
  }
}

std::optional<std::string> LinuxBlockView::DiskPathOf(std::string_view deviceName) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = knownPaths_.find(deviceName); found != knownPaths_.end()) return found->second;
  }
  if (resolver_) {
    if (auto path = resolver_(deviceName)) return path;
  }
  if (deviceName.find('/') != std::string_view::npos) return std::string(deviceName);
  return std::nullopt;
}

void LinuxBlockView::Serve(std::string_view deviceName, const ViewedDisk& disk) {
  if (deviceName.empty()) return;
  const bool isPath = deviceName.find('/') != std::string_view::npos;
  {
    std::lock_guard lock(mutex_);
    if (!registeredBefore_.contains(deviceName)) {
      registeredBefore_.emplace(std::string(deviceName), IsSectorDeviceRegistered(deviceName));
    }
  }
  RegisterSectorDevice(std::string(deviceName), DiskOpener(disk, !isPath));
}

LinuxBlockView::Served LinuxBlockView::Find(std::string_view deviceName, std::string_view diskPath) {
  Served served;
  const std::optional<std::string> path = diskPath.empty() ? DiskPathOf(deviceName) : std::string(diskPath);
  if (!path) {
    SetLastSystemError(ENOENT);
    return served;
  }
  served.disk = IdentifyDisk(*path);
  if (!served.disk) return served;
  for (const BlockViewStatus& view : FindBlockViews(*served.disk)) {
    if (!view.detaching) {
      served.view = view;
      break;
    }
  }
  if (served.view) Serve(deviceName, *served.disk);
  return served;
}

FilterChangeResult LinuxBlockView::Attach(std::string_view deviceName, std::string_view diskPath) {
  const std::optional<std::string> path = diskPath.empty() ? DiskPathOf(deviceName) : std::string(diskPath);
  if (!path) {
    SetLastSystemError(ENOENT);
    return kFilterNoSuchDisk;
  }
  const std::optional<ViewedDisk> disk = IdentifyDisk(*path);
  if (!disk) return kFilterNoSuchDisk;
  const std::string name = deviceName.empty() ? *path : std::string(deviceName);
  {
    std::lock_guard lock(mutex_);
    knownPaths_.insert_or_assign(name, *path);
  }
  const std::vector<BlockViewStatus> views = FindBlockViews(*disk);
  for (const BlockViewStatus& view : views) {
    if (!view.detaching) {
      Serve(name, *disk);
      return kFilterChangeDone;
    }
  }
  // Switching on again while a detach waits for the window's users cancels the detach.
  for (const BlockViewStatus& view : views) {
    if (ReviveView(view, *disk)) {
      Serve(name, *disk);
      return kFilterChangeDone;
    }
  }
  if (LoopFacilityPresent() == 0) return kFilterAttachFailed;
  if (disk->blockDevice) {
    // A window over a disk whose volume is mounted would show that volume's sectors to a
    // second writer.
    UniqueFd probe(::open(path->c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    if (!probe) {
      SetLastSystemError(InUseCode(errno));
      return kFilterAttachFailed;
    }
  }
  if (!CreateView(*disk)) {
    TraceLastError("LOOP_CONFIGURE");
    return kFilterAttachFailed;
  }
  Serve(name, *disk);
  return kFilterChangeDone;
}

FilterChangeResult LinuxBlockView::Detach(std::string_view deviceName, std::string_view diskPath) {
  const std::optional<std::string> path = diskPath.empty() ? DiskPathOf(deviceName) : std::string(diskPath);
  if (!path) {
    SetLastSystemError(ENOENT);
    return kFilterNoSuchDisk;
  }
  const std::optional<ViewedDisk> disk = IdentifyDisk(*path);
  if (!disk) return kFilterNoSuchDisk;
  FilterChangeResult result = kFilterChangeDone;
  for (const BlockViewStatus& view : FindBlockViews(*disk)) {
    const FilterChangeResult detached = DetachView(view, *disk);
    if (detached == kFilterDetachFailed) {
      TraceLastError("LOOP_CLR_FD");
      result = detached;
    } else if (detached == kFilterChangeLater && result == kFilterChangeDone) {
      result = detached;
    }
  }
  return result;
}

std::optional<BlockViewStatus> LinuxBlockView::Status(std::string_view deviceName) { return Find(deviceName).view; }

std::vector<BlockViewStatus> LinuxBlockView::Views(std::string_view deviceName) {
  const std::optional<std::string> path = DiskPathOf(deviceName);
  if (!path) return {};
  const std::optional<ViewedDisk> disk = IdentifyDisk(*path);
  return disk ? FindBlockViews(*disk) : std::vector<BlockViewStatus>{};
}

bool LinuxBlockView::SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) {
  if (deviceName.empty()) return 0;
  const Served served = Find(deviceName);
  if (!served.view) return 0;
  const std::optional<ViewWindow> window = BlockWindow(served.view->tag, blockIndex, served.disk->sizeBytes);
  if (!window) {
    SetLastSystemError(EINVAL);
    return 0;
  }
  if (*window == served.view->window) return 1;
  return MoveView(*served.view, *served.disk, *window, served.view->tag) ? 1 : 0;
}

// The current block keeps its number under the new layout, as the image filter does: its
// window follows the new stride, or goes back to block 0 when the layout no longer holds it.
bool LinuxBlockView::ConfigureBlocks(std::string_view deviceName, std::uint32_t mode, const BlockLayout& layout) {
  if (deviceName.empty() || layout.stride == 0 || layout.firstSector >= layout.endSector) return 0;
  const Served served = Find(deviceName);
  if (!served.view) return 0;
  const BlockViewStatus& view = *served.view;
  const ViewTag tag{layout.stride, layout.firstSector, layout.endSector, mode, layout.maxBlocks};
  const std::uint32_t current = BlockOfWindow(view.tag, view.window).value_or(0);
  const ViewWindow window = BlockWindow(tag, current, served.disk->sizeBytes).value_or(kWholeDiskWindow);
  if (window == view.window) {
    if (tag == view.tag) return 1;
    return RetagView(view, *served.disk, tag) ? 1 : 0;
  }
  return MoveView(view, *served.disk, window, tag) ? 1 : 0;
}

bool LinuxBlockView::ProbeFilter(std::string_view deviceName) {
  if (deviceName.empty()) return 0;
  return Find(deviceName).view ? 1 : 0;
}

std::uint32_t LinuxBlockView::QueryCurrentBlock(std::string_view deviceName) {
  if (deviceName.empty()) return 0;
  const Served served = Find(deviceName);
  if (!served.view) return 0;
  return BlockOfWindow(served.view->tag, served.view->window).value_or(0);
}

}  // namespace quorvex
