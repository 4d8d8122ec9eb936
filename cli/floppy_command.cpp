// quorvex-cli floppy and info.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "app/texts.h"
#include "cli/commands.h"
#include "disk/digest.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"
#include "cli/cli_platform.h"

namespace quorvex::cli {
namespace {

// Registers two subcommands: one writes a single floppy at the start of an image or disk, the
// other prints what can be read about a device. Parsing only fills shared argument objects and
// stores a closure in job; main() runs that closure later, once a host is in place. The writing
// job checks arguments and system files, then prepares the image, probes its capacity and asks for
// consent, and opens the device only after all of that. Each refusal returns early with an exit
// code, and success is printed only after the device has closed without error.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// CLI11 keeps references to these fields and writes them during parsing, so the object has to
// outlive the function that registers the options.
struct FloppyArguments {
  std::string device;
  std::string type = "1.44M";
  std::string size;
  std::string dos;  // "6.22", "7.1" or empty for a plain floppy
  std::string systemFiles = "SysFile";
  bool assumeYes = false;
};

int RunFloppy(const FloppyArguments& arguments) {
  // Named so that it lives to the end of the function and spans both the checks and the write; an
  // unnamed temporary would be gone after this statement.
  const SystemFileFolderForJob systemFiles(arguments.systemFiles);
  std::optional<std::uint64_t> size;
  // A filled result is the exit code to return and an empty one means carry on; the checks below
  // follow the same convention.
  if (const auto failed = ParseSizeArgument(arguments.size, size)) return *failed;
  // The dereference relies on the IsMember check of --type. A name added to that list must also be
  // known to FloppyTypeOfName.
  const FloppyType format = *FloppyTypeOfName(arguments.type);
  const FloppyGeometry& geometry = GeometryOf(format);
  const std::string path = AsPath(arguments.device);
  // The copy itself never fails a floppy; a missing system file is refused here instead,
  // before anything is written.
  const DosVersion dosVersion = arguments.dos == "6.22" ? DosVersion::Dos622 : DosVersion::Dos71;
  // Without --dos, dosVersion holds Dos71 but is not used, because the bootable write further down
  // sits behind the same test.
  if (!arguments.dos.empty()) {
    if (const auto failed = CheckSystemFiles(dosVersion, arguments.systemFiles)) return *failed;
    if (const auto failed = CheckBootableFloppyFits(format, dosVersion)) return *failed;
  }
  bool created = false;
  if (const auto failed = PrepareImage(arguments.device, size, created)) return *failed;
  if (const auto refused = PrepareForWriting(AsPath(arguments.device))) return *refused;

  // This has to follow PrepareImage, since a missing image may only just have been created. A
  // sector count of 0 stands for a failed probe, with the reason in error.
  const DiskCapacity capacity = ProbeDiskCapacity(path);
  if (capacity.sectorCount == 0) {
    PrintError(OpenFailureText(arguments.device, capacity.error));
    return kExitFailure;
  }
  if (capacity.bytesPerSector != kSectorSize) {
    PrintError(arguments.device + " has " + std::to_string(capacity.bytesPerSector) +
               "-byte sectors; only 512-byte sectors are supported");
    return kExitFailure;
  }
  // Widened before multiplying: 8388608 sectors of 512 bytes are exactly 2^32 bytes, which would
  // wrap to 0 in 32 bits. A standard 1.44M floppy has 2880 sectors, so 1474560 bytes.
  const std::uint64_t floppyBytes = std::uint64_t{geometry.totalSectors} * kSectorSize;
  const std::uint64_t deviceBytes = std::uint64_t{capacity.sectorCount} * kSectorSize;
  if (deviceBytes < floppyBytes) {
    PrintError(arguments.device + " holds " + std::to_string(deviceBytes) + " bytes, less than a " +
               std::string(geometry.name) + " floppy (" + std::to_string(floppyBytes) + " bytes)");
    return kExitFailure;
  }
  // A new image holds nothing to lose.
  if (!created) {
    const Consent consent = Confirm("Write an empty " + std::string(geometry.name) +
                                        " floppy at the start of " + arguments.device + "? Its first " +
                                        HumanSize(floppyBytes) + " will be overwritten.",
                                    arguments.assumeYes);
    if (consent != Consent::Given) return ExitCodeFor(consent);
  }

  SectorDevice device = OpenSectorDevice(path);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  // One floppy is asked for, so 1 is the only result taken as success.
  int written = 0;
  // Only the bootable branch hands this to its writer; after a plain write it still has its
  // initial state.
  SystemFileReport copied;
  if (arguments.dos.empty()) {
    written = WriteFloppy(device, 0, format, "");
  } else {
    written = WriteBootableFloppy(device, 0, {.format = format, .dosVersion = dosVersion}, ReadLocalClock, &copied);
  }
  // Saved before closing, because closing can record an error of its own, which the flush message
  // below reads from the same place.
  const int writeError = device.LastError().code;
  const SectorResult closed = CloseSectorDevice(device);
  // A failed write is reported ahead of a failed close. The text goes from the most specific cause
  // to the least: a system file fault, then damaged built-in data, then the plain system error.
  if (written != 1) {
    PrintError("writing the floppy to " + arguments.device + " failed: " +
               (!copied.Ok()                           ? SystemFileFaultText(copied, kEnglish)
                : writeError == kErrorBuiltInDataDamaged ? FormatText(TextId::BuiltInDataDamaged, "boot program")
                                                         : SystemErrorText(writeError)));
    return kExitFailure;
  }
  // Data may still be flushed while closing, so a complete write can fail here and must not be
  // reported as done.
  if (closed != SectorResult::Ok) {
    PrintError("flushing " + arguments.device + " failed: " + SystemErrorText(device.LastError().code));
    return kExitFailure;
  }
  if (arguments.dos.empty()) {
    std::cout << "Wrote an empty " << geometry.name << " floppy to " << arguments.device << ".\n";
  } else {
    std::cout << "Wrote a DOS " << arguments.dos << " bootable " << geometry.name << " floppy to "
              << arguments.device << " (system files from " << arguments.systemFiles << ").\n";
  }
  return kExitSuccess;
}

// Only reads: the disk is opened read-only, so an image this user may not write can be
// looked at, beside other readers of it.
int RunInfo(const std::string& deviceText) {
  const std::string path = AsPath(deviceText);
  SectorDevice device = OpenSectorDevice(path, OpenMode::ReadOnly);
  if (!device) {
    PrintError(OpenFailureText(deviceText, device.LastError().code));
    return kExitFailure;
  }
  StorageDescriptor descriptor;
  const bool described = QueryStorageDescriptor(device, descriptor);
  // Nothing was written, so the result of closing is of no interest. The probes below take the
  // path, not this device.
  static_cast<void>(CloseSectorDevice(device));

  // A failed probe does not end the command: the capacity is printed as unknown, the remaining
  // lines follow and the exit status is still success.
  const DiskCapacity capacity = ProbeDiskCapacity(path);
  const int capacityError = capacity.error;
  // The file system of the first partition (sector 0 itself on a disk without a table).
  const FatType fatType = ProbeFatTypeAt(path, capacity.firstPartitionStart);
  // Indexed directly by fatType, so the order must match the values of FatType, and a new value
  // there needs a name here.
  static constexpr const char* kFatNames[] = {"none", "FAT12", "FAT16", "FAT32"};

  std::cout << "device:          " << HostPathText(deviceText) << "\n";
  if (described) {
    // The strings come from the device itself: outer blanks are cut first, so "ABC     " becomes
    // "ABC", and the rest is escaped before it reaches the terminal.
    std::cout << "bus:             " << (descriptor.busType == kBusTypeUsb ? "USB" : "other") << " ("
              << EscapeDiskText(Trimmed(descriptor.vendorId)) << " " << EscapeDiskText(Trimmed(descriptor.productId))
              << ")\n";
  }
  if (capacity.sectorCount == 0) {
    // May be null when there is no description for the code; the parenthesis is then left out.
    const char* why = DescribeDiskFailure(capacityError);
    std::cout << "capacity:        unknown" << (why ? std::string(" (") + why + ")" : std::string()) << "\n";
  } else {
    std::cout << "capacity:        " << capacity.sectorCount << " sectors of " << capacity.bytesPerSector
              << " bytes (" << HumanSize(std::uint64_t{capacity.sectorCount} * capacity.bytesPerSector)
              << ")\n";
  }
  std::cout << "first partition: start " << capacity.firstPartitionStart << ", length "
            << capacity.firstPartitionLength << " sectors ("
            << HumanSize(capacity.firstPartitionLength * kSectorSize) << ")\n";
  std::cout << "file system:     " << kFatNames[fatType] << "\n";
  return kExitSuccess;
}

}  // namespace

void AddFloppyCommands(CLI::App& app, Job& job) {
  auto floppy = std::make_shared<FloppyArguments>();
  CLI::App* floppyCommand = app.add_subcommand("floppy", "Write one empty floppy at the start of DEVICE");
  floppyCommand->add_option("DEVICE", floppy->device, "Disk image or block device")->required();
  floppyCommand->add_option("--type", floppy->type, "Floppy format")
      ->check(CLI::IsMember({"720K", "1.2M", "1.44M"}))
      ->capture_default_str();
  floppyCommand->add_option("--size", floppy->size, "Create a missing image of SIZE bytes (K, M, G suffixes)");
  floppyCommand->add_option("--dos", floppy->dos, "Make it DOS-bootable with this DOS version's system files")
      ->check(CLI::IsMember({"6.22", "7.1"}));
  floppyCommand->add_option("--sysfiles", floppy->systemFiles,
                            "Folder holding OS6A..OS6C (6.22) or OS7A..OS7C (7.1): IO.SYS, MSDOS.SYS, COMMAND.COM")
      ->capture_default_str();
  floppyCommand->add_flag("--yes,-y", floppy->assumeYes, "Do not ask for confirmation");
  // The outer lambda runs during parsing and only sets job; the inner one does the work later. Its
  // copy of the shared pointer keeps the arguments alive after this function has returned.
  floppyCommand->callback([&job, floppy] { job = [floppy] { return RunFloppy(*floppy); }; });

  auto infoDevice = std::make_shared<std::string>();
  CLI::App* infoCommand =
      app.add_subcommand("info", "Show capacity, first partition and its file system of DEVICE");
  infoCommand->add_option("DEVICE", *infoDevice, "Disk image or block device")->required();
  infoCommand->callback([&job, infoDevice] { job = [infoDevice] { return RunInfo(*infoDevice); }; });
}

}  // namespace quorvex::cli
