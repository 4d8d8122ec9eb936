// The checks every verb of quorvex-cli's blocks command starts with: the disk probed and its
// block base checked, the layout of a job on existing blocks, where block k starts, and the
// close that reports a failed flush.
#include "cli/blocks_support.h"

#include <string>

#include "app/texts.h"
#include "blocks/block_base.h"
#include "blocks/block_scan.h"
#include "cli/cli_platform.h"
#include "disk/disk_text.h"
#include "disk/trace.h"

namespace quorvex::cli::block_commands {

CommandStep ProbeBlockDevice(const std::string& deviceText, BlockDevice& device) {
  device.path = AsPath(deviceText);
  DiskExtent extent;
  if (const CommandStep ended = ProbeDiskExtent(deviceText, device.path, extent)) return ended;
  device.baseSector = static_cast<std::uint32_t>(extent.partitionStart);
  device.partitionLength = extent.partitionLength;
  device.extent = extent;
  // Every block job, readers too: blocks laid over a partition table are no blocks.
  SectorDevice opened = OpenSectorDevice(device.path, OpenMode::ReadOnly);
  if (!opened) {
    PrintError(OpenFailureText(deviceText, opened.LastError().code));
    return kExitFailure;
  }
  const BlockBaseFault fault =
      CheckBlockBase(opened, extent.sectorCount, extent.partitionStart, extent.partitionLength);
  static_cast<void>(CloseSectorDevice(opened));  // only read
  if (const std::optional<TextId> refusal = BlockBaseRefusalText(fault)) {
    PrintError(EscapeDiskText(deviceText) + ": " + std::string(TextIn(*refusal, kEnglish)));
    return kExitFailure;
  }
  return kCarryOn;
}

std::uint32_t LayoutBlocks(const BlockDevice& device, const FloppyBlockLayout& layout) {
  return LayoutBlockCount(layout, BlockExtentOf(device.extent));
}

// Block k's first sector, or an exit code after saying why it is refused.
std::optional<std::uint32_t> BlockStart(const std::string& deviceText, const BlockDevice& device,
                                        const FloppyBlockLayout& layout, std::uint32_t block, int& exitCode) {
  const std::uint32_t blocks = LayoutBlocks(device, layout);
  if (block >= blocks) {
    PrintError("block " + std::to_string(block) + " is past the end of " + deviceText + ": it holds " +
               std::to_string(blocks) + " " + FloppyTypeName(layout.floppyType) + " block" + (blocks == 1 ? "" : "s") +
               (layout.kind == LayoutKind::Thousand ? " of the 1000-floppy layout" : "") +
               (blocks == 0 ? "" : " (0 to " + std::to_string(blocks - 1) + ")"));
    exitCode = kExitFailure;
    return std::nullopt;
  }
  return *LayoutBlockStart(layout, BlockExtentOf(device.extent), block);
}

int CloseAndReport(SectorDevice& device, const std::string& deviceText) {
  if (CloseSectorDevice(device) != SectorResult::Ok) {
    PrintError("flushing " + deviceText + " failed: " + SystemErrorText(device.LastError().code));
    return kExitFailure;
  }
  return kExitSuccess;
}

// The layout of a job on the disk's existing blocks (see ResolveBlockLayout).
std::optional<FloppyBlockLayout> JobLayout(const std::string& deviceText, const BlockDevice& device,
                                           const LayoutRequest& request, int& exitCode) {
  FloppyBlockLayout layout;
  if (const CommandStep ended = ResolveBlockLayout(deviceText, device.path, device.extent, request, layout)) {
    exitCode = *ended;
    return std::nullopt;
  }
  return layout;
}

}  // namespace quorvex::cli::block_commands
