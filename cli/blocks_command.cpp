// quorvex-cli blocks: floppy blocks on images and block devices, addressed directly (block
// k at the layout's base + k slots: the first partition's start and the type's stride, or
// sector 0 and 3200 sectors in the 1000-floppy layout), without a block filter.
#include <algorithm>
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blocks/block_base.h"
#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "blocks/block_transfer.h"
#include "cli/cli_platform.h"
#include "cli/commands.h"
#include "app/texts.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"

namespace quorvex::cli {
namespace {

// The disk as the block layout sees it.
struct BlockDevice {
  std::string path;
  std::uint32_t baseSector = 0;
  std::uint64_t partitionLength = 0;
  DiskExtent extent;
};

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

// Identifiers as the page's field allows them: 1 to 8 printable characters, in capitals,
// not starting with a blank.
std::optional<std::string> IdentifierArgument(const std::string& text) {
  const std::string shown = "identifier '" + EscapeDiskText(text) + "': ";
  IdentifierFault fault = IdentifierFault::None;
  std::optional<std::string> identifier = NormalizedIdentifier(text, fault);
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
  if (dos.empty()) return BootChoice{};
  const DosVersion version = dos == "6.22" ? DosVersion::Dos622 : DosVersion::Dos71;
  if (CheckSystemFiles(version, systemFiles)) return std::nullopt;
  return BootChoice{true, version};
}

int CloseAndReport(SectorDevice& device, const std::string& deviceText) {
  if (CloseSectorDevice(device) != SectorResult::Ok) {
    PrintError("flushing " + deviceText + " failed: " + SystemErrorText(device.LastError().code));
    return kExitFailure;
  }
  return kExitSuccess;
}

// Creates `path` as a new leaf of its folder (never replacing anything), writes `bytes`
// and makes them and the folder's entry durable.
bool WriteNewFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& why) {
  const HostStatus written = WriteNewHostFile(FolderOfPath(path), LeafOfPath(path), bytes);
  if (!written) why = HostFailureText(written.Failure());
  return written.IsOk();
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

// ---------------------------------------------------------------------------------------

struct MakeArguments {
  std::string device;
  std::string layout;
  std::string type;
  std::uint32_t count = 0;
  std::string size;
  std::string dos;
  std::string systemFiles = "SysFile";
  bool assumeYes = false;
};

int RunMake(const MakeArguments& arguments) {
  // Refused before an image is created or a question asked: a make of no blocks is a slip.
  if (arguments.count == 0) {
    PrintError("make: --count must be at least 1");
    return kExitUsage;
  }
  const SystemFileFolderForJob systemFiles(arguments.systemFiles);
  std::optional<std::uint64_t> size;
  if (const auto failed = ParseSizeArgument(arguments.size, size)) return *failed;
  const bool thousand = arguments.layout == "1000";
  if (!thousand && arguments.type.empty()) {
    PrintError("make: --type is required (the 1000-floppy layout, --layout 1000, is 1.44M only)");
    return kExitUsage;
  }
  if (thousand && !arguments.type.empty() && FloppyTypeNamed(arguments.type) != FloppyType::Size1440K) {
    PrintError("the 1000-floppy layout holds 1.44M floppies only, not " + arguments.type + " ones");
    return kExitUsage;
  }
  const FloppyBlockLayout layout =
      thousand ? kThousandBlockLayout : HundredBlockLayout(FloppyTypeNamed(arguments.type));
  const FloppyType type = layout.floppyType;
  const std::optional<BootChoice> boot = BootChoiceArgument(arguments.dos, arguments.systemFiles);
  if (!boot) return kExitFailure;
  if (boot->bootable) {
    if (const auto failed = CheckBootableFloppyFits(*KnownFloppyType(type), *boot->dosVersion)) return *failed;
  }
  bool created = false;
  if (const auto failed = PrepareImage(arguments.device, size, created)) return *failed;
  BlockDevice disk;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;

  const std::uint32_t stride = layout.slotSectors;
  const BlockDiskExtent extent = BlockExtentOf(disk.extent);
  const std::uint32_t base = LayoutBase(layout, extent);
  const std::uint32_t count = LayoutBlockCount(layout, extent, arguments.count);
  if (count == 0 && arguments.count > 0) {
    PrintError(arguments.device + " has no room for a " + FloppyTypeName(type) + " block (" + std::to_string(stride) +
               " sectors)");
    return kExitFailure;
  }
  if (count < arguments.count) {
    const std::string why = BlocksThatFit(LayoutRoom(layout, extent), stride) > count
                                ? "a disk holds at most " + std::to_string(layout.maxBlocks) + " blocks"
                                : arguments.device + " has room for " + std::to_string(count);
    std::cerr << "quorvex-cli: " << why << "; making " << count << " of the " << arguments.count << " asked for\n";
  }
  if (!created && count > 0) {
    const std::uint64_t bytes = std::uint64_t{count} * stride * kSectorSize;
    // Floppies already there, of either layout, are named with how many go.
    std::string overwritten;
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
  const bool terminal = IsTerminal(STDERR_FILENO);
  std::vector<std::uint32_t> failed;
  int writeError = 0;
  // Each floppy is laid out in memory and put down in one write per run, the boot sectors
  // last behind one flush: with a thousand of them the disk, not the calls, sets the pace.
  BlockBatch batch(device);
  std::vector<std::uint32_t> starts;
  for (std::uint32_t k = 0; k < count && WritesFloppy(type, *boot); ++k) starts.push_back(*BlockStartSector(base, k, stride));
  const std::vector<std::uint32_t> unretired = batch.Retire(starts);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (terminal) std::cerr << "\rmaking block " << k + 1 << " of " << count << " (FLPPY" << k << ")  " << std::flush;
    const std::uint32_t start = *BlockStartSector(base, k, stride);
    const BlockWrite written =
        std::find(unretired.begin(), unretired.end(), start) == unretired.end()
            ? batch.WriteBody(k, start, type, DefaultBlockIdentifier(k), *boot)
            : BlockWrite::Failed;
    if (written != BlockWrite::Written) {
      failed.push_back(k);
      writeError = device.LastError().code;
    }
  }
  for (const std::uint32_t k : batch.Finish()) {
    failed.push_back(k);
    writeError = device.LastError().code;
  }
  if (terminal && count > 0) std::cerr << "\rflushing " << arguments.device << "...                    " << std::flush;
  const int closed = CloseAndReport(device, arguments.device);
  if (terminal && count > 0) std::cerr << "\r" << std::string(40, ' ') << "\r" << std::flush;
  if (!failed.empty()) {
    // Every block was tried: the message says which failed, and that the others were made,
    // which only a flush that succeeded can tell (a stick pulled out fails both ways).
    std::string which;
    for (std::size_t i = 0; i < failed.size() && i < 10; ++i) which += (i == 0 ? "" : ", ") + std::to_string(failed[i]);
    if (failed.size() > 10) which += ", ...";
    PrintError(std::to_string(failed.size()) + " of " + std::to_string(count) + " blocks failed (block" +
               (failed.size() == 1 ? " " : "s ") + which + "): " + SystemErrorText(writeError) +
               (failed.size() == count        ? ""
                : closed == kExitSuccess       ? "; the others were made"
                                               : "; the others may not be on the disk, as its flush failed"));
    return kExitFailure;
  }
  if (closed != kExitSuccess) return closed;
  std::cout << "Made " << count << " " << FloppyTypeName(type) << " floppy block" << (count == 1 ? "" : "s")
            << (count > 0 ? " (FLPPY0 to FLPPY" + std::to_string(count - 1) + ")" : std::string()) << " on "
            << arguments.device << (thousand ? " in the 1000-floppy layout" : "") << ".\n";
  return kExitSuccess;
}

struct ListArguments {
  std::string device;
  std::string layout;
  std::string type;
};

int RunList(const ListArguments& arguments) {
  BlockDevice disk;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;
  int exitCode = kExitSuccess;
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, false, std::nullopt}, exitCode);
  if (!layout) return exitCode;
  const FloppyType type = layout->floppyType;
  const BlockListing listing = JudgeLayoutBlocks(disk.path, *layout, LayoutBase(*layout, BlockExtentOf(disk.extent)),
                                                 LayoutBlocks(disk, *layout));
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

struct FormatArguments {
  std::string device;
  std::string layout;
  std::string type;
  std::uint32_t block = 0;
  std::optional<std::string> identifier;
  std::string dos;
  std::string systemFiles = "SysFile";
  bool assumeYes = false;
};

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

