// quorvex-cli view: the block view of a disk, a loop device that shows one floppy block at
// a time. Switches it on or off, moves it to a block and prints where it is as KEY=VALUE
// lines, so that a script can mount the block:
//   eval "$(quorvex-cli view /dev/sdb select 3)" && mount "$view" /mnt
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/texts.h"
#include "blocks/block_base.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "cli/commands.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/floppy_writer.h"
#include "app/platform_host.h"
#include "filter/block_view_control.h"
#include "filter/filter_service.h"

namespace quorvex::cli {
namespace {

struct ViewArguments {
  std::string device;
  std::string action;
  std::string block;
  std::string type;    // empty: keep the view's layout (on: the disk's own, else 1.44M)
  std::string layout;  // "100", "1000"; empty: keep the view's (on: the disk's own, else the 100-floppy one)
};

// The block layout the arguments name; the 1000-floppy one only when --layout says so.
FloppyBlockLayout NamedLayout(const ViewArguments& arguments) {
  if (arguments.layout == "1000") return kThousandBlockLayout;
  return HundredBlockLayout(FloppyTypeNamed(arguments.type.empty() ? "1.44M" : arguments.type));
}

// Blocks the layout holds on the disk, block 0 included.
std::uint32_t BlocksOf(const BlockViewState& view) {
  const BlockLayout& layout = view.layout;
  if (layout.stride == 0) return 0;
  const std::uint64_t end = std::min<std::uint64_t>(layout.endSector, view.diskBytes / kSectorSize);
  if (end <= layout.firstSector) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((end - layout.firstSector) / layout.stride, layout.maxBlocks));
}

// The platform's block view, or nothing after saying there is none here.
BlockViewControl* ViewsOrRefuse() {
  BlockViewControl* views = Host().Views();
  if (views == nullptr) PrintError("this system has no block view: the block jobs address the blocks directly");
  return views;
}

std::string InUseText(const std::string& what) {
  return what + " is mounted or held by another program: unmount or close it first";
}

// The disk's layout from its first partition (or, for the 1000-floppy layout, the whole
// disk from sector 0), read before the view is touched. With `detect`, a disk that fits a
// layout gets the one the readers' policy (ReaderLayoutOfDisk) takes instead of `wanted`.
std::optional<BlockLayout> ProbeLayout(const std::string& device, const std::string& path, FloppyBlockLayout wanted,
                                       bool detect = false) {
  DiskExtent extent;
  if (ProbeDiskExtent(device, path, extent)) return std::nullopt;
  const std::uint32_t sectorCount = extent.sectorCount;
  const std::uint64_t start = extent.partitionStart;
  const std::uint64_t length = extent.partitionLength;
  // A view whose blocks lie over a partition table would let the table be written over.
  SectorDevice opened = OpenSectorDevice(path, OpenMode::ReadOnly);
  const BlockBaseFault fault = opened ? CheckBlockBase(opened, sectorCount, start, length) : BlockBaseFault::None;
  static_cast<void>(CloseSectorDevice(opened));  // only read
  if (const std::optional<TextId> refusal = BlockBaseRefusalText(fault)) {
    PrintError(device + ": " + std::string(TextIn(*refusal, kEnglish)));
    return std::nullopt;
  }
  const BlockDiskExtent blockExtent{Low32(start), length, sectorCount};
  if (detect) {
    // The readers' policy: the layout with the most floppies, the others named.
    SectorDevice probed = OpenSectorDevice(path, OpenMode::ReadOnly);
    const LayoutChoice choice = ReaderLayoutOfDisk(probed, blockExtent);
    static_cast<void>(CloseSectorDevice(probed));  // only read
    if (choice.layout) {
      wanted = *choice.layout;
      if (!choice.alsoFit.empty()) {
        std::cerr << "quorvex-cli: " << LayoutStatementText(device, wanted, choice.alsoFit) << "\n";
      }
    }
  }
  const BlockLayout layout{wanted.slotSectors, LayoutBase(wanted, blockExtent),
                           wanted.fromSectorZero ? sectorCount : Low32(start) + Low32(length), wanted.maxBlocks};
  if (layout.firstSector >= layout.endSector) {
    PrintError(device + " has no room for floppy blocks after sector " + std::to_string(start));
    return std::nullopt;
  }
  return layout;
}

// A value as the shell reads it back: quoted unless it is plain.
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                              "0123456789/._+:-") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void PrintStatus(const BlockViewLookup& lookup, const std::string& device) {
  std::cout << "device=" << ShellWord(device) << "\n";
  if (!lookup.view) {
    std::cout << "state=off\n";
    return;
  }
  const BlockViewState& view = *lookup.view;
  if (view.detaching) {
    std::cout << "state=detaching\nview=" << view.node << "\n";
    return;
  }
  const std::uint32_t block = view.block.value_or(0);
  std::cout << "state=on\nview=" << view.node << "\nblock=" << block << "\n";
  if (view.layout.stride == 0) return;
  std::cout << "stride=" << view.layout.stride << "\nfirst_sector=" << view.layout.firstSector
            << "\nend_sector=" << view.layout.endSector << "\nblocks=" << BlocksOf(view) << "\n";
  // Block 0 shows the whole disk; its floppy lies at the blocks' base within it.
  if (block == 0 && view.layout.firstSector != 0) {
    std::cout << "block0_offset=" << std::uint64_t{view.layout.firstSector} * kSectorSize << "\n";
  }
}

