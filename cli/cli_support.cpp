#include "cli/cli_support.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/platform_host.h"
#include "app/texts.h"
#include "cli/cli_platform.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "platform/image/image_backend.h"

namespace quorvex::cli {
namespace {
PlatformHost* host = nullptr;
}  // namespace

void UseHost(PlatformHost* given) { host = given; }

PlatformHost& Host() { return *host; }

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  std::string suffix = text.substr(used);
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
  if (value == 0 || value > (std::uint64_t{1} << 52) / unit) return std::nullopt;
  const std::uint64_t bytes = value * unit;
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

CommandStep CheckSystemFiles(DosVersion dosVersion, const std::string& folder) {
  SetSystemFileFolder(std::filesystem::absolute(folder));
  for (int index = 0; index < 3; ++index) {
    const auto source = SystemFileSourcePath(dosVersion, index);
    std::error_code error;
    // Something that is there but no file is the core check's to name.
    if (source && std::filesystem::exists(*source, error)) continue;
    if (!source || !std::filesystem::is_regular_file(*source, error)) {
      PrintError("system file " + (source ? source->string() : folder) +
                 " is missing (IO.SYS, MSDOS.SYS and COMMAND.COM go in --sysfiles as OS6A..OS6C or OS7A..OS7C)");
      return kExitFailure;
    }
  }
  return kCarryOn;
}

CommandStep CheckBootableFloppyFits(FloppyFormat format, DosVersion dosVersion) {
  const SystemFileReport report = CheckDosSystemFilesFor(format, dosVersion);
  if (report.Ok()) return kCarryOn;
  PrintError(SystemFileFaultText(report, kEnglish));
  return kExitFailure;
}

void PrintError(const std::string& message) { std::cerr << "quorvex-cli: " << message << "\n"; }

std::string OpenFailureText(const std::string& device, int code) {
  // The disk opened but cannot be used: its size says why, not the open.
  if (const char* refused = DescribeDiskFailure(code)) return device + ": " + refused;
  // Only a block device is a raw disk; any other path (also one that cannot be looked at)
  // names an image.
  const bool disk = KindOfPath(AsPath(device)) == PathKind::Disk;
  const char* described = DescribeOpenFailure(code, disk ? OpenedKind::Disk : OpenedKind::Image);
  return "cannot open " + device + ": " + (described ? described : HostErrorText(code));
}

std::string AsPath(const std::string& device) { return PlatformPath(device); }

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
  if (assumeYes) return Consent::Given;
  if (!IsTerminal(STDIN_FILENO)) {
    PrintError("refusing to write without --yes: standard input is not a terminal");
    return Consent::NoTerminal;
  }
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return Consent::Declined;
  return answer == "y" || answer == "Y" || answer == "yes" ? Consent::Given : Consent::Declined;
}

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
  created = false;
  const std::string path = AsPath(device);
  bool folder = false;
  const int looked = LookAtPath(path, folder);
  if (looked == 0) {
    if (folder) {
      PrintError(device + " is a directory, not a disk or image");
      return kExitFailure;
    }
    return kCarryOn;
  }
  if (looked != ENOENT) {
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
    if (const int code = HoldImageForJob(path); code != 0) {
      PrintError(OpenFailureText(path, code));
      return kExitFailure;
    }
  }
  if (Host().Filters().PrepareDiskForWriting(path) == 1) return kCarryOn;
  PrintError(OpenFailureText(path, LastSystemError() != 0 ? LastSystemError() : EBUSY));
  return kExitFailure;
}

CommandStep ProbeDiskExtent(const std::string& deviceText, const std::string& path, DiskExtent& extent) {
  std::uint32_t bytesPerSector = 0;
  if (ProbeDiskCapacity(path, bytesPerSector, extent.sectorCount, extent.partitionStart, extent.partitionLength) == 0) {
    PrintError(OpenFailureText(deviceText, LastSystemError()));
    return kExitFailure;
  }
  if (bytesPerSector != kSectorSize) {
    PrintError(deviceText + " has " + std::to_string(bytesPerSector) +
               "-byte sectors; only 512-byte sectors are supported");
    return kExitFailure;
  }
  if (extent.partitionStart > 0xFFFFFFFFu) {
    PrintError(deviceText + ": its first partition starts past sector 0xFFFFFFFF");
    return kExitFailure;
  }
  return kCarryOn;
}

FloppyType FloppyTypeNamed(const std::string& name) {
  const std::optional<FloppyFormat> format = FloppyFormatNamed(name);
  return format ? FloppyTypeOfFormat(*format) : kNoFloppyType;
}

std::string FloppyTypeName(FloppyType type) { return std::string(GeometryOf(*FloppyFormatOfType(type)).name); }

}  // namespace quorvex::cli