  SectorDevice device = OpenSectorDevice(disk.path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  // Like the page, a reformatted block keeps its name unless another is given, when that
  // name is one an identifier could be.
  if (!identifier) {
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

struct RenameArguments {
  std::string device;
  std::string layout;
  std::string type;
  std::uint32_t block = 0;
  std::string name;
};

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
  const IdentifierChange change = RenameBlock(device, *start, type, *identifier, ReadLocalClock(), &stored);
  const int writeError = device.LastError().code;
  const int closed = CloseAndReport(device, arguments.device);
  switch (change) {
    case IdentifierChange::Written:
      break;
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
  if (closed != kExitSuccess) return closed;
  std::cout << "Block " << arguments.block << " of " << arguments.device << " is now " << EscapeDiskText(stored)
            << ".\n";
  return kExitSuccess;
}

struct ImportArguments {
  std::string device;
  std::uint32_t block = 0;
  std::string file;
  std::string layout;
  std::string type;
  bool assumeYes = false;
};

int RunImport(const ImportArguments& arguments) {
  std::error_code error;
  const std::uintmax_t fileBytes = std::filesystem::file_size(arguments.file, error);
  if (error || !std::filesystem::is_regular_file(arguments.file, error)) {
    PrintError("cannot read " + arguments.file + ": " + (error ? error.message() : "not a regular file"));
    return kExitFailure;
  }
  const FloppyType fileType = FloppyTypeOfImageSize(fileBytes);
  if (fileType == kNoFloppyType) {
    PrintError(arguments.file + " holds " + std::to_string(fileBytes) +
               " bytes; a floppy image holds exactly 737280 (720K), 1228800 (1.2M) or 1474560 (1.44M)");
    return kExitFailure;
  }
  BlockDevice disk;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;
  // The blocks of a disk are all of one type: their positions depend on it.
  int exitCode = kExitSuccess;
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, true, arguments.block}, exitCode);
  if (!layout) return exitCode;
  const FloppyType layoutType = layout->floppyType;
  if (FloppySectorsOfType(layoutType) != FloppySectorsOfType(fileType)) {
    PrintError(arguments.device + " is laid out as " + FloppyTypeName(layoutType) + " blocks; " + arguments.file +
               " is a " + FloppyTypeName(fileType) + " image");
    return kExitFailure;
  }
  const std::optional<std::uint32_t> start = BlockStart(arguments.device, disk, *layout, arguments.block, exitCode);
  if (!start) return exitCode;

  std::vector<std::uint8_t> image(fileBytes);
  std::ifstream input(arguments.file, std::ios::binary);
  if (!input.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
    PrintError("cannot read " + arguments.file);
    return kExitFailure;
  }
  const Consent consent = Confirm("Write " + arguments.file + " into block " + std::to_string(arguments.block) +
                                      " of " + arguments.device + "? Its contents will be lost.",
                                  arguments.assumeYes);
  if (consent != Consent::Given) return ExitCodeFor(consent);

  SectorDevice device = OpenSectorDevice(disk.path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  if (const BlockTransfer written = ImportBlockImage(device, *start, image); !written.Succeeded()) {
    static_cast<void>(CloseSectorDevice(device));
    PrintError("writing block " + std::to_string(arguments.block) + " failed at sector " +
               std::to_string(written.failedSector) + ": " + SystemErrorText(written.systemError));
    return kExitFailure;
  }
  if (const int closed = CloseAndReport(device, arguments.device); closed != kExitSuccess) return closed;
  std::cout << "Wrote " << arguments.file << " (" << FloppyTypeName(fileType) << ") into block " << arguments.block
            << " of " << arguments.device << ".\n";
  return kExitSuccess;
}

struct ExportArguments {
  std::string device;
  std::string target;
  std::optional<std::uint32_t> block;
  bool all = false;
  std::string layout;
  std::string type;
};

int RunExport(const ExportArguments& arguments) {
  if (arguments.all == arguments.block.has_value()) {
    PrintError("export: give either --block K FILE or --all DIR");
    return kExitUsage;
  }
  BlockDevice disk;
  if (const auto failed = ProbeBlockDevice(arguments.device, disk)) return *failed;
  int exitCode = kExitSuccess;
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, false, arguments.block}, exitCode);
  if (!layout) return exitCode;
  const FloppyType type = layout->floppyType;
  const std::uint32_t floppySectors = FloppySectorsOfType(type);

