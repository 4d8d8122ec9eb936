// quorvex-cli blocks make, format and rename: the verbs that write floppies into blocks,
// each asking first what it overwrites, and a block's new identifier.
#include <algorithm>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "cli/blocks_support.h"
#include "cli/cli_platform.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"

namespace quorvex::cli::block_commands {
namespace {

// Identifiers as the page's field allows them: 1 to 8 printable characters, in capitals,
// not starting with a blank.
std::optional<std::string> IdentifierArgument(const std::string& text) {
  // The text comes from the command line and may hold control characters, so it is escaped before
  // it goes into a message.
  const std::string shown = "identifier '" + EscapeDiskText(text) + "': ";
  IdentifierFault fault = IdentifierFault::None;
  std::optional<std::string> identifier = NormalizedIdentifier(text, fault);
  // The switch does no more than print the reason. Whether the name is accepted is decided by the
  // value NormalizedIdentifier returned, and callers answer an empty one with kExitUsage.
  switch (fault) {
    case IdentifierFault::None:
      break;
    case IdentifierFault::Empty:
    case IdentifierFault::TooLong:
      PrintError(shown + "give 1 to " + std::to_string(kMaxIdentifierLength) + " characters");
      break;
    case IdentifierFault::NotPrintable:
      PrintError(shown + "only printable ASCII characters");
      break;
    case IdentifierFault::LeadingBlank:
      PrintError(shown + "it may not begin with a blank");
      break;
  }
  return identifier;
}

// The boot choice, after checking that the system files are there: the copy itself never
// fails a floppy, so a missing file is refused before anything is written.
std::optional<BootChoice> BootChoiceArgument(const std::string& dos, const std::string& systemFiles) {
  // An engaged but default BootChoice means "not bootable", while nullopt means "refused"; callers
  // have to test the optional before they look at `bootable`.
  if (dos.empty()) return BootChoice{};
  // The parser lets through 6.22 and 7.1 alone, so the other branch stands for 7.1. A further
  // version added to the option needs its own case here.
  const DosVersion version = dos == "6.22" ? DosVersion::Dos622 : DosVersion::Dos71;
  if (CheckSystemFiles(version, systemFiles)) return std::nullopt;
  return BootChoice{true, version};
}

}  // namespace

// The work goes in three stages: arguments that can be judged without the disk, then the image and
// the room on it, then the question and the batch of writes. A refusal in the first stage leaves
// no new image behind, so new argument checks belong above PrepareImage.
int RunMake(const MakeArguments& arguments) {
  // Refused before an image is created or a question asked: a make of no blocks is a slip.
  if (arguments.count == 0) {
    PrintError("make: --count must be at least 1");
    return kExitUsage;
  }
  // This object lives until the function returns, so it spans both the check of the system files
  // and the writing of the floppies.
  const SystemFileFolderForJob systemFiles(arguments.systemFiles);
  std::optional<std::uint64_t> size;
  if (const auto failed = ParseSizeArgument(arguments.size, size)) return *failed;
  const bool thousand = arguments.layout == "1000";
  if (!thousand && arguments.type.empty()) {
    PrintError("make: --type is required (the 1000-floppy layout, --layout 1000, is 1.44M only)");
    return kExitUsage;
  }
  // Naming 1.44M together with --layout 1000 is redundant but accepted; the other two types
  // contradict the layout.
  if (thousand && !arguments.type.empty() && FloppyTypeNamed(arguments.type) != FloppyType::Size1440K) {
    PrintError("the 1000-floppy layout holds 1.44M floppies only, not " + arguments.type + " ones");
    return kExitUsage;
  }
  // Unlike the verbs on existing blocks, make does not ask JobLayout what the disk holds: the
  // layout comes from the arguments, as the blocks are laid anew.
  const FloppyBlockLayout layout =
      thousand ? kThousandBlockLayout : HundredBlockLayout(FloppyTypeNamed(arguments.type));
  const FloppyType type = layout.floppyType;
  const std::optional<BootChoice> boot = BootChoiceArgument(arguments.dos, arguments.systemFiles);
  if (!boot) return kExitFailure;
  if (boot->bootable) {
    if (const auto failed = CheckBootableFloppyFits(*KnownFloppyType(type), *boot->dosVersion)) return *failed;
  }
  // An image created just now has nothing to lose, so `created` later skips the question.
  bool created = false;
  if (const auto failed = PrepareImage(arguments.device, size, created)) return *failed;
  BlockDevice disk;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;

  const std::uint32_t stride = layout.slotSectors;
  const BlockDiskExtent extent = BlockExtentOf(disk.extent);
  const std::uint32_t base = LayoutBase(layout, extent);
  // The number asked for is cut to the room and to the layout's maximum. With 120 blocks asked for
  // in the 100-floppy layout, a disk with room for 130 gets 100 and one with room for 40 gets 40.
  const std::uint32_t count = LayoutBlockCount(layout, extent, arguments.count);
  if (count == 0 && arguments.count > 0) {
    PrintError(arguments.device + " has no room for a " + FloppyTypeName(type) + " block (" + std::to_string(stride) +
               " sectors)");
    return kExitFailure;
  }
  if (count < arguments.count) {
    // The uncut number of blocks that fit tells the two limits apart: 130 fit but 100 are made, so
    // the layout is the limit; 40 fit and 40 are made, so the disk is.
    const std::string why = BlocksThatFit(LayoutRoom(layout, extent), stride) > count
                                ? "a disk holds at most " + std::to_string(layout.maxBlocks) + " blocks"
                                : arguments.device + " has room for " + std::to_string(count);
    std::cerr << "quorvex-cli: " << why << "; making " << count << " of the " << arguments.count << " asked for\n";
  }
  if (!created && count > 0) {
    // Whole strides are counted, including the sectors behind each floppy, hence the "up to" in
    // the question. A hundred 1.44M blocks give 100 x 3072 x 512 = 157286400 bytes.
    const std::uint64_t bytes = std::uint64_t{count} * stride * kSectorSize;
    // Floppies already there, of either layout, are named with how many go.
    std::string overwritten;
    // The text is used in the question alone, so with --yes the disk is not searched. The
    // read-only handle is closed again before the user is asked, and the disk is opened for
    // writing after the answer.
    if (!arguments.assumeYes) {
      SectorDevice held = OpenSectorDevice(disk.path, OpenMode::ReadOnly);
      if (const std::optional<MakeOverwrite> lost = MakeWouldOverwrite(held, extent, layout, count)) {
        overwritten = MakeOverwriteText(*lost, layout, count) + " ";
      }
      static_cast<void>(CloseSectorDevice(held));  // only read
    }
    const Consent consent =
        Confirm(overwritten + "Write " + std::to_string(count) + " empty " + FloppyTypeName(type) + " floppy blocks to " +
                    arguments.device + " from sector " + std::to_string(base) +
                    (thousand ? " (the 1000-floppy layout; a partition table there goes too)" : "") + "? Up to " +
                    HumanSize(bytes) + " will be overwritten.",
                arguments.assumeYes);
    if (consent != Consent::Given) return ExitCodeFor(consent);
  }

  SectorDevice device = OpenSectorDevice(disk.path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  // The progress line rewrites itself with carriage returns, which would clutter a log, so it is
  // shown on a terminal only. It goes to stderr and leaves stdout to the final message.
  const bool terminal = IsTerminal(STDERR_FILENO);
  std::vector<std::uint32_t> failed;
  // The error code is copied right after each failure, since later calls on the device may replace
  // it. With several failures the last code is the one reported.
  int writeError = 0;
  // Each floppy is laid out in memory and put down in one write per run, the boot sectors
  // last behind one flush: with a thousand of them the disk, not the calls, sets the pace.
  BlockBatch batch(device);
  std::vector<std::uint32_t> starts;
  // WritesFloppy does not depend on k, so `starts` receives either the start of every block or
  // none at all.
  for (std::uint32_t k = 0; k < count && WritesFloppy(type, *boot); ++k) starts.push_back(*BlockStartSector(base, k, stride));
  // Retire has to see all starts before the first body is written. The starts it returns are the
  // ones it failed on; the loop below counts those blocks as failed and does not call WriteBody
  // for them.
  const std::vector<std::uint32_t> unretired = batch.Retire(starts);
  for (std::uint32_t k = 0; k < count; ++k) {
    // The counter runs from 1 but the names from 0, so the first of ten blocks shows as "1 of 10
    // (FLPPY0)".
    if (terminal) std::cerr << "\rmaking block " << k + 1 << " of " << count << " (FLPPY" << k << ")  " << std::flush;
    const std::uint32_t start = *BlockStartSector(base, k, stride);
    const BlockWrite written =
        std::find(unretired.begin(), unretired.end(), start) == unretired.end()
            ? batch.WriteBody(k, start, type, DefaultBlockIdentifier(k), *boot)
            : BlockWrite::Failed;
    // A failed block does not end the loop; the remaining ones are still tried. Written is not
    // final either, as Finish can report the same block later.
    if (written != BlockWrite::Written) {
      failed.push_back(k);
      writeError = device.LastError().code;
    }
  }
  // Finish must run before the device is closed, because the boot sectors are still outstanding
  // until then. Its failures are appended behind those of the loop, so the numbers in `failed`
  // need not be in rising order.
  for (const std::uint32_t k : batch.Finish()) {
    failed.push_back(k);
    writeError = device.LastError().code;
  }
  if (terminal && count > 0) std::cerr << "\rflushing " << arguments.device << "...                    " << std::flush;
  // The result is kept and not returned at once: the message about failed blocks needs it to say
  // whether the others really reached the disk.
  const int closed = CloseAndReport(device, arguments.device);
  if (terminal && count > 0) std::cerr << "\r" << std::string(40, ' ') << "\r" << std::flush;
  if (!failed.empty()) {
    // Every block was tried: the message says which failed, and that the others were made,
    // which only a flush that succeeded can tell (a stick pulled out fails both ways).
    std::string which;
    // At most ten numbers are listed. With twelve failures the first ten appear, followed by the
    // dots, while the total in front still says 12.
    for (std::size_t i = 0; i < failed.size() && i < 10; ++i) which += (i == 0 ? "" : ", ") + std::to_string(failed[i]);
    if (failed.size() > 10) which += ", ...";
    PrintError(std::to_string(failed.size()) + " of " + std::to_string(count) + " blocks failed (block" +
               (failed.size() == 1 ? " " : "s ") + which + "): " + SystemErrorText(writeError) +
               (failed.size() == count        ? ""
                : closed == kExitSuccess       ? "; the others were made"
                                               : "; the others may not be on the disk, as its flush failed"));
    return kExitFailure;
  }
  // No block failed but the flush did. CloseAndReport has already printed why, so just the exit
  // code is passed on.
  if (closed != kExitSuccess) return closed;
  std::cout << "Made " << count << " " << FloppyTypeName(type) << " floppy block" << (count == 1 ? "" : "s")
            << (count > 0 ? " (FLPPY0 to FLPPY" + std::to_string(count - 1) + ")" : std::string()) << " on "
            << arguments.device << (thousand ? " in the 1000-floppy layout" : "") << ".\n";
  return kExitSuccess;
}

// The identifier and the boot files are checked before the disk is touched. The type is not known
// until the layout is settled, so the check that a bootable floppy fits comes later here than in
// RunMake.
int RunFormat(const FormatArguments& arguments) {
  const SystemFileFolderForJob systemFiles(arguments.systemFiles);
  std::optional<std::string> identifier;
  if (arguments.identifier) {
    identifier = IdentifierArgument(*arguments.identifier);
    if (!identifier) return kExitUsage;
  }
  const std::optional<BootChoice> boot = BootChoiceArgument(arguments.dos, arguments.systemFiles);
  if (!boot) return kExitFailure;
  BlockDevice disk;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;
  int exitCode = kExitSuccess;
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, true, arguments.block}, exitCode);
  if (!layout) return exitCode;
  const FloppyType type = layout->floppyType;
  const std::optional<std::uint32_t> start = BlockStart(arguments.device, disk, *layout, arguments.block, exitCode);
  if (!start) return exitCode;
  if (boot->bootable) {
    if (const auto failed = CheckBootableFloppyFits(*KnownFloppyType(type), *boot->dosVersion)) return *failed;
  }