int RunOn(const ViewArguments& arguments, const std::string& path, BlockViewControl& views) {
  if (arguments.layout == "1000" && !arguments.type.empty() && arguments.type != "1.44M") {
    PrintError("the 1000-floppy layout holds 1.44M floppies only, not " + arguments.type + " ones");
    return kExitUsage;
  }
  const auto layout =
      ProbeLayout(arguments.device, path, NamedLayout(arguments), arguments.layout.empty() && arguments.type.empty());
  if (!layout) return kExitFailure;
  const BlockViewSwitch switched = views.SwitchOn(path);
  switch (switched.result) {
    case kFilterChangeDone:
      break;
    case kFilterNoSuchDisk:
      PrintError(OpenFailureText(arguments.device, switched.error));
      return kExitFailure;
    default: {
      const SystemStatus facility = views.Facility();
      if (switched.error == EBUSY) {
        PrintError("cannot switch the block view on: " + InUseText("a volume of " + arguments.device));
      } else if (!facility) {
        PrintError(facility.Code() == EACCES || facility.Code() == EPERM
                       ? "cannot switch the block view on: permission denied (loop devices need root)"
                       : "cannot switch the block view on: this system has no loop devices (/dev/loop-control)");
      } else {
        PrintError("cannot switch the block view on: " + SystemErrorText(switched.error));
      }
      return kExitFailure;
    }
  }
  if (!views.Configure(path, *layout)) {
    PrintError("the block view's layout was kept: " + InUseText("its window"));
  }
  PrintStatus(views.Look(path), arguments.device);
  return kExitSuccess;
}

int RunOff(const ViewArguments& arguments, const std::string& path, BlockViewControl& views) {
  const BlockViewSwitch switched = views.SwitchOff(path);
  switch (switched.result) {
    case kFilterChangeDone:
      std::cout << "device=" << ShellWord(arguments.device) << "\nstate=off\n";
      return kExitSuccess;
    case kFilterChangeLater:
      PrintError("the block view is in use; it goes once it is unmounted and closed");
      PrintStatus(views.Look(path), arguments.device);
      return kExitSuccess;
    case kFilterNoSuchDisk:
      PrintError(OpenFailureText(arguments.device, switched.error));
      return kExitFailure;
    default:
      PrintError("cannot switch the block view off: " + SystemErrorText(switched.error));
      return kExitFailure;
  }
}

// Why `text` is no block number, or nothing after storing it in `block`. A number past 32
// bits is refused, not wrapped or left at 0 (from_chars leaves its output alone then).
std::optional<std::string> BlockNumberRefusal(const std::string& text, std::uint32_t& block) {
  const std::string shown = "'" + EscapeDiskText(text) + "'";
  if (text.starts_with('-')) return shown + " is not a block number: blocks are numbered from 0";
  const char* end = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), end, block);
  if (text.empty() || parsed.ptr != end) return shown + " is not a block number";
  if (parsed.ec == std::errc::result_out_of_range) {
    return shown + " is too large for a block number: a disk holds at most " + std::to_string(kMaxThousandBlocks) +
           " blocks";
  }
  return std::nullopt;
}