  // Which blocks go to which files, all decided before anything is written.
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> exports;
  const std::filesystem::path target(arguments.target);
  if (arguments.block) {
    if (!BlockStart(arguments.device, disk, *layout, *arguments.block, exitCode)) return exitCode;
    exports.emplace_back(*arguments.block, target);
  } else {
    const BlockListing listing = JudgeLayoutBlocks(disk.path, *layout, LayoutBase(*layout, BlockExtentOf(disk.extent)),
                                                   LayoutBlocks(disk, *layout));
    if (!listing.opened) {
      PrintError(OpenFailureText(arguments.device, listing.openError));
      return kExitFailure;
    }
    for (const BlockEntry& entry : listing.entries) {
      if (entry.state != BlockState::Unformatted && entry.state != BlockState::NotAccessed) {
        exports.emplace_back(entry.block, target / ExportFileName(entry));
      }
    }
    if (exports.empty()) {
      PrintError(arguments.device + " holds no " + FloppyTypeName(type) + " floppy blocks");
      return kExitFailure;
    }
    std::error_code error;
    std::filesystem::create_directories(target, error);
    if (error || !std::filesystem::is_directory(target, error)) {
      PrintError("cannot use " + arguments.target + " as the folder for the images");
      return kExitFailure;
    }
  }
  for (const auto& [block, path] : exports) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
      PrintError(path.string() + " exists; not replacing it");
      return kExitFailure;
    }
  }

  SectorDevice device = OpenSectorDevice(disk.path, OpenMode::ReadOnly);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  std::vector<std::uint8_t> bytes;
  for (const auto& [block, path] : exports) {
    const std::uint32_t start = *LayoutBlockStart(*layout, BlockExtentOf(disk.extent), block);
    if (const BlockTransfer read = ExportBlockImage(device, start, floppySectors, bytes); !read.Succeeded()) {
      static_cast<void>(CloseSectorDevice(device));
      PrintError("reading block " + std::to_string(block) + " failed: " + SystemErrorText(read.systemError));
      return kExitFailure;
    }
    std::string why;
    if (!WriteNewFile(path, bytes, why)) {
      static_cast<void>(CloseSectorDevice(device));
      PrintError("writing " + path.string() + " failed: " + why);
      return kExitFailure;
    }
    std::cout << "block " << block << " -> " << path.string() << "\n";
  }
  static_cast<void>(CloseSectorDevice(device));  // only read
  return kExitSuccess;
}

