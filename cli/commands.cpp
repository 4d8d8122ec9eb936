/*
 * Carries out two jobs, writing an empty floppy at the start of a disk or image and printing what
 * a device reports about itself, and parses the sizes given for new images. The write job goes
 * from cheap checks to the irreversible step: the path is examined or the image created, its
 * capacity is probed and compared with the floppy, the user is asked, and only then is the device
 * opened for the write. Errors and questions go to standard error and results to standard output.
 * The jobs share no state and hand back exit codes.
 */
#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"
#include "platform/linux/host.h"

namespace quorvex::cli {
namespace {

void PrintError(const std::string& message) { std::cerr << "quorvex-cli: " << message << "\n"; }

// Prefers the wording DescribeOpenFailure has for the code and falls back to the system's text
// when it returns null.
std::string OpenFailureText(const std::string& device, int code) {
  const char* described = DescribeOpenFailure(code);
  return "cannot open " + device + ": " + (described ? described : SystemErrorText(code));
}

// Paths must contain a '/' to open as a path rather than as a registered device name.
std::string AsPath(const std::string& device) {
  // "disk.img" becomes "./disk.img", while "/dev/sdb" already has a slash and stays as it is.
  return device.find('/') == std::string::npos ? "./" + device : device;
}

// Strips spaces only, not tabs or newlines. A text of nothing but spaces gives an empty string,
// and the early return keeps npos out of the length sum.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Picks the largest unit that gives at least 1, with KiB as the floor: 737280 bytes print as
// "720.00 KiB" and 1474560 as "1.41 MiB".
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

// The zero defaults matter: RunInfo ignores the probe's result and takes a sectorCount still at 0
// as an unknown capacity.
struct Capacity {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorCount = 0;
  std::uint64_t firstPartitionStart = 0;
  std::uint64_t firstPartitionLength = 0;
};

bool Confirm(const std::string& question, bool assumeYes) {
  if (assumeYes) return true;
  // With no terminal there is nobody to answer, so the job is refused instead of reading piped
  // input as consent.
  if (!::isatty(STDIN_FILENO)) {
    PrintError("refusing to write without --yes: standard input is not a terminal");
    return false;
  }
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as no, like any answer other than the three accepted ones.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// Creates a missing image when a size was given; answers an exit code, or -1 to go on.
int PrepareDevice(const WriteOptions& options, const std::string& path, bool& created) {
  created = false;
  struct stat status {};
  // An existing path goes on to the probe whatever --size says; the size is used only to create an
  // image.
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      PrintError(options.device + " is a directory, not a disk or image");
      return kExitFailure;
    }
    return -1;
  }
  // Only a missing path may lead to creation. Any other stat failure, such as a denied folder, is
  // reported as it is.
  if (errno != ENOENT) {
    PrintError(OpenFailureText(options.device, errno));
    return kExitFailure;
  }
  if (!options.size) {
    PrintError(options.device + " does not exist (give --size to create an image)");
    return kExitFailure;
  }
  if (const int code = CreateSparseImage(path, *options.size); code != 0) {
    PrintError("cannot create " + options.device + ": " + SystemErrorText(code));
    return kExitFailure;
  }
  // Set only after the image was really made, because RunFloppy skips its question on the strength
  // of it.
  created = true;
  return -1;
}

}  // namespace

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  // The first character must be a digit because stoull would also take leading spaces and a sign,
  // and would wrap "-1" to a huge value.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  std::string suffix = text.substr(used);
  // Reduces "KiB", "MiB" and "GiB" to their first letter, so both spellings share the tests below.
  // "KB" has two characters, is left alone and is refused.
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
  // Dividing the limit instead of multiplying the value keeps the test free of overflow. With G
  // the largest value accepted is 2^52 / 2^30 = 4194304.
  if (value == 0 || value > (std::uint64_t{1} << 52) / unit) return std::nullopt;
  const std::uint64_t bytes = value * unit;
  // The size must be whole sectors: "1440K" gives 1474560 bytes, or 2880 sectors of 512, while
  // "100" is refused.
  if (bytes % kSectorSize != 0) return std::nullopt;
  return bytes;
}

