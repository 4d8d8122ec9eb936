// quorvex-cli blocks import and export: a floppy image file written into block K, and blocks
// read out into new files (one, or every valid block into a folder).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "blocks/block_transfer.h"
#include "cli/blocks_support.h"
#include "cli/cli_platform.h"
#include "disk/sector_device.h"
#include "disk/trace.h"

namespace quorvex::cli::block_commands {
namespace {

// Creates `path` as a new leaf of its folder (never replacing anything), writes `bytes`
// and makes them and the folder's entry durable.
bool WriteNewFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& why) {
  // The path is split because the host call takes the folder and the new name apart. `why` is set
  // on failure alone, so callers read it after a false answer.
  const HostStatus written = WriteNewHostFile(FolderOfPath(path), LeafOfPath(path), bytes);
  if (!written) why = HostFailureText(written.Failure());
  return written.IsOk();
}

}  // namespace

// The checks run from cheap to costly: the image file first, then the disk, its layout and the
// block's range, then the question. The device is opened for writing after consent, so each
// refusal up to there leaves the block untouched.
int RunImport(const ImportArguments& arguments) {
  std::error_code error;
  // The error_code overload does not throw; on failure the size it returns is meaningless, so
  // `error` is tested before `fileBytes` is used. The second call resets `error`, which lets the
  // message tell a system error from a path that exists but is no regular file.
  const std::uintmax_t fileBytes = std::filesystem::file_size(arguments.file, error);
  if (error || !std::filesystem::is_regular_file(arguments.file, error)) {
    PrintError("cannot read " + arguments.file + ": " + (error ? error.message() : "not a regular file"));
    return kExitFailure;
  }
  // The length alone decides the type; the contents are not looked at. From here on `fileBytes` is
  // one of three known sizes, which bounds the buffer allocated below.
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
  // The true marks a job that writes, for which an unclear layout is refused instead of guessed.
  const std::optional<FloppyBlockLayout> layout =
      JobLayout(arguments.device, disk, {arguments.layout, arguments.type, true, arguments.block}, exitCode);
  if (!layout) return exitCode;
  const FloppyType layoutType = layout->floppyType;
  // A 1.2M image has 2400 sectors and a 1.44M one 2880, so the first is refused on a disk of 1.44M
  // blocks even though it would fit into the slot.
  if (FloppySectorsOfType(layoutType) != FloppySectorsOfType(fileType)) {
    PrintError(arguments.device + " is laid out as " + FloppyTypeName(layoutType) + " blocks; " + arguments.file +
               " is a " + FloppyTypeName(fileType) + " image");
    return kExitFailure;
  }
  const std::optional<std::uint32_t> start = BlockStart(arguments.device, disk, *layout, arguments.block, exitCode);
  if (!start) return exitCode;

  std::vector<std::uint8_t> image(fileBytes);
  std::ifstream input(arguments.file, std::ios::binary);
  // The read must deliver the full length measured above. If the file has become shorter since,
  // the stream fails and the import ends before the question is asked.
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
  // The result of the close is dropped here because the failed write is the error worth telling.
  if (const BlockTransfer written = ImportBlockImage(device, *start, image); !written.Succeeded()) {
    static_cast<void>(CloseSectorDevice(device));
    PrintError("writing block " + std::to_string(arguments.block) + " failed at sector " +
               std::to_string(written.failedSector) + ": " + SystemErrorText(written.systemError));
    return kExitFailure;
  }
  // The success message waits for the close: sectors accepted by the device count as written once
  // the flush has succeeded.
  if (const int closed = CloseAndReport(device, arguments.device); closed != kExitSuccess) return closed;
  std::cout << "Wrote " << arguments.file << " (" << FloppyTypeName(fileType) << ") into block " << arguments.block
            << " of " << arguments.device << ".\n";
  return kExitSuccess;
}

// The export is planned first as pairs of block and file, checked as a whole, and then carried out
// one pair at a time over a single read-only handle.
int RunExport(const ExportArguments& arguments) {
  // Equal values mean a wrong call both ways: false and false when neither option was given, true
  // and true when both were.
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
    // BlockStart is called for its range check and its message; the start itself is worked out
    // again in the copying loop.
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
      // Two states are left out and the rest go through, so a floppy without a label is exported
      // as well.
      if (entry.state != BlockState::Unformatted && entry.state != BlockState::NotAccessed) {
        exports.emplace_back(entry.block, target / ExportFileName(entry));
      }
    }
    // This comes before the folder is created, so a disk without floppies leaves no empty folder
    // behind.
    if (exports.empty()) {
      PrintError(arguments.device + " holds no " + FloppyTypeName(type) + " floppy blocks");
      return kExitFailure;
    }
    std::error_code error;
    std::filesystem::create_directories(target, error);
    // create_directories also answers false when the folder is already there, so its return value
    // cannot serve as the test; what counts is that a folder exists at the path afterwards.
    if (error || !std::filesystem::is_directory(target, error)) {
      PrintError("cannot use " + arguments.target + " as the folder for the images");
      return kExitFailure;
    }
  }
  // All targets are checked before the first one is written, so a name already taken by the last
  // block stops the export with no file made. A file that appears after this check is still not
  // replaced, as WriteNewFile creates new names only.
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
  // One buffer serves all blocks in turn, so even a full 1000-floppy disk needs the memory of a
  // single image.
  std::vector<std::uint8_t> bytes;
  for (const auto& [block, path] : exports) {
    // The optional can be dereferenced because a single block has passed BlockStart and the others
    // come from a scan limited to LayoutBlocks.
    const std::uint32_t start = *LayoutBlockStart(*layout, BlockExtentOf(disk.extent), block);
    if (const BlockTransfer read = ExportBlockImage(device, start, floppySectors, bytes); !read.Succeeded()) {
      static_cast<void>(CloseSectorDevice(device));
      PrintError("reading block " + std::to_string(block) + " failed: " + SystemErrorText(read.systemError));
      return kExitFailure;
    }
    std::string why;
    // A failure ends the export at this block. Files finished earlier stay in place, and the lines
    // already printed tell which ones they are.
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

}  // namespace quorvex::cli::block_commands