void AddTypeOption(CLI::App* command, std::string& type, bool required) {
  CLI::Option* option =
      command->add_option("--type", type, "Floppy type of the blocks")->check(CLI::IsMember({"720K", "1.2M", "1.44M"}));
  if (required) option->required();
}

void AddLayoutOption(CLI::App* command, std::string& layout) {
  command->add_option("--layout", layout, kLayoutOptionHelp)->check(CLI::IsMember({"100", "1000"}));
}

void AddBootOptions(CLI::App* command, std::string& dos, std::string& systemFiles) {
  command->add_option("--dos", dos, "Make DOS-bootable floppies with this DOS version's system files")
      ->check(CLI::IsMember({"6.22", "7.1"}));
  command
      ->add_option("--sysfiles", systemFiles,
                   "Folder holding OS6A..OS6C (6.22) or OS7A..OS7C (7.1): IO.SYS, MSDOS.SYS, COMMAND.COM")
      ->capture_default_str();
}

}  // namespace

void AddBlocksCommands(CLI::App& app, Job& job) {
  CLI::App* blocks = app.add_subcommand(
      "blocks",
      "Floppy blocks: up to 100 floppies side by side from the first partition's start, or up to 1000 "
      "in the emulator drive's own layout");
  blocks->require_subcommand(1);
  blocks->footer(
      "Block k begins k strides after the first partition's start: 2048 sectors for 720K, 3072 for 1.2M and "
      "1.44M. In the 1000-floppy layout (--layout 1000) block k is a 1.44M floppy at sector k x 3200. Jobs on "
      "existing blocks take the layout the disk fits and refuse to write when none or more than one does; of "
      "several, a reader takes the one with the most floppies and says so.");

  auto make = std::make_shared<MakeArguments>();
  CLI::App* makeCommand = blocks->add_subcommand("make", "Write COUNT empty floppies FLPPY0, FLPPY1, ... from block 0");
  makeCommand->add_option("DEVICE", make->device, "Disk image or block device")->required();
  AddLayoutOption(makeCommand, make->layout);
  AddTypeOption(makeCommand, make->type, false);
  makeCommand
      ->add_option("--count", make->count, "Blocks wanted; cut to those that fit, and to 100 (1000 with --layout 1000)")
      ->required();
  makeCommand->add_option("--size", make->size, "Create a missing image of SIZE bytes (K, M, G suffixes)");
  AddBootOptions(makeCommand, make->dos, make->systemFiles);
  makeCommand->add_flag("--yes,-y", make->assumeYes, "Do not ask for confirmation");
  makeCommand->callback([&job, make] { job = [make] { return RunMake(*make); }; });

  auto list = std::make_shared<ListArguments>();
  CLI::App* listCommand = blocks->add_subcommand("list", "List the blocks from block 0 as the block scan judges them");
  listCommand->add_option("DEVICE", list->device, "Disk image or block device")->required();
  AddLayoutOption(listCommand, list->layout);
  AddTypeOption(listCommand, list->type, false);
  listCommand->callback([&job, list] { job = [list] { return RunList(*list); }; });

  auto format = std::make_shared<FormatArguments>();
  CLI::App* formatCommand = blocks->add_subcommand("format", "Write one empty floppy into block K");
  formatCommand->add_option("DEVICE", format->device, "Disk image or block device")->required();
  AddLayoutOption(formatCommand, format->layout);
  AddTypeOption(formatCommand, format->type, false);
  formatCommand->add_option("--block", format->block, "Block number, from 0")->required();
  formatCommand->add_option("--id", format->identifier,
                            "Identifier, up to 8 characters (default: the block's own, else FLPPYk)");
  AddBootOptions(formatCommand, format->dos, format->systemFiles);
  formatCommand->add_flag("--yes,-y", format->assumeYes, "Do not ask for confirmation");
  formatCommand->callback([&job, format] { job = [format] { return RunFormat(*format); }; });

  auto rename = std::make_shared<RenameArguments>();
  CLI::App* renameCommand = blocks->add_subcommand("rename", "Give block K a new identifier");
  renameCommand->add_option("DEVICE", rename->device, "Disk image or block device")->required();
  AddLayoutOption(renameCommand, rename->layout);
  AddTypeOption(renameCommand, rename->type, false);
  renameCommand->add_option("--block", rename->block, "Block number, from 0")->required();
  renameCommand->add_option("NAME", rename->name, "New identifier, up to 8 characters")->required();
  renameCommand->callback([&job, rename] { job = [rename] { return RunRename(*rename); }; });

  auto import = std::make_shared<ImportArguments>();
  CLI::App* importCommand =
      blocks->add_subcommand("import", "Write a 720K, 1.2M or 1.44M floppy image file into block K");
  importCommand->add_option("DEVICE", import->device, "Disk image or block device")->required();
  importCommand->add_option("--block", import->block, "Block number, from 0")->required();
  importCommand->add_option("FILE", import->file, "Floppy image file")->required();
  AddLayoutOption(importCommand, import->layout);
  AddTypeOption(importCommand, import->type, false);
  importCommand->add_flag("--yes,-y", import->assumeYes, "Do not ask for confirmation");
  importCommand->callback([&job, import] { job = [import] { return RunImport(*import); }; });

  auto exported = std::make_shared<ExportArguments>();
  CLI::App* exportCommand = blocks->add_subcommand(
      "export", "Read block K into FILE (--block K FILE), or every valid block into DIR/NNN-IDENT.img (--all DIR)");
  exportCommand->add_option("DEVICE", exported->device, "Disk image or block device")->required();
  exportCommand->add_option("TARGET", exported->target, "FILE with --block, DIR with --all")->required();
  CLI::Option* blockOption = exportCommand->add_option("--block", exported->block, "Block number, from 0");
  CLI::Option* allOption = exportCommand->add_flag("--all", exported->all, "Every valid block");
  blockOption->excludes(allOption);
  AddLayoutOption(exportCommand, exported->layout);
  AddTypeOption(exportCommand, exported->type, false);
  exportCommand->callback([&job, exported] { job = [exported] { return RunExport(*exported); }; });
}

}  // namespace quorvex::cli