int RunSelect(const ViewArguments& arguments, const std::string& path, BlockViewControl& views) {
  std::uint32_t block = 0;
  if (const std::optional<std::string> refusal = BlockNumberRefusal(arguments.block, block)) {
    PrintError("select: " + *refusal);
    return kExitUsage;
  }
  BlockViewLookup lookup = views.Look(path);
  if (lookup.error != 0) {
    PrintError(OpenFailureText(arguments.device, lookup.error));
    return kExitFailure;
  }
  if (!lookup.view || lookup.view->detaching) {
    PrintError("the block view of " + arguments.device + " is off: switch it on first");
    return kExitFailure;
  }
  const BlockLayout shown = lookup.view->layout;
  if (!arguments.type.empty() || !arguments.layout.empty() || shown.stride == 0) {
    const FloppyBlockLayout named = NamedLayout(arguments);
    std::optional<BlockLayout> layout;
    const bool sameBase = named.fromSectorZero == (shown.maxBlocks != kMaxFloppyBlocks);
    if (shown.stride != 0 && sameBase) {
      layout = BlockLayout{named.slotSectors, shown.firstSector, shown.endSector, named.maxBlocks};
    } else if (!(layout = ProbeLayout(arguments.device, path, named))) {
      return kExitFailure;
    }
    if (!views.Configure(path, *layout)) {
      PrintError("cannot change the block view's layout: " + InUseText(lookup.view->node));
      return kExitFailure;
    }
    lookup = views.Look(path);
    if (!lookup.view || lookup.view->detaching) return kExitFailure;
  }
  const std::uint32_t blocks = BlocksOf(*lookup.view);
  if (block != 0 && block >= blocks) {
    PrintError("block " + std::to_string(block) + " is past the end of " + arguments.device + ": it holds " +
               std::to_string(blocks) + " blocks" + (blocks == 0 ? "" : " (0 to " + std::to_string(blocks - 1) + ")"));
    return kExitFailure;
  }
  if (const SystemStatus selected = views.Select(path, block); !selected) {
    PrintError("cannot select block " + std::to_string(block) + ": " +
               (selected.Code() == EBUSY ? InUseText(lookup.view->node) : SystemErrorText(selected.Code())));
    return kExitFailure;
  }
  PrintStatus(views.Look(path), arguments.device);
  return kExitSuccess;
}

int RunView(const ViewArguments& arguments) {
  const bool select = arguments.action == "select";
  if (select == arguments.block.empty()) {
    PrintError(select ? "select needs a block number" : arguments.action + " takes no block number");
    return kExitUsage;
  }
  BlockViewControl* views = ViewsOrRefuse();
  if (views == nullptr) return kExitFailure;
  const std::string path = AsPath(arguments.device);
  if (arguments.action == "on") return RunOn(arguments, path, *views);
  if (arguments.action == "off") return RunOff(arguments, path, *views);
  if (select) return RunSelect(arguments, path, *views);
  const BlockViewLookup lookup = views->Look(path);
  if (lookup.error != 0) {
    PrintError(OpenFailureText(arguments.device, lookup.error));
    return kExitFailure;
  }
  PrintStatus(lookup, arguments.device);
  return kExitSuccess;
}

}  // namespace

void AddViewCommand(CLI::App& app, Job& job) {
  auto arguments = std::make_shared<ViewArguments>();
  CLI::App* command = app.add_subcommand(
      "view", "Show DEVICE one floppy block at a time through a loop device (the block view)");
  command->add_option("DEVICE", arguments->device, "Block device or disk image")->required();
  command->add_option("ACTION", arguments->action, "on, off, status, or select K")
      ->required()
      ->check(CLI::IsMember({"on", "off", "status", "select"}));
  command->add_option("K", arguments->block, "Block number for select, from 0");
  command->add_option("--type", arguments->type, "Floppy type of the blocks (on: the disk's own, else 1.44M)")
      ->check(CLI::IsMember({"720K", "1.2M", "1.44M"}));
  command->add_option("--layout", arguments->layout, kLayoutOptionHelp)
      ->check(CLI::IsMember({"100", "1000"}));
  command->footer(
      "Prints KEY=VALUE lines a shell can eval: device, state (on, off, detaching), view (the\n"
      "loop device to mount), block, stride, first_sector, end_sector, blocks, and block0_offset\n"
      "when block 0's floppy lies past the disk's sector 0. A mounted or held view is never moved. In the\n"
      "1000-floppy layout the window moves by its 3200-sector slots from sector 0.");
  command->callback([&job, arguments] { job = [arguments] { return RunView(*arguments); }; });
}

}  // namespace quorvex::cli
