// quorvex-cli format: one FAT16 (or, when small, FAT12) volume over a whole disk.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_platform.h"
#include "cli/commands.h"
#include "disk/boot_sector.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "fat16/fat16_formatter.h"
#include "fat16/fat16_layout.h"
#include "fat16/format_texts.h"

namespace quorvex::cli {
namespace {

// Formats a disk or image as one FAT volume, from option parsing to the final message. RunFormat
// turns the arguments into UsbFormatOptions, adds what depends on the probed disk, such as the
// cluster size, and works out the layout on a copy of the disk record. The boot sector built for
// that trial also supplies the summary shown in the prompt and after success. Only with consent,
// or for a newly created image, is the device opened and handed to FormatUsbDisk, which reports
// through TerminalPage and ProgressBar. Those two share the error stream, so a message first ends
// any bar being drawn.
struct FormatArguments {
  std::string device;
  std::string size;
  std::uint32_t fats = 2;
  std::string cluster;  // bytes; empty: the recommended size
  std::string label;
  std::uint32_t root = 256;
  std::string fill;  // hexadecimal; empty: no fill
  std::string volumeSize;  // empty: the whole disk
  std::string dos;   // "6.22", "7.1" or empty: not bootable
  std::string boot = "fdd";
  // Copied into the options even without --dos, so a plain format also carries this value.
  std::uint32_t mbr = 32;
  std::string systemFiles = "SysFile";
  bool assumeYes = false;
};

// The page's texts carry line breaks for a message box; one line suits a terminal.
std::string OneLine(std::string_view text) {
  std::string line(text);
  // Each search resumes at the erased position, where the following text has moved, so two breaks
  // in a row both go. Nothing is put in their place: "a\r\nb" becomes "ab", so any blank between
  // words must be in the text itself.
  for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) line.erase(at, 2);
  return line;
}

// The page as a terminal shows it: what the format would show goes to stderr, each text
// once (the format puts a failure both in the status line and in a box).
class TerminalPage : public UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view text) override { Say(text); }
  void ShowMessageBox(std::string_view text, std::string_view, MessageIcon, MessageButtons) override { Say(text); }
  // A terminal has no drive list to refresh, and RunFormat learns the outcome from the succeeded
  // flag rather than from FormatFinished.
  void RefreshDriveList() override {}
  void FormatFinished() override {}
  // Lets RunFormat add a general failure message only when the format has given no reason itself.
  bool Said() const { return !last_.empty(); }
  // Ends a progress bar before a message.
  void SetEraser(std::function<void()> erase) { erase_ = std::move(erase); }

 private:
  // Compares with the last text only, so A, A, B, A prints A, B, A. Since last_ starts empty, an
  // empty text at the start prints nothing and does not count as said. The bar is ended only when
  // a line will really follow.
  void Say(std::string_view text) {
    const std::string line = OneLine(text);
    if (line == last_) return;
    if (erase_) erase_();
    last_ = line;
    PrintError(line);
  }
  std::string last_;
  std::function<void()> erase_;
};

