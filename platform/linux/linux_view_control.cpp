/*
 * Carries out requests about one disk path on the block view and turns the outcome into results
 * that hold an errno value. Each request first clears the last system error, then makes its call
 * and takes the reason at once, so that a value left by earlier work is not reported as the cause.
 * After a new layout or a newly selected block, the filter service restarts the device.
 */
#include "platform/linux/linux_view_control.h"

#include <cerrno>
#include <string>

#include "disk/trace.h"
#include "platform/linux/block_view.h"
#include "platform/linux/linux_filter_service.h"

namespace quorvex {
namespace {

// The view's calls leave their reason for the calling thread; it is taken at once.
int ReasonOf(int fallback = EIO) {
  // Zero means that the call left no reason; the fallback then keeps a failure from carrying error
  // 0, which in these results stands for success.
  const int code = LastSystemError();
  return code != 0 ? code : fallback;
}

BlockViewState StateOf(const BlockViewStatus& status, std::uint64_t diskBytes) {
  return {.detaching = status.detaching,
          .node = status.node,
          .block = BlockOfWindow(status.tag, status.window),
          .layout = {status.tag.stride, status.tag.firstSector, status.tag.endSector, status.tag.maxBlocks},
          .diskBytes = diskBytes};
}

}  // namespace

SystemStatus LinuxViewControl::Facility() {
  SetLastSystemError(0);
  return LoopFacilityPresent() != 0 ? SystemStatus::Done() : SystemStatus::Failed(ReasonOf(ENOENT));
}

BlockViewSwitch LinuxViewControl::SwitchOn(std::string_view path) {
  SetLastSystemError(0);
  const FilterChangeResult result = view_.Attach(path, path);
  if (result != FilterChangeResult::Done) return {result, ReasonOf()};
  return {};
}

BlockViewSwitch LinuxViewControl::SwitchOff(std::string_view path) {
  SetLastSystemError(0);
  const FilterChangeResult result = view_.Detach(path, path);
  // Later is no failure: the view goes once its users let go, so the result carries error 0.
  const bool failed = result != FilterChangeResult::Done && result != FilterChangeResult::Later;
  return {result, failed ? ReasonOf() : 0};
}

BlockViewLookup LinuxViewControl::Look(std::string_view path) {
  SetLastSystemError(0);
  const std::optional<ViewedDisk> disk = IdentifyDisk(std::string(path));
  if (!disk) return {.error = ReasonOf(ENOENT), .view = std::nullopt};
  if (const std::optional<BlockViewStatus> status = view_.Status(path)) {
    return {.error = 0, .view = StateOf(*status, disk->sizeBytes)};
  }
  // Without a status, a view still listed for the disk is reported as leaving, whatever its own
  // flag says. An empty list is a valid answer, with neither a view nor an error.
  const std::vector<BlockViewStatus> views = view_.Views(path);
  if (views.empty()) return {};
  BlockViewState leaving = StateOf(views.front(), disk->sizeBytes);
  leaving.detaching = true;
  return {.error = 0, .view = std::move(leaving)};
}

SystemStatus LinuxViewControl::Configure(std::string_view path, const BlockLayout& layout) {
  SetLastSystemError(0);
  const bool configured = view_.ConfigureBlocks(path, kBlockModeShown, layout);
  // Taken before the restart below, which may leave an error of its own.
  const int reason = configured ? 0 : ReasonOf();
  // Whether or not the layout changed, the system looks at the view afresh.
  static_cast<void>(service_.RestartDevice(path));
  return configured ? SystemStatus::Done() : SystemStatus::Failed(reason);
}

SystemStatus LinuxViewControl::Select(std::string_view path, std::uint32_t block) {
  SetLastSystemError(0);
  if (!view_.SelectBlock(path, block)) return SystemStatus::Failed(ReasonOf());
  static_cast<void>(service_.RestartDevice(path));
  return SystemStatus::Done();
}

}  // namespace quorvex
