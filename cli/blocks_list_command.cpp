// quorvex-cli blocks list: every block from block 0 as the block scan judges it.
#include <iostream>
#include <optional>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "cli/blocks_support.h"
#include "cli/cli_platform.h"

namespace quorvex::cli::block_commands {

int RunList(const ListArguments& arguments) {
  BlockDevice disk;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;
  int exitCode = kExitSuccess;
  // A listing neither writes nor asks for a certain block, hence false and nullopt in the request.
  // `exitCode` is replaced when no layout comes back, so it is meaningful on that path alone.
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, false, std::nullopt}, exitCode);
  if (!layout) return exitCode;
  const FloppyType type = layout->floppyType;
  // The scan opens the disk by its path again, as ProbeBlockDevice has closed its own handle.
  const BlockListing listing = JudgeLayoutBlocks(disk.path, *layout, LayoutBase(*layout, BlockExtentOf(disk.extent)),
                                                 LayoutBlocks(disk, *layout));
  // Without this test a disk that could not be opened would be reported as one with 0 valid blocks
  // and a successful exit.
  if (!listing.opened) {
    PrintError(OpenFailureText(arguments.device, listing.openError));
    return kExitFailure;
  }
  for (const BlockEntry& entry : listing.entries) std::cout << entry.text << "\n";  // escaped by the scan
  std::cout << listing.validBlocks << " valid " << FloppyTypeName(type) << " block"
            << (listing.validBlocks == 1 ? "" : "s")
            << (layout->kind == LayoutKind::Thousand ? " in the 1000-floppy layout" : "") << "\n";
  return kExitSuccess;
}

}  // namespace quorvex::cli::block_commands