// A bar on stderr while the data area is filled; redrawn only when the percentage moves.
class ProgressBar {
 public:
  void Update(std::uint32_t done, std::uint32_t total) {
    // A total of 0 counts as complete and avoids a division by zero. The product needs 64 bits, as
    // done * 100 passes 32 bits from 42949673 on. The division rounds down, so 999 of 1000 shows
    // 99%.
    const int percent = total == 0 ? 100 : static_cast<int>(std::uint64_t{done} * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    // Rounds down as well: 50% gives 20 of the 40 marks, while 2% gives none and 3% the first.
    const int filled = percent * kWidth / 100;
    std::cerr << "\rfilling the data area [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << percent << "%" << std::flush;
  }
  // -1 means that no bar is on the current line. Resetting to it makes a second call print
  // nothing, and lets a later Update draw a fresh bar.
  void Finish() {
    if (shown_ >= 0) std::cerr << "\n";
    shown_ = -1;
  }

 private:
  int shown_ = -1;
};

// Translates only what needs no disk; the cluster size index and the volume size are set by
// RunFormat after the probe. An empty result means that the message has already been printed.
std::optional<UsbFormatOptions> OptionsFrom(const FormatArguments& arguments) {
  UsbFormatOptions options;
  options.fatCount = arguments.fats;
  options.rootEntries = arguments.root;
  options.label = arguments.label;
  if (!arguments.fill.empty()) {
    // The prefix is dropped for parsing only: "0xE5" leaves "E5", and the error message still
    // quotes what was typed. The view points into arguments.fill, so nothing is copied.
    const std::string_view digits = arguments.fill.starts_with("0x") || arguments.fill.starts_with("0X")
                                        ? std::string_view(arguments.fill).substr(2)
                                        : std::string_view(arguments.fill);
    // One byte is at most two digits; "1E5" is a typing slip, not 0xE5.
    const std::optional<std::uint8_t> fillByte = digits.size() <= 2 ? ParseFillByte(digits) : std::nullopt;
    if (!fillByte) {
      PrintError("--fill: '" + arguments.fill + "' is not a hexadecimal byte (E5 means 0xE5)");
      return std::nullopt;
    }
    // A separate flag, because 0x00 is a valid fill byte and could not also mean no fill.
    options.fillDataArea = true;
    options.fillByte = *fillByte;
  }
  if (!arguments.dos.empty()) {
    options.dosBootable = true;
    options.dosVersion = arguments.dos == "7.1" ? DosVersion::Dos71 : DosVersion::Dos622;
    // Set only together with --dos; a plain format keeps the default boot mode of the options.
    options.bootMode = arguments.boot == "hdd" ? BootMode::Hdd : arguments.boot == "zip" ? BootMode::Zip : BootMode::Fdd;
  }
  options.mbrSize = arguments.mbr;
  return options;
}

// Takes its figures from the built boot sector instead of the arguments, so the user confirms the
// layout as worked out. The disk record adds only the FAT type, which must already have been
// planned.
std::string Summary(const FormatDiskRecord& disk, const UsbFormatOptions& options, const BootSectorImage& image) {
  const VolumeRegions regions = RegionsOf(image);
  // Dereferenced without a test, so the caller must pass an image from a successful
  // BuildBootSector; RunFormat returns on a refused layout first.
  const BiosParameterBlock bpb = *ParseBootSector(image);
  const std::uint32_t sectorsPerCluster = bpb.sectorsPerCluster;
  const std::uint32_t clusters = bpb.ClusterCount();
  std::string text = std::string(disk.plannedFatType == Fat12 ? "FAT12" : "FAT16") + ", " + std::to_string(clusters) +
                     " clusters of " + std::to_string(sectorsPerCluster * kSectorSize) + " bytes, " +
                     std::to_string(regions.fatCount) + " FAT" + (regions.fatCount == 1 ? "" : "s") + " of " +
                     std::to_string(regions.fatSectors) + " sectors, " + std::to_string(regions.rootEntries) +
                     " root entries";
  if (!options.label.empty()) text += ", label '" + options.label + "'";
  if (options.fillDataArea) {
    // "0xE5" and its terminator take 5 of the 8 bytes.
    char fill[8];
    std::snprintf(fill, sizeof fill, "0x%02X", options.fillByte);
    text += ", data area filled with " + std::string(fill);
  }
  if (options.dosBootable) {
    text += std::string(", DOS ") + (options.dosVersion == DosVersion::Dos71 ? "7.1" : "6.22") + " bootable";
    if (WritesMasterBootRecord(options)) {
      text += " as a hard disk (master boot record, partition at sector " + std::to_string(PartitionStartFor(options)) + ")";
    } else {
      text += " as a floppy";
    }
  }
  return text;
}

int RunFormat(const FormatArguments& arguments) {
  // Kept by name to the end of the job, as both the system file checks and the format itself run
  // within its lifetime.
  const SystemFileFolderForJob systemFiles(arguments.systemFiles);
  std::optional<std::uint64_t> size;
  if (const auto failed = ParseSizeArgument(arguments.size, size)) return *failed;
  // Stays empty when --cluster is not given; the recommended size is then chosen once the disk is
  // known.
  std::optional<std::uint32_t> clusterIndex;
  if (!arguments.cluster.empty()) {
    const std::optional<std::uint64_t> bytes = ParseSize(arguments.cluster);
    // The limit is tested before narrowing: 4294967808 would otherwise be cut to 512 and pass as a
    // valid cluster size.
    if (bytes && *bytes <= 65536) clusterIndex = ClusterSizeIndexForBytes(static_cast<std::uint32_t>(*bytes));
    if (!clusterIndex) {
      PrintError("--cluster: '" + arguments.cluster + "' is not one of 512, 1024, 2048, ..., 65536 bytes");
      return kExitUsage;
    }
  }
  if (arguments.label.size() > kMaxVolumeLabelLength) {
    PrintError("--label: at most 11 characters");
    return kExitUsage;
  }
  if (arguments.root > kMaxRootEntries) {
    PrintError(OneLine(TextIn(TextId::RootEntriesRefused, kEnglish)));
    return kExitUsage;
  }
  // Zero passes the upper limit above, so it needs a test and a text of its own.
  if (arguments.root == 0) {
    PrintError("--root: " + OneLine(TextIn(TextId::RootEntriesZero, kEnglish)));
    return kExitUsage;
  }
  std::optional<std::uint64_t> volumeBytes;
  if (!arguments.volumeSize.empty()) {
    volumeBytes = ParseSize(arguments.volumeSize);
    if (!volumeBytes) {
      PrintError("--volume-size: '" + arguments.volumeSize + "' is not a whole number of 512-byte sectors");
      return kExitUsage;
    }
  }
  std::optional<UsbFormatOptions> options = OptionsFrom(arguments);
  if (!options) return kExitUsage;

  // A missing system file is refused here, before anything is written; whether the files
  // fit is known once the layout is.
  if (options->dosBootable) {
    if (const auto failed = CheckSystemFiles(options->dosVersion, arguments.systemFiles)) return *failed;
  }

  // PrepareImage reports here whether it made the image; a new one skips the question further
  // down.
  bool created = false;
  if (const auto failed = PrepareImage(arguments.device, size, created)) return *failed;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;
  const std::string path = AsPath(arguments.device);
  const DiskCapacity capacity = ProbeDiskCapacity(path);
  FormatDiskRecord disk;
  disk.sectorCount = capacity.sectorCount;
  if (capacity.sectorCount == 0) {
    PrintError(OpenFailureText(arguments.device, capacity.error));
    return kExitFailure;
  }
  if (capacity.bytesPerSector != kSectorSize) {
    PrintError(arguments.device + " has " + std::to_string(capacity.bytesPerSector) +
               "-byte sectors; only 512-byte sectors are supported");
    return kExitFailure;
  }
  // value_or evaluates its argument even when --cluster was given, so the recommended size must
  // have an index in either case. The recommendation looks at the whole disk, not at
  // --volume-size.
  options->clusterSizeIndex = clusterIndex.value_or(
      *ClusterSizeIndexForBytes(RecommendClusterSize(disk.sectorCount, options->rootEntries, options->fatCount)));
  // The index is the power of two of the sectors per cluster: index 3 means 8 sectors, or 4096
  // bytes, and 65536 bytes is index 7. A disk with fewer sectors than one cluster is refused.
  if ((std::uint32_t{1} << options->clusterSizeIndex) > disk.sectorCount) {
    PrintError(OneLine(TextIn(TextId::ClusterTooLarge, kEnglish)));
    return kExitFailure;
  }

  // A disk larger than FAT16 holds at any cluster size takes a volume of the size given,
  // at its start; without one, say what the largest is and how to ask for it.
  const std::uint32_t volumeStart = PartitionStartFor(*options);
  const std::uint32_t largest = LargestFat16VolumeSectors(*options);
  const std::string clusterBytes = std::to_string(kSectorSize << options->clusterSizeIndex);
  if (volumeBytes) {
    const std::uint64_t sectors = *volumeBytes / kSectorSize;
    // The sum is in 64 bits and cannot wrap for a huge request. With a start of 32, a disk of
    // 100000 sectors takes a volume of up to 99968.
    if (sectors + volumeStart > disk.sectorCount) {
      PrintError("--volume-size: " + arguments.device + " holds " +
                 HumanSize(std::uint64_t{disk.sectorCount} * kSectorSize) + ", less than a volume of " +
                 HumanSize(*volumeBytes) + (volumeStart != 0 ? " behind the master boot record" : ""));
      return kExitFailure;
    }
    if (sectors > largest) {
      PrintError("--volume-size: FAT16 holds at most " + std::to_string(std::uint64_t{largest} * kSectorSize) +
                 " bytes (" + HumanSize(std::uint64_t{largest} * kSectorSize) + ") with " + clusterBytes +
                 "-byte clusters");
      return kExitFailure;
    }
    // Fits in 32 bits because it is no more than largest, which is 32 bits wide itself.
    options->volumeSectors = static_cast<std::uint32_t>(sectors);
  } else if (disk.sectorCount > volumeStart &&
             TooLargeForFat16(disk.sectorCount - volumeStart, options->fatCount, options->rootEntries)) {
    // The first test of the condition protects the unsigned subtraction: 20 sectors less a start
    // of 32 would wrap to 4294967284 and look too large. Such a disk goes on to the layout check
    // instead.
    PrintError(arguments.device + " (" + HumanSize(std::uint64_t{disk.sectorCount} * kSectorSize) +
               ") is larger than FAT16 holds at any cluster size; --volume-size " +
               std::to_string(std::uint64_t{largest} * kSectorSize) + " makes the largest volume it holds with " +
               clusterBytes + "-byte clusters at the start of the disk and leaves the rest unused");
    return kExitFailure;
  }

  // The layout is worked out before asking, so that a refused one touches nothing (the
  // format itself would write the master boot record of a hard-disk mode first).
  FormatDiskRecord plan = disk;
  // Works on the copy, so that FormatUsbDisk later receives the record as probed. The summary
  // reads the planned FAT type from this copy.
  ApplyDiskGeometry(plan, *options);
  BootSectorImage image{};
  const LayoutVerdict verdict =
      BuildBootSector(PartitionStartFor(*options), DosVersionValue(*options), *options, plan, image);
  if (verdict.result == LayoutResult::TooSmall) {
    PrintError(OneLine(TextIn(TextId::TooSmallNotice, kEnglish)));
    return kExitFailure;
  }
  if (verdict.result == LayoutResult::TooManyClusters) {
    PrintError(OneLine(TextIn(TextId::OverLimitNotice, kEnglish)));
    // The notice says what is wrong; this second line draws on the verdict for a suggestion.
    PrintError(SuggestionText(verdict, kEnglish));
    return kExitFailure;
  }
  if (options->dosBootable) {
    // Needs the finished boot sector, because the room for the files depends on the layout. The
    // earlier check could run without one.
    const SystemFileReport check = CheckDosSystemFiles(options->dosVersion, image);
    if (!check.Ok()) {
      PrintError(SystemFileFaultText(check, kEnglish));
      return kExitFailure;
    }
  }
  const std::string summary = Summary(plan, *options, image);

  if (!created) {
    // A volumeSectors of 0 stands for the whole disk, so the question names either the disk or
    // just the part the volume takes.
    const std::string what =
        options->volumeSectors == 0
            ? "the whole of " + arguments.device + " (" + HumanSize(std::uint64_t{disk.sectorCount} * kSectorSize) + ")"
            : "the first " + HumanSize(std::uint64_t{options->volumeSectors} * kSectorSize) + " of " +
                  arguments.device + " (" + HumanSize(std::uint64_t{disk.sectorCount} * kSectorSize) +
                  "; the rest is left unused)";
    const Consent consent =
        Confirm("Format " + what + " as " + summary + "? Everything on it will be lost.", arguments.assumeYes);
    if (consent != Consent::Given) return ExitCodeFor(consent);
  }

  // Opened after the last refusal and the consent, so a declined format never gets this far.
  SectorDevice device = OpenSectorDevice(path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  TerminalPage page;
  ProgressBar bar;
  // The lambda refers to bar, a local of this function like page, so both are there for the whole
  // format call.
  page.SetEraser([&bar] { bar.Finish(); });
  UsbFormatContext context;
  // Without a terminal no callback is set, so a log file gets no redrawn bars, and Finish prints
  // nothing because none was drawn.
  if (IsTerminal(STDERR_FILENO)) {
    context.fillProgress = [&bar](std::uint32_t done, std::uint32_t total) { bar.Update(done, total); };
  }
  bool succeeded = false;
  // Ownership of the device passes to the format, so it is not closed here. The outcome comes back
  // through succeeded, which starts as false.
  FormatUsbDisk(disk, *options, std::move(device), page, succeeded, context);
  // Ends a bar still on the line before anything else is printed; if a message has already ended
  // it, this does nothing.
  bar.Finish();
  if (!succeeded) {
    // The format has said why when it knew; otherwise the system's last word.
    if (!page.Said()) PrintError("formatting " + arguments.device + " failed: " + SystemErrorText(LastSystemError()));
    return kExitFailure;
  }
  std::cout << "Formatted " << arguments.device << ": " << summary << ".\n";
  return kExitSuccess;
}

}  // namespace

void AddFormatCommands(CLI::App& app, Job& job) {
  auto format = std::make_shared<FormatArguments>();
  CLI::App* command = app.add_subcommand("format", "Format the whole of DEVICE as one FAT16 (or small FAT12) volume");
  command->add_option("DEVICE", format->device, "Disk image or block device")->required();
  command->add_option("--size", format->size, "Create a missing image of SIZE bytes (K, M, G suffixes)");
  command->add_option("--fats", format->fats, "Number of FATs")->check(CLI::IsMember({1, 2}))->capture_default_str();
  command->add_option("--cluster", format->cluster, "Cluster size in bytes, 512 to 65536 (default: recommended for the disk)");
  command->add_option("--label", format->label, "Volume label, at most 11 characters (root directory only)");
  // No range check here: RunFormat tests the value, so that a refusal can use the texts shared
  // with the page.
  command->add_option("--root", format->root, "Root-directory entries, at most 512")->capture_default_str();
  command->add_option("--fill", format->fill, "Fill the data area with this hexadecimal byte (E5 means 0xE5)");
  command->add_option("--volume-size", format->volumeSize,
                      "Make the volume SIZE bytes at the start of the disk and leave the rest unused "
                      "(K, M, G suffixes; for disks larger than FAT16 holds)");
  // Kept so that --boot and --mbr can require it: giving either without --dos is a usage error,
  // while their defaults alone do not trigger that.
  CLI::Option* dos = command->add_option("--dos", format->dos, "Make it DOS-bootable with this DOS version's system files")
                         ->check(CLI::IsMember({"6.22", "7.1"}));
  command->add_option("--boot", format->boot, "Boot as a floppy (fdd) or a hard disk with a master boot record (hdd, zip)")
      ->check(CLI::IsMember({"fdd", "hdd", "zip"}))
      ->needs(dos)
      ->capture_default_str();
  command->add_option("--mbr", format->mbr, "Sectors per track, and the partition start in hdd and zip boot")
      ->check(CLI::IsMember({32, 63}))
      ->needs(dos)
      ->capture_default_str();
  command->add_option("--sysfiles", format->systemFiles,
                      "Folder holding OS6A..OS6C (6.22) or OS7A..OS7C (7.1): IO.SYS, MSDOS.SYS, COMMAND.COM")
      ->capture_default_str();
  command->add_flag("--yes,-y", format->assumeYes, "Do not ask for confirmation");
  // Parsing only stores the job. The shared pointer is captured by value, so the arguments are
  // still there when main() runs it; job is captured by reference and must outlive the parsing.
  command->callback([&job, format] { job = [format] { return RunFormat(*format); }; });
}

}  // namespace quorvex::cli