  // The device is opened before the question because the old label is read through it and the
  // question names the identifier. Nothing is written to the block until consent is given.
  SectorDevice device = OpenSectorDevice(disk.path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  // Like the page, a reformatted block keeps its name unless another is given, when that
  // name is one an identifier could be.
  if (!identifier) {
    // The scan is limited to this one block. A label is taken over if the block is judged Labelled
    // and ReusableIdentifier accepts it; in the other cases the name comes from the block number,
    // FLPPY7 for block 7.
    const BlockListing one = JudgeFloppyBlocks(device, *start, 1, type);
    const bool labelled = !one.entries.empty() && one.entries.front().state == BlockState::Labelled;
    const std::optional<std::string> old = labelled ? ReusableIdentifier(one.entries.front().label) : std::nullopt;
    identifier = old.value_or(DefaultBlockIdentifier(arguments.block));
  }
  const Consent consent =
      Confirm("Format block " + std::to_string(arguments.block) + " of " + arguments.device + " as an empty " +
                  FloppyTypeName(type) + " floppy named " + EscapeDiskText(*identifier) + "? Its contents will be lost.",
              arguments.assumeYes);
  if (consent != Consent::Given) return ExitCodeFor(consent);

  const BlockWrite written = WriteFloppyBlock(device, *start, type, *identifier, *boot);
  // The code is saved before closing, since the flush may fail too and put its own error in its
  // place.
  const int writeError = device.LastError().code;
  const int closed = CloseAndReport(device, arguments.device);
  if (written != BlockWrite::Written) {
    PrintError("writing block " + std::to_string(arguments.block) + " failed: " + SystemErrorText(writeError));
    return kExitFailure;
  }
  if (closed != kExitSuccess) return closed;
  std::cout << "Formatted block " << arguments.block << " of " << arguments.device << " as " << FloppyTypeName(type)
            << " floppy " << EscapeDiskText(*identifier) << ".\n";
  return kExitSuccess;
}

// Rename asks no question, so the argument, range and floppy checks are what stands between a
// mistyped block number and a changed label.
int RunRename(const RenameArguments& arguments) {
  const std::optional<std::string> identifier = IdentifierArgument(arguments.name);
  if (!identifier) return kExitUsage;
  BlockDevice disk;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;
  int exitCode = kExitSuccess;
  // The label is written where the block's own boot sector puts it, and only into a
  // floppy of the type: the layout places the block, the type is the layout's.
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, true, arguments.block}, exitCode);
  if (!layout) return exitCode;
  const FloppyType type = layout->floppyType;
  const std::optional<std::uint32_t> start = BlockStart(arguments.device, disk, *layout, arguments.block, exitCode);
  if (!start) return exitCode;

  SectorDevice device = OpenSectorDevice(disk.path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  // The label lies where the block's own BPB puts the root directory; a boot sector that
  // is not the type's floppy, or a BPB that would send the write elsewhere, is refused.
  std::string stored;
  // RenameBlock hands back the name through `stored`, and the final message shows that one instead
  // of the argument.
  const IdentifierChange change = RenameBlock(device, *start, type, *identifier, ReadLocalClock(), &stored);
  const int writeError = device.LastError().code;
  // The device is closed before the switch, so the returns for each outcome need no close of their
  // own. The error code had to be taken first, for the messages below.
  const int closed = CloseAndReport(device, arguments.device);
  switch (change) {
    case IdentifierChange::Written:
      break;
    // Each refusal has its own message because the remedy differs: a wrong block or type, a boot
    // sector that does not match, or a floppy without a label that must be formatted again.
    case IdentifierChange::NotAFloppy:
      PrintError("block " + std::to_string(arguments.block) + " of " + arguments.device + " is not a " +
                 FloppyTypeName(type) + " floppy");
      return kExitFailure;
    case IdentifierChange::BpbDisagrees:
      PrintError("block " + std::to_string(arguments.block) + " of " + arguments.device +
                 ": its boot sector does not describe a " + FloppyTypeName(type) +
                 " floppy's root directory; nothing was written");
      return kExitFailure;
    case IdentifierChange::NoLabelEntry:
      PrintError("block " + std::to_string(arguments.block) +
                 " has no identifier (its root directory does not begin with a volume label); format it again");
      return kExitFailure;
    case IdentifierChange::ReadFailed:
      PrintError("reading the root directory of block " + std::to_string(arguments.block) +
                 " failed: " + SystemErrorText(writeError));
      return kExitFailure;
    case IdentifierChange::WriteFailed:
    case IdentifierChange::EmptyIdentifier:
      PrintError("writing the identifier of block " + std::to_string(arguments.block) +
                 " failed: " + SystemErrorText(writeError));
      return kExitFailure;
  }
  // A label reported as Written may still be lost in the flush, so the new name is announced after
  // a clean close.
  if (closed != kExitSuccess) return closed;
  std::cout << "Block " << arguments.block << " of " << arguments.device << " is now " << EscapeDiskText(stored)
            << ".\n";
  return kExitSuccess;
}

}  // namespace quorvex::cli::block_commands