int RunFloppy(const WriteOptions& options, FloppyFormat format) {
  const std::string path = AsPath(options.device);
  bool created = false;
  if (const int code = PrepareDevice(options, path, created); code >= 0) return code;

  const FloppyGeometry& geometry = GeometryOf(format);
  Capacity capacity;
  // The probe signals failure with 0, unlike the helpers here that use 0 for success.
  if (ProbeDiskCapacity(path, capacity.bytesPerSector, capacity.sectorCount,
                        capacity.firstPartitionStart, capacity.firstPartitionLength) == 0) {
    PrintError(OpenFailureText(options.device, LastSystemError()));
    return kExitFailure;
  }
  if (capacity.bytesPerSector != kSectorSize) {
    PrintError(options.device + " has " + std::to_string(capacity.bytesPerSector) +
               "-byte sectors; only 512-byte sectors are supported");
    return kExitFailure;
  }
  // Widened before multiplying, as a 32-bit product would wrap from 8388608 sectors of 512 bytes
  // (4 GiB) on.
  const std::uint64_t floppyBytes = std::uint64_t{geometry.totalSectors} * kSectorSize;
  if (std::uint64_t{capacity.sectorCount} * kSectorSize < floppyBytes) {
    PrintError(options.device + " holds " + std::to_string(std::uint64_t{capacity.sectorCount} * kSectorSize) +
               " bytes, less than a " + std::string(geometry.name) + " floppy (" +
               std::to_string(floppyBytes) + " bytes)");
    return kExitFailure;
  }
  // A new image holds nothing to lose.
  if (!created && !Confirm("Write an empty " + std::string(geometry.name) + " floppy at the start of " +
                   options.device + "? Its first " + HumanSize(floppyBytes) + " will be overwritten.",
               options.assumeYes)) {
    // A no at the terminal is a failure; a missing --yes without a terminal is a usage error.
    return options.assumeYes || ::isatty(STDIN_FILENO) ? kExitFailure : kExitUsage;
  }

  SectorDevice device = OpenSectorDevice(path);
  if (!device) {
    PrintError(OpenFailureText(options.device, LastSystemError()));
    return kExitFailure;
  }
  const int written = WriteFloppy(device, 0, format, "");
  // Closed before either result is tested, so both failure paths below leave the device closed. A
  // failed write is reported ahead of a failed close.
  const SectorResult closed = CloseSectorDevice(device);
  if (written != 1) {
    PrintError("writing the floppy to " + options.device + " failed: " + SystemErrorText(LastSystemError()));
    return kExitFailure;
  }
  if (closed != Ok) {
    PrintError("flushing " + options.device + " failed: " + SystemErrorText(LastSystemError()));
    return kExitFailure;
  }
  std::cout << "Wrote an empty " << geometry.name << " floppy to " << options.device << ".\n";
  return kExitSuccess;
}

int RunInfo(const std::string& deviceText) {
  const std::string path = AsPath(deviceText);
  SectorDevice device = OpenSectorDevice(path);
  if (!device) {
    PrintError(OpenFailureText(deviceText, LastSystemError()));
    return kExitFailure;
  }
  StorageDescriptor descriptor;
  const bool described = QueryStorageDescriptor(device, descriptor);
  // The descriptor needs the open device, while the two probes below work from the path, so the
  // device is closed first.
  CloseSectorDevice(device);

  Capacity capacity;
  ProbeDiskCapacity(path, capacity.bytesPerSector, capacity.sectorCount,
                    capacity.firstPartitionStart, capacity.firstPartitionLength);
  const FatType fatType = ProbeFatType(path);
  // Indexed directly by the probed FatType, so the entries must follow the order of that enum's
  // values and grow with it.
  static constexpr const char* kFatNames[] = {"none", "FAT12", "FAT16", "FAT32"};

  std::cout << "device:          " << deviceText << "\n";
  if (described) {
    std::cout << "bus:             " << (descriptor.busType == kBusTypeUsb ? "USB" : "other") << " ("
              << Trimmed(descriptor.vendorId) << " " << Trimmed(descriptor.productId) << ")\n";
  }
  if (capacity.sectorCount == 0) {
    std::cout << "capacity:        unknown\n";
  } else {
    std::cout << "capacity:        " << capacity.sectorCount << " sectors of " << capacity.bytesPerSector
              << " bytes (" << HumanSize(std::uint64_t{capacity.sectorCount} * capacity.bytesPerSector)
              << ")\n";
  }
  std::cout << "first partition: start " << capacity.firstPartitionStart << ", length "
            << capacity.firstPartitionLength << " sectors\n";
  std::cout << "sector 0:        " << kFatNames[fatType] << "\n";
  return kExitSuccess;
}

}  // namespace quorvex::cli
