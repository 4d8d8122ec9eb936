/*
 * Carries a command from its parsed arguments to the point where its job may touch a disk, and
 * tidies up after it. A DEVICE argument becomes a path, a missing image is created, the target is
 * readied for writing, its extent is probed and a block layout is settled. A step that cannot go
 * on prints its reason and returns an exit code, otherwise it answers kCarryOn. Two pieces of
 * state here outlive a call: the host pointer set by UseHost, and the list of disks that
 * PrepareForWriting fills and RestartWrittenDisks empties.
 */
#include "cli/cli_support.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "app/texts.h"
#include "blocks/block_scan.h"
#include "cli/cli_platform.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "platform/image/image_backend.h"

namespace quorvex::cli {
namespace {
// Borrowed, not owned: whoever calls UseHost keeps the host alive for as long as it is set here.
PlatformHost* host = nullptr;

// The block devices this run's jobs were let write, for RestartWrittenDisks.
std::vector<std::string>& WrittenDisks() {
  static std::vector<std::string> disks;
  return disks;
}
}  // namespace

void UseHost(PlatformHost* given) { host = given; }

// Dereferences without a check, so it may be called only while a host is set.
PlatformHost& Host() { return *host; }

HostStatus WriteNewHostFile(const std::filesystem::path& folder, std::string_view leaf,
                            std::span<const std::uint8_t> bytes) {
  // The opened folder is owned by this local result, so it stays open throughout the write and is
  // released on return.
  HostResult<std::unique_ptr<HostFolder>> opened = Host().HostFiles().OpenFolder(folder);
  if (!opened) return opened.Failure();
  return WriteHostFile(*opened.Value(), leaf, HostCreate::New, bytes);
}

std::string HostFailureText(const HostFailure& failure) {
  if (failure.NameRefused()) return std::string(TextIn(HostNameFaultTextId(failure.name), kEnglish));
  return SystemErrorText(failure.systemError);
}

// "a.img" gives ".", "/tmp/a.img" gives "/tmp". An empty parent would otherwise reach the folder
// opener as an empty path.
std::filesystem::path FolderOfPath(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string LeafOfPath(const std::filesystem::path& path) {
  // u8string gives UTF-8 on both systems, where string() on Windows would use the native narrow
  // encoding. The bytes are then copied unchanged from char8_t to char.
  const std::u8string leaf = path.filename().u8string();
  return std::string(leaf.begin(), leaf.end());
}

std::filesystem::path LeafPath(const std::filesystem::path& folder, std::string_view leaf) {
  // Building a u8string first makes the path constructor read the bytes as UTF-8, the reverse of
  // LeafOfPath.
  return folder / std::u8string(leaf.begin(), leaf.end());
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  // stoull alone would skip leading blanks and accept a sign, turning "-1" into a huge value, so
  // the first character has to be a digit.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    // `used` ends up just past the digits: "1440K" gives 1440 and 4, leaving "K" as the suffix. A
    // number too large for the type throws and is refused.
    value = std::stoull(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  std::string suffix = text.substr(used);
  // "64MiB" shrinks to the suffix "M". "64MB" has a two-letter suffix, is left alone and is
  // refused below.
  if (suffix.size() == 3 && (suffix[1] == 'i' || suffix[1] == 'I') && (suffix[2] == 'B' || suffix[2] == 'b')) {
    suffix.resize(1);
  }
  std::uint64_t unit = 1;
  if (suffix == "K" || suffix == "k") {
    unit = 1024;
  } else if (suffix == "M" || suffix == "m") {
    unit = 1024 * 1024;
  } else if (suffix == "G" || suffix == "g") {
    unit = 1024 * 1024 * 1024;
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  // Dividing the limit of 2^52 bytes by the unit keeps the multiplication below from overflowing:
  // with "G" the largest value accepted is 2^22.
  if (value == 0 || value > (std::uint64_t{1} << 52) / unit) return std::nullopt;
  const std::uint64_t bytes = value * unit;
  // "1440K" is 1474560 bytes, or 2880 sectors of 512, and passes; "1000" leaves a remainder and is
  // refused.
  if (bytes % kSectorSize != 0) return std::nullopt;
  return bytes;
}

CommandStep ParseSizeArgument(const std::string& text, std::optional<std::uint64_t>& size) {
  if (text.empty()) return kCarryOn;
  size = ParseSize(text);
  if (size) return kCarryOn;
  PrintError("--size: '" + text + "' is not a whole number of 512-byte sectors");
  return kExitUsage;
}

// The path is made absolute here, so a later change of the working directory does not move the
// folder.
SystemFileFolderForJob::SystemFileFolderForJob(const std::string& folder)
    : scoped_(std::filesystem::absolute(folder)) {}

CommandStep CheckSystemFiles(DosVersion dosVersion, const std::string& folder) {
  for (int index = 0; index < 3; ++index) {
    const auto source = SystemFileSourcePath(dosVersion, index);
    std::error_code error;
    // status() follows links, so a link to a regular file counts as regular. Without a source path
    // the type is not_found, which leads to the message about a missing file below.
    const std::filesystem::file_type type =
        source ? std::filesystem::status(*source, error).type() : std::filesystem::file_type::not_found;
    // A pipe, a folder or a device there is refused in the core's words before an image
    // is made for the job; what cannot be looked at is the core check's to name.
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular && !error) {
      SystemFileReport report;
      report.fault = SystemFileFault::NotRegularFile;
      report.path = source->string();
      PrintError(SystemFileFaultText(report, kEnglish));
      return kExitFailure;
    }
    if (source && std::filesystem::exists(*source, error)) continue;
    if (!source || !std::filesystem::is_regular_file(*source, error)) {
      PrintError("system file " + (source ? source->string() : folder) +
                 " is missing (IO.SYS, MSDOS.SYS and COMMAND.COM go in --sysfiles as OS6A..OS6C or OS7A..OS7C)");
      return kExitFailure;
    }
  }
  return kCarryOn;
}

CommandStep CheckBootableFloppyFits(FloppyType format, DosVersion dosVersion) {
  const SystemFileReport report = CheckDosSystemFilesFor(format, dosVersion);
  if (report.Ok()) return kCarryOn;
  PrintError(SystemFileFaultText(report, kEnglish));
  return kExitFailure;
}

void PrintError(const std::string& message) { std::cerr << "quorvex-cli: " << message << "\n"; }

std::string HostPathText(const std::string& path) {
  // On Linux a backslash is an ordinary character of a name, so there it stays inside the piece
  // that is escaped.
  constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';
  std::string text;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is flushed too: "a/b" adds "a" and "/" at
  // index 1, then "b" at index 3, where no separator follows.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && !(kBackslashSeparates && path[i] == '\\')) continue;
    text += EscapeDiskText(std::string_view(path).substr(start, i - start));
    if (i < path.size()) text += path[i];
    start = i + 1;
  }
  return text;
}

// Takes the argument as typed or a path that AsPath already made: AsPath leaves a path holding a
// separator as it is, so converting twice does no harm.
std::string OpenFailureText(const std::string& device, int code) {
  // The disk opened but cannot be used: its size says why, not the open.
  if (const char* refused = DescribeDiskFailure(code)) return HostPathText(device) + ": " + refused;
  // Only a block device (or a disk's name that names none, /dev/sdz) is a raw disk; any
  // other path (also one that cannot be looked at) names an image.
  const bool disk = KindOfPath(AsPath(device)) == PathKind::Disk;
  const char* described = DescribeOpenFailure(code, disk ? OpenedKind::Disk : OpenedKind::Image);
  // A code that DescribeOpenFailure has no words for comes back as null and gets the host's own
  // text.
  return "cannot open " + HostPathText(device) + ": " + (described ? described : HostErrorText(code));
}

std::string AsPath(const std::string& device) { return PlatformPath(device); }

// The unit is chosen before rounding: 1474560 bytes print as "1.41 MiB", while 1048575 bytes, one
// short of a MiB, print as "1024.00 KiB".
std::string HumanSize(std::uint64_t bytes) {
  char text[64];
  if (bytes >= 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  } else if (bytes >= 1024ull * 1024) {
    std::snprintf(text, sizeof text, "%.2f MiB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2f KiB", bytes / 1024.0);
  }
  return text;
}

Consent Confirm(const std::string& question, bool assumeYes) {
  // Comes before the terminal check, so that --yes works in scripts and pipes.
  if (assumeYes) return Consent::Given;
  if (!IsTerminal(STDIN_FILENO)) {
    PrintError("refusing to write without --yes: standard input is not a terminal");
    return Consent::NoTerminal;
  }
  // The question goes to stderr, which keeps it out of redirected standard output.
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as a no. So does any answer but the three below, "YES" and " y" included.
  if (!std::getline(std::cin, answer)) return Consent::Declined;
  return answer == "y" || answer == "Y" || answer == "yes" ? Consent::Given : Consent::Declined;
}

// A missing terminal is a usage error, since --yes would have avoided it; a declined question ends
// with the general failure code.
int ExitCodeFor(Consent consent) {
  switch (consent) {
    case Consent::Given:
      return kExitSuccess;
    case Consent::NoTerminal:
      return kExitUsage;
    case Consent::Declined:
      break;
  }
  return kExitFailure;
}

CommandStep PrepareImage(const std::string& device, const std::optional<std::uint64_t>& size,
                                bool& created) {
  // Cleared first, so that every early return reports that no image was made; it turns true only
  // once the creation has succeeded.
  created = false;
  const std::string path = AsPath(device);
  const int looked = LookAtPath(path);
  // Something usable is already there: `size` is ignored and the existing file or disk keeps its
  // length.
  if (looked == 0) return kCarryOn;
  if (looked == EISDIR) {
    PrintError(device + " is a directory, not a disk or image");
    return kExitFailure;
  }
  // Only a missing file becomes an image: never a pipe or a device that is there, nor a
  // disk's name that names no disk (an image made in /dev would pass for one).
  if (looked != ENOENT || KindOfPath(path) == PathKind::Disk) {
    PrintError(OpenFailureText(device, looked));
    return kExitFailure;
  }
  if (!size) {
    PrintError(device + " does not exist (give --size to create an image)");
    return kExitFailure;
  }
  if (const int code = CreateSparseImage(path, *size); code != 0) {
    PrintError("cannot create " + device + ": " + SystemErrorText(code));
    return kExitFailure;
  }
  created = true;
  return kCarryOn;
}

CommandStep PrepareForWriting(const std::string& path) {
  const PathKind kind = KindOfPath(path);
  // An image is checked as a disk is: a block view over it may be mounted or held.
  if (kind == PathKind::Other) return kCarryOn;
  // The job has the image to itself from here to the end of the process: no other job
  // gets in between its look at the disk and its writes.
  if (kind == PathKind::Image) {
    // Taken before the filters prepare the image, so the hold already covers that step. A failed
    // hold ends the command with nothing prepared.
    if (const int code = HoldImageForJob(path); code != 0) {
      PrintError(OpenFailureText(path, code));
      return kExitFailure;
    }
  }
  const SystemStatus prepared = Host().Filters().PrepareDiskForWriting(path);
  if (prepared) {
    // Recorded only once the disk is ready, so RestartWrittenDisks never touches one that was
    // refused here.
    if (kind == PathKind::Disk) WrittenDisks().push_back(path);
    return kCarryOn;
  }
  PrintError(OpenFailureText(path, prepared.Code()));
  return kExitFailure;
}

// Needs the host still set, as it restarts the volumes through it. Emptying the list makes a
// second call do nothing.
void RestartWrittenDisks() {
  for (const std::string& path : WrittenDisks()) Host().Filters().RestartVolume(path);
  WrittenDisks().clear();
}

CommandStep ProbeDiskExtent(const std::string& deviceText, const std::string& path, DiskExtent& extent) {
  const DiskCapacity capacity = ProbeDiskCapacity(path);
  // A sector count of zero marks the failure, and `error` then holds the reason for the message.
  if (capacity.sectorCount == 0) {
    PrintError(OpenFailureText(deviceText, capacity.error));
    return kExitFailure;
  }
  // Filled in before the two checks below, so after a refusal `extent` may hold values that must
  // not be used.
  extent.sectorCount = capacity.sectorCount;
  extent.partitionStart = capacity.firstPartitionStart;
  extent.partitionLength = capacity.firstPartitionLength;
  if (capacity.bytesPerSector != kSectorSize) {
    PrintError(HostPathText(deviceText) + " has " + std::to_string(capacity.bytesPerSector) +
               "-byte sectors; only 512-byte sectors are supported");
    return kExitFailure;
  }
  // BlockExtentOf narrows the start to 32 bits; refusing larger ones here is what keeps that cast
  // lossless.
  if (extent.partitionStart > 0xFFFFFFFFu) {
    PrintError(HostPathText(deviceText) + ": its first partition starts past sector 0xFFFFFFFF");
    return kExitFailure;
  }
  return kCarryOn;
}

// An unknown name and a missing one look the same to the caller: both give kNoFloppyType.
FloppyType FloppyTypeNamed(const std::string& name) {
  const std::optional<FloppyType> format = FloppyTypeOfName(name);
  return format ? *format : kNoFloppyType;
}

// `type` must be one that KnownFloppyType knows, because its result is dereferenced unchecked;
// kNoFloppyType is for callers to rule out first.
std::string FloppyTypeName(FloppyType type) { return std::string(GeometryOf(*KnownFloppyType(type)).name); }

// Expects an extent that ProbeDiskExtent accepted, whose partition start fits 32 bits.
BlockDiskExtent BlockExtentOf(const DiskExtent& extent) {
  return {static_cast<std::uint32_t>(extent.partitionStart), extent.partitionLength, extent.sectorCount};
}

namespace {

std::string LaidOutText(const FloppyBlockLayout& layout) {
  if (layout.kind == LayoutKind::Thousand) return "the 1000-floppy layout of 1.44M blocks";
  return FloppyTypeName(layout.floppyType) + " blocks";
}

// The options that read the disk as `layout` rather than as `read`.
std::string LayoutOptions(const FloppyBlockLayout& layout, const FloppyBlockLayout& read) {
  if (layout.kind == LayoutKind::Thousand) return "--layout 1000";
  // When both layouts are 100-floppy ones, --layout 100 alone would not tell them apart, so the
  // type is named too. Against a 1000-floppy reading, --layout 100 is enough.
  if (read.kind == LayoutKind::Hundred) return "--layout 100 --type " + FloppyTypeName(layout.floppyType);
  return "--layout 100";
}

}  // namespace

std::string LayoutStatementText(const std::string& deviceText, const FloppyBlockLayout& read,
                                const std::vector<FloppyBlockLayout>& alsoFit) {
  std::string text = deviceText + ": reading the " + LayoutDescription(read);
  for (const FloppyBlockLayout& other : alsoFit) {
    text += "; the " + LayoutDescription(other) + " also fits (" + LayoutOptions(other, read) + ")";
  }
  return text;
}

// Detects what fits, narrows it by --layout, lets ChooseBlockLayout pick, then checks the pick
// against --type. What remains is split: a reader may still get the layout it named, a writer is
// always refused. `layout` is set only when the answer is kCarryOn.
CommandStep ResolveBlockLayout(const std::string& deviceText, const std::string& path, const DiskExtent& diskExtent,
                               const LayoutRequest& request, FloppyBlockLayout& layout) {
  const FloppyType requestedType = request.type.empty() ? kNoFloppyType : FloppyTypeNamed(request.type);
  std::optional<LayoutKind> requestedKind;
  if (request.layout == "100") requestedKind = LayoutKind::Hundred;
  if (request.layout == "1000") requestedKind = LayoutKind::Thousand;
  // The options contradict each other whatever the disk holds, so this is settled as a usage error
  // before the disk is read.
  if (requestedKind == LayoutKind::Thousand && requestedType != kNoFloppyType &&
      requestedType != kThousandBlockLayout.floppyType) {
    PrintError("the 1000-floppy layout holds 1.44M floppies only, not " + request.type + " ones");
    return kExitUsage;
  }
  const BlockDiskExtent extent = BlockExtentOf(diskExtent);
  const LayoutDetection found = DetectBlockLayouts(path, extent);
  // `found` keeps every fit while `detection` holds those --layout allows. Both are needed later,
  // to tell a disk with another layout from one with none.
  const LayoutDetection detection = requestedKind ? FitsOfKind(found, *requestedKind) : found;
  const LayoutChoice choice = ChooseBlockLayout(detection, extent, request.block, request.writes);
  // The candidates a refusal names: those that fit, else those the request allows.
  std::string candidates = CandidateLayoutsText(detection);
  if (detection.fits.empty() && requestedKind == LayoutKind::Thousand) candidates = "the 1000-floppy layout";
  if (detection.fits.empty() && requestedKind == LayoutKind::Hundred) {
    candidates = "the 100-floppy layout of any type";
  }
  // With no --type any chosen layout will do. With --type 720K on a disk chosen as 1.44M, this
  // fails and the cases below decide.
  if (choice.layout && (requestedType == kNoFloppyType || requestedType == choice.layout->floppyType)) {
    layout = *choice.layout;
    // A reader says which of several layouts it read, so that the others can be asked for.
    if (!request.writes && !choice.alsoFit.empty()) {
      std::cerr << "quorvex-cli: " << LayoutStatementText(deviceText, layout, choice.alsoFit) << "\n";
    }
    return kCarryOn;
  }
  // Only a --type that disagrees with the chosen layout brings a writer here, so `request.type` is
  // not empty in the message.
  if (choice.layout && request.writes) {
    PrintError(deviceText + " is laid out as " + LaidOutText(*choice.layout) + ", not " + request.type +
               " ones; nothing was written");
    return kExitFailure;
  }
  const std::string block = std::to_string(request.block.value_or(0));
  if (!request.writes) {
    // Where the fits tie and place the block apart, reading one could show the wrong
    // floppy; a type none of them has still reads the 100-floppy layout of that type.
    const bool typeOfAFit = std::any_of(detection.fits.begin(), detection.fits.end(), [&](const FloppyBlockLayout& fit) {
      return fit.floppyType == requestedType;
    });
    // Naming a type that one of the tied fits has does not settle the tie, so the reader is still
    // refused.
    if (choice.refused && (requestedType == kNoFloppyType || typeOfAFit)) {
      PrintError(deviceText + " fits " + candidates + ", which place block " + block +
                 " differently; give --layout to read it as one");
      return kExitFailure;
    }
    // A reader looks where it is told: the 1000-floppy layout, or the 100 one of the type.
    if (requestedKind == LayoutKind::Thousand) {
      layout = kThousandBlockLayout;
      return kCarryOn;
    }
    if (requestedType != kNoFloppyType) {
      layout = HundredBlockLayout(requestedType);
      return kCarryOn;
    }
    // Only a reader that named neither a type nor --layout 1000 gets this far. The message depends
    // on whether the disk fits some layout that --layout ruled out, or none at all.
    if (!found.fits.empty()) {
      PrintError(deviceText + " holds " + CandidateLayoutsText(found) + ", not " + candidates +
                 "; give --type to look at it as one");
    } else {
      PrintError(deviceText + ": neither block 0 nor block 1 is a floppy of " + candidates +
                 ", so the block layout is unknown; give --type or --layout");
    }
    return kExitFailure;
  }
  // A writer for which no layout was chosen ends here, in one of three ways: the disk fits only
  // layouts that --layout excludes, it fits none, or several fit and the block's place is in
  // doubt.
  if (detection.fits.empty() && !found.fits.empty()) {
    PrintError(deviceText + " holds " + CandidateLayoutsText(found) + ", not " + candidates + "; nothing was written");
  } else if (detection.fits.empty()) {
    PrintError(deviceText + ": neither block 0 nor block 1 is a floppy of " + candidates +
               ", so the block layout is unknown; nothing was written (make the blocks first with 'blocks make')");
  } else {
    PrintError(deviceText + " fits " + candidates + ", which place block " + block +
               " differently; nothing was written (give --layout)");
  }
  return kExitFailure;
}

}  // namespace quorvex::cli
