/*
 * Writes a floppy with a boot program and, on request, copies three system files onto it. The
 * sources are checked before the first write, the volume is formatted with its boot sector held
 * back, the files are copied, and the boot sector follows. The copy relies on a freshly formatted
 * volume: it hands out clusters from 2 upwards in one unbroken run without looking for free ones.
 * It gathers the FAT and directory changes in memory and writes them after the data. The source
 * folder and attribute reader are process-wide settings behind one mutex.
 */
#include "fat12/bootable_floppy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "app/texts.h"
#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/boot_programs.h"

namespace quorvex {
namespace {

// The letter completes the source file's name (OS6A, OS7C), while directoryName is what the
// floppy's root directory shows, so the two names are unrelated.
struct SystemFile {
  char letter;
  std::string_view directoryName;  // name and extension, space-padded: 11 bytes
};

// The order matters: slots and clusters are given out in it, which puts IO.SYS first in the data
// area, and DefaultSystemFileAttributes tells the files apart by index.
constexpr std::array<SystemFile, 3> kSystemFiles{{
    {'A', "IO      SYS"},
    {'B', "MSDOS   SYS"},
    {'C', "COMMAND COM"},
}};

// The whole source path, terminating zero included, must fit this.
constexpr std::size_t kMaxSourcePath = 260;

// The copy changes only the first two FAT sectors.
constexpr std::size_t kFatWindowBytes = 1024;
// A FAT12 entry starts at byte n + n/2 and touches two bytes. Cluster 681 uses bytes 1,021 and
// 1,022; cluster 682 would need bytes 1,023 and 1,024, the latter outside the window.
constexpr std::uint32_t kLastFat12WindowCluster = 681;
// FAT16 entries take two bytes each, so cluster 511 fills bytes 1,022 and 1,023, the last in the
// window.
constexpr std::uint32_t kLastFat16WindowCluster = 511;
constexpr std::uint32_t kMaxPieceSectors = 4;

// An empty folder selects the default one, and an empty reader selects the default attributes. The
// mutex is held just long enough to copy or replace a member.
struct Settings {
  std::mutex mutex;
  std::filesystem::path folder;
  SystemFileAttributeReader attributeReader;
};

Settings& SharedSettings() {
  static Settings settings;
  return settings;
}

// Changes one entry in the in-memory window and keeps its neighbour's bits. There is no range
// check, so the caller must keep the cluster within the window's last one.
void SetFatEntry(std::span<std::uint8_t> window, bool fat12, std::uint32_t cluster, std::uint32_t value) {
  if (!fat12) {
    PutLe16(window, cluster * 2, static_cast<std::uint16_t>(value));
    return;
  }
  // Two 12-bit entries share three bytes. Cluster 2 with value 3 sets byte 3 to 03 and clears the
  // low half of byte 4; cluster 3 with FFF then sets the high half of byte 4 to F and byte 5 to
  // FF.
  const std::size_t offset = cluster + cluster / 2;
  if (cluster % 2 == 0) {
    window[offset] = static_cast<std::uint8_t>(value);
    window[offset + 1] = static_cast<std::uint8_t>((window[offset + 1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    window[offset] = static_cast<std::uint8_t>((window[offset] & 0x0F) | ((value << 4) & 0xF0));
    window[offset + 1] = static_cast<std::uint8_t>(value >> 4);
  }
}

// value & (value - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass that
// test, hence its own check.
bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

std::optional<DosVersion> DosVersionAtEntry(int entry) {
  if (entry == 0) return DosVersion::Dos622;
  if (entry == 1) return DosVersion::Dos71;
  return std::nullopt;
}

// Just one pairing, 1440K with 6.22, takes program B; other formats get program A even for 6.22.
BootProgram BootProgramFor(FloppyType format, DosVersion dosVersion) {
  if (format == FloppyType::Size1440K && dosVersion == DosVersion::Dos622) return BootProgram(BootProgramB());
  return BootProgram(BootProgramA());
}

// True means each requested stage succeeded. `report` is written by the system-file check and the
// copy alone, so after a failed format, or without system files, it still holds what the caller
// put there.
bool WriteBootableFloppy(SectorDevice& device, std::uint32_t startSector, const BootableFloppy& floppy,
                         const Clock& clock, SystemFileReport* report) {
  const auto [format, dosVersion, label, copySystemFiles] = floppy;
  const BootProgram bootProgram = BootProgramFor(format, dosVersion);
  // This one sector gives the check its layout, gives the copy its layout and is finally written
  // itself, so the three cannot disagree about the volume.
  const auto bootSector = BuildFloppyBootSector(format, label, bootProgram);
  if (copySystemFiles) {
    // A bootable floppy without its system files is not what was asked for: refuse it
    // before anything is written.
    const SystemFileReport check = CheckDosSystemFiles(dosVersion, bootSector);
    if (!check.Ok()) {
      DebugTrace("System files refused: %s", SystemFileFaultText(check, kEnglish).c_str());
      if (report) *report = check;
      return false;
    }
  }
  // With no files to wait for there is no reason to hold the boot sector back, so the plain writer
  // does the whole job.
  if (!copySystemFiles) return WriteFloppyWithBootProgram(device, startSector, format, label, bootProgram, clock) == 1;
  // The boot sector goes down once the system files are on the floppy: one cut off before
  // then reads as no floppy rather than as a bootable one without its system.
  if (!WriteFloppyHoldingBootSector(device, startSector, format, label, bootProgram, clock, true)) return false;
  // The layout comes from the sector in memory, because the device does not carry its boot sector
  // yet.
  if (CopyDosSystemFiles(device, startSector, dosVersion, bootSector, report) != 1) return false;
  return PutBootSectorLast(device, startSector, bootSector);
}

void SetSystemFileFolder(std::filesystem::path folder) {
  Settings& settings = SharedSettings();
  std::lock_guard lock(settings.mutex);
  settings.folder = std::move(folder);
}

// Returns the stored value, empty when nothing was set; SystemFileFolder is the one that fills in
// the default.
std::filesystem::path SystemFileFolderSetting() {
  Settings& settings = SharedSettings();
  std::lock_guard lock(settings.mutex);
  return settings.folder;
}

// Worked out anew on each call, so the default follows a change of working directory. Whether the
// folder exists is not tested here; a missing one shows up when its files are looked at.
std::filesystem::path SystemFileFolder() {
  Settings& settings = SharedSettings();
  {
    std::lock_guard lock(settings.mutex);
    if (!settings.folder.empty()) return settings.folder;
  }
  // The error_code overload keeps a deleted or unreadable working directory from throwing; the
  // relative path ./SysFile is used then.
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return (error ? std::filesystem::path(".") : current) / "SysFile";
}

// Version 7.1 with index 2 gives OS7C in the current folder. An unknown version or an index
// outside 0 to 2 gives nothing, so callers may dereference the result once both are known to be
// good.
std::optional<std::filesystem::path> SystemFileSourcePath(DosVersion dosVersion, int index) {
  if ((dosVersion != DosVersion::Dos622 && dosVersion != DosVersion::Dos71) || index < 0 || index >= 3) return std::nullopt;
  std::string name = dosVersion == DosVersion::Dos622 ? "OS6" : "OS7";
  name += kSystemFiles[static_cast<std::size_t>(index)].letter;
  return SystemFileFolder() / name;
}

void SetSystemFileAttributeReader(SystemFileAttributeReader reader) {
  Settings& settings = SharedSettings();
  std::lock_guard lock(settings.mutex);
  settings.attributeReader = std::move(reader);
}

// Used when the attribute reader is absent or has no answer: the first two files become read-only,
// hidden system files, and COMMAND.COM gets the archive bit.
std::uint8_t DefaultSystemFileAttributes(int index) {
  return index < 2 ? static_cast<std::uint8_t>(kAttrReadOnly | kAttrHidden | kAttrSystem) : kAttrArchive;
}

namespace {

// The layout of a fresh volume as the copy sees it, relative to its boot sector, in 64 bits
// so that a damaged BPB cannot wrap.
struct CopyLayout {
  bool fat12 = false;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t fats = 0;
  // The sector positions from here to volumeEnd count from the volume's boot sector; the start
  // sector is added just at the device calls.
  std::uint64_t fat1 = 0;
  std::uint64_t fat2 = 0;
  std::uint64_t root = 0;
  std::uint64_t data = 0;
  std::uint64_t volumeEnd = 0;
  std::uint32_t lastWindowCluster = 0;  // the last cluster the FAT window holds
  std::uint64_t lastVolumeCluster = 0;  // the volume's last cluster
  std::uint64_t ClusterBytes() const { return std::uint64_t{sectorsPerCluster} * bytesPerSector; }
  // Rounds up: with 512-byte clusters 513 bytes take two, and an empty file takes none. The
  // division relies on LayoutForCopy having refused a zero cluster size.
  std::uint64_t ClustersOf(std::uint64_t size) const {
    return (size + ClusterBytes() - 1) / ClusterBytes();
  }
};

// Returns a layout only when the copy can use it without further range checks. `startSector` does
// not shift the positions; it matters just for the upper bound.
std::optional<CopyLayout> LayoutForCopy(std::span<const std::uint8_t> bootSector, std::uint32_t startSector) {
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(bootSector);
  if (!bpb || !bpb->HasBootSignature()) return std::nullopt;
  const FatType fatType = bpb->Kind();
  CopyLayout layout;
  layout.bytesPerSector = bpb->bytesPerSector;
  layout.sectorsPerCluster = bpb->sectorsPerCluster;
  // Our volumes always have 512-byte sectors and a power-of-two cluster; anything else is
  // a damaged boot sector whose layout cannot be trusted.
  if (fatType == FatNone || layout.bytesPerSector != kSectorSize || !PowerOfTwo(layout.sectorsPerCluster)) {
    return std::nullopt;
  }
  layout.fat12 = fatType == Fat12;
  layout.fats = bpb->fatCount;
  layout.volumeEnd = bpb->TotalSectors();
  layout.fat1 = bpb->FirstFatSector();
  layout.fat2 = layout.fat1 + bpb->FatSectors();
  layout.root = bpb->FirstRootSector();
  layout.data = bpb->FirstDataSector();
  // The copy reads two sectors at the first FAT and one at the root, so these must lie inside the
  // volume. The last term keeps each device sector number within 32 bits.
  const bool fits = layout.fats >= 1 && layout.fat1 + 2 <= layout.volumeEnd && layout.root < layout.volumeEnd &&
                    layout.data <= layout.volumeEnd && startSector + layout.volumeEnd <= 0xFFFFFFFFull;
  if (!fits) return std::nullopt;
  layout.lastWindowCluster = layout.fat12 ? kLastFat12WindowCluster : kLastFat16WindowCluster;
  // Cluster numbers start at 2, so the last one is the count plus 1. A 1440K floppy with 2,880
  // sectors, data from sector 33 and one-sector clusters has 2,847 clusters, the last being 2,848.
  layout.lastVolumeCluster = (layout.volumeEnd - layout.data) / layout.sectorsPerCluster + 1;
  return layout;
}

// Leaves size and room at their defaults; RoomFor fills them in for the two faults that concern
// space.
SystemFileReport Fault(SystemFileFault fault, std::string path = {}, int error = 0) {
  SystemFileReport report;
  report.fault = fault;
  report.path = std::move(path);
  report.error = error;
  return report;
}

// The room check of one file whose clusters start at `nextCluster`.
SystemFileReport RoomFor(const CopyLayout& layout, const std::string& path, std::uint64_t size,
                         std::uint64_t nextCluster) {
  const std::uint64_t clusters = layout.ClustersOf(size);
  // An empty file needs no cluster and fits even on a full volume; the subtraction below would
  // give it a last cluster before its first.
  if (clusters == 0) return {};
  const std::uint64_t last = nextCluster + clusters - 1;
  // The smaller limit decides which fault is reported, and the FAT window takes the blame when
  // both are equal. On a 1440K floppy it is 681 against 2,848, so the window rules.
  const bool windowFirst = layout.lastWindowCluster <= layout.lastVolumeCluster;
  const std::uint64_t limit = windowFirst ? layout.lastWindowCluster : layout.lastVolumeCluster;
  if (last <= limit) return {};
  SystemFileReport report =
      Fault(windowFirst ? SystemFileFault::TooLargeForFatWindow : SystemFileFault::TooLargeForVolume, path);
  report.size = size;
  // The room is what this file could have had, after the files before it: from cluster 600 to 681
  // there are 82 clusters, or 41,984 bytes at 512 each. A start past the limit gives 0 instead of
  // a wrapped difference.
  report.room = limit >= nextCluster ? (limit - nextCluster + 1) * layout.ClusterBytes() : 0;
  return report;
}

std::optional<std::uint8_t> ReadAttributes(const std::filesystem::path& source) {
  Settings& settings = SharedSettings();
  SystemFileAttributeReader reader;
  {
    std::lock_guard lock(settings.mutex);
    // The reader is copied and then called without the lock, so it may be slow or use these
    // settings itself.
    reader = settings.attributeReader;
  }
  return reader ? reader(source) : std::nullopt;
}

// Whether a source is a regular file, from its entry alone: status opens nothing, so a
// pipe, a socket or a device put there is refused before any open could wait on it.
SystemFileReport LookAtSource(const std::filesystem::path& source) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(source, error);
  // Tested before `error`, since a missing file can set the error code too and would then be
  // reported as Unreadable.
  if (status.type() == std::filesystem::file_type::not_found) {
    return Fault(SystemFileFault::Missing, source.string(), ENOENT);
  }
  if (error) return Fault(SystemFileFault::Unreadable, source.string(), error.value());
  if (status.type() != std::filesystem::file_type::regular) {
    return Fault(SystemFileFault::NotRegularFile, source.string());
  }
  return {};
}

// A source of the check: its path, whether it can be used, and its size.
SystemFileReport InspectSource(DosVersion dosVersion, std::size_t index, std::uint64_t& size) {
  // `size` means something only when the report is Ok. The checks run from cheap to costly, and
  // the open comes after the file type is known.
  const std::optional<std::filesystem::path> source = SystemFileSourcePath(dosVersion, static_cast<int>(index));
  if (!source) return Fault(SystemFileFault::UnknownDosVersion);
  const std::string path = source->string();
  // The limit counts the terminating zero, so 259 bytes pass and 260 are refused.
  if (path.size() >= kMaxSourcePath) return Fault(SystemFileFault::PathTooLong, path, ENAMETOOLONG);
  if (SystemFileReport looked = LookAtSource(*source); !looked.Ok()) return looked;
  std::error_code error;
  // Opened just to learn whether reading is permitted, which the file's status does not tell; the
  // stream closes on return.
  std::ifstream probe(*source, std::ios::binary);
  // A stream holds no error code of its own, so errno gives the reason, with EACCES standing in
  // when it is 0.
  if (!probe.is_open()) return Fault(SystemFileFault::Unreadable, path, errno != 0 ? errno : EACCES);
  size = std::filesystem::file_size(*source, error);
  if (error) return Fault(SystemFileFault::Unreadable, path, error.value());
  return {};
}

}  // namespace

// Needs no device and writes nothing, so it can run before a format and again before a copy. The
// first fault ends it, and later files are then not looked at.
SystemFileReport CheckDosSystemFiles(DosVersion dosVersion, std::span<const std::uint8_t> bootSector) {
  if (dosVersion != DosVersion::Dos622 && dosVersion != DosVersion::Dos71) return Fault(SystemFileFault::UnknownDosVersion);
  // Room does not depend on where the volume lies on the disk, so start sector 0 will do; the copy
  // checks the real one itself.
  const std::optional<CopyLayout> layout = LayoutForCopy(bootSector, 0);
  if (!layout) return Fault(SystemFileFault::UnusableVolume);
  std::uint64_t nextCluster = 2;
  for (std::size_t index = 0; index < kSystemFiles.size(); ++index) {
    std::uint64_t size = 0;
    SystemFileReport report = InspectSource(dosVersion, index, size);
    if (!report.Ok()) return report;
    // The path can be dereferenced because InspectSource has just succeeded for the same version
    // and index.
    report = RoomFor(*layout, SystemFileSourcePath(dosVersion, static_cast<int>(index))->string(), size, nextCluster);
    if (!report.Ok()) return report;
    // The files share one limit, so each starts where the previous ended: 40,000 bytes in 512-byte
    // clusters take 79, clusters 2 to 80, and the next file starts at 81.
    nextCluster += layout->ClustersOf(size);
  }
  return {};
}

// Lets a caller ask before a device is opened, using the boot sector WriteBootableFloppy would
// build. The label can stay empty since the layout takes nothing from it.
SystemFileReport CheckDosSystemFilesFor(FloppyType format, DosVersion dosVersion) {
  return CheckDosSystemFiles(dosVersion, BuildFloppyBootSector(format, "", BootProgramFor(format, dosVersion)));
}

std::string SystemFileFaultText(const SystemFileReport& report, int language) {
  const char* path = report.path.c_str();
  const auto size = static_cast<unsigned long long>(report.size);
  const auto room = static_cast<unsigned long long>(report.room);
  // There is no default label, so compilers that warn about unhandled enumerators point out a new
  // fault without a text; the return after the switch covers values outside the enumeration.
  switch (report.fault) {
    case SystemFileFault::None:
      return {};
    case SystemFileFault::UnknownDosVersion:
      return std::string(TextIn(TextId::SystemFileNoDosVersion, language));
    case SystemFileFault::UnusableVolume:
      return std::string(TextIn(TextId::SystemFileUnusableVolume, language));
    case SystemFileFault::Missing:
      return FormatTextIn(language, TextId::SystemFileMissing, path);
    case SystemFileFault::NotRegularFile:
      return FormatTextIn(language, TextId::SystemFileNotRegular, path);
    case SystemFileFault::PathTooLong:
      // Names the longest path accepted, 259, not the limit that includes the terminating zero.
      return FormatTextIn(language, TextId::SystemFilePathTooLong, path, static_cast<int>(kMaxSourcePath - 1));
    case SystemFileFault::Unreadable:
    case SystemFileFault::SourceReadFailed:
      return FormatTextIn(language, TextId::SystemFileUnreadable, path, SystemErrorText(report.error).c_str());
    case SystemFileFault::TooLargeForFatWindow:
      return FormatTextIn(language, TextId::SystemFileBeyondFatWindow, path, size, room);
    case SystemFileFault::TooLargeForVolume:
      return FormatTextIn(language, TextId::SystemFileBeyondVolume, path, size, room);
    case SystemFileFault::VolumeReadFailed:
      return std::string(TextIn(TextId::SystemFileVolumeReadFailed, language));
    case SystemFileFault::VolumeWriteFailed:
      return FormatTextIn(language, TextId::SystemFileWriteFailed, path, SystemErrorText(report.error).c_str());
  }
  return {};
}

// Returns 1 on success and 0 on failure, with the reason in `report` when one was passed. The
// order is fixed: read the root sector and FAT window, check every source, write the data, then
// both FATs, then the directory. Up to the FAT writes, a failure leaves just data in clusters that
// nothing refers to.
int CopyDosSystemFiles(SectorDevice& device, std::uint32_t startSector, DosVersion dosVersion,
                       std::span<const std::uint8_t> bootSector, SystemFileReport* report) {
  const auto fail = [report](SystemFileReport why) {
    if (report) *report = std::move(why);
    return 0;
  };
  const std::optional<CopyLayout> layout = LayoutForCopy(bootSector, startSector);
  if (!layout) {
    // Parsed a second time merely to choose the trace line; the reported fault is the same either
    // way.
    const std::optional<BiosParameterBlock> bpb = ParseBootSector(bootSector);
    const bool typeKnown = bpb && bpb->HasBootSignature() && bpb->Kind() != FatNone &&
                           bpb->bytesPerSector == kSectorSize && PowerOfTwo(bpb->sectorsPerCluster);
    DebugTrace(typeKnown ? "read directory entry failure" : "Get fat type failue.");
    return fail(Fault(SystemFileFault::UnusableVolume));
  }
  // The narrowing loses nothing, because LayoutForCopy refused a volume whose end lies past sector
  // 0xFFFFFFFF.
  const auto onDevice = [startSector](std::uint64_t sector) {
    return static_cast<std::uint32_t>(std::uint64_t{startSector} + sector);
  };

  std::array<std::uint8_t, kSectorSize> rootSector{};
  if (ReadSectors(device, 1, onDevice(layout->root), rootSector) != SectorResult::Ok) {
    DebugTrace("read directory entry failure");
    return fail(Fault(SystemFileFault::VolumeReadFailed, {}, device.LastError().code));
  }
  // A first byte of 0 marks an unused entry. Anything else counts as one entry to keep, such as a
  // volume label, and the files follow it. Later slots are not examined, which suits a fresh
  // volume alone; three files reach slot 3 at most, within this one sector.
  std::size_t slot = rootSector[0] != 0 ? 1 : 0;

  // Read, not built, so the reserved entries 0 and 1 and the others the files do not use go back
  // unchanged.
  std::array<std::uint8_t, kFatWindowBytes> fatWindow{};
  if (ReadSectors(device, 2, onDevice(layout->fat1), fatWindow) != SectorResult::Ok) {
    DebugTrace("read fat failure");
    return fail(Fault(SystemFileFault::VolumeReadFailed, {}, device.LastError().code));
  }

  // Every file is looked at before any data goes out, so a set that does not fit leaves
  // the volume as the formatter made it.
  if (SystemFileReport check = CheckDosSystemFiles(dosVersion, bootSector); !check.Ok()) {
    switch (check.fault) {
      case SystemFileFault::TooLargeForFatWindow:
      case SystemFileFault::TooLargeForVolume:
        DebugTrace("System file %s does not fit: %llu bytes, room for %llu", check.path.c_str(),
                   static_cast<unsigned long long>(check.size), static_cast<unsigned long long>(check.room));
        break;
      default: {
        // The source could not be opened: traced as a failed open of its path.
        const std::string path = check.path.empty() ? SystemFileFolder().string() : check.path;
        TraceSystemError(path.c_str(), check.error != 0 ? check.error : ENOENT);
        DebugTrace("Open file:%s failure.", path.c_str());
        break;
      }
    }
    return fail(std::move(check));
  }

  const std::uint32_t bytesPerSector = layout->bytesPerSector;
  const std::uint32_t sectorsPerCluster = layout->sectorsPerCluster;
  // Clusters of 1 or 2 sectors go out in one piece and larger ones in pieces of 4, so 8 sectors
  // make two. This fits exactly because the layout admits powers of two alone: 3 sectors would go
  // out as 4 and spill into the next cluster.
  const std::uint32_t pieceSectors = sectorsPerCluster <= 2 ? sectorsPerCluster : kMaxPieceSectors;
  const std::uint32_t piecesPerCluster = (sectorsPerCluster + kMaxPieceSectors - 1) / kMaxPieceSectors;
  const std::uint32_t endOfChain = layout->fat12 ? 0xFFF : 0xFFFF;
  // The same limit RoomFor uses, so a file refused in the loop also gets a fault from RoomFor.
  const std::uint64_t lastCluster = std::min<std::uint64_t>(layout->lastWindowCluster, layout->lastVolumeCluster);

  // Moves in step with nextCluster: at the start of each cluster it equals data + (nextCluster -
  // 2) * sectorsPerCluster. Neither is reset between files.
  std::uint64_t dataPointer = layout->data;
  std::uint32_t nextCluster = 2;
  std::array<std::uint8_t, kMaxPieceSectors * kSectorSize> piece{};

  for (std::size_t index = 0; index < kSystemFiles.size(); ++index) {
    const SystemFile& file = kSystemFiles[index];
    const std::filesystem::path source = *SystemFileSourcePath(dosVersion, static_cast<int>(index));
    const std::string path = source.string();
    // Looked at again just before the open, which would wait for ever on a pipe put in the
    // file's place since the check.
    if (SystemFileReport looked = LookAtSource(source); !looked.Ok()) {
      DebugTrace("Open file:%s failure.", path.c_str());
      return fail(std::move(looked));
    }
    // Read-only: a write-protected system file is the normal case.
    std::ifstream input(source, std::ios::binary);
    // Taken before the trace calls, which could change errno. The line after it is traced on
    // success too, with code 0.
    const int openError = input.is_open() ? 0 : errno;
    TraceSystemError(path.c_str(), openError);
    if (!input.is_open()) {
      DebugTrace("Open file:%s failure.", path.c_str());
      return fail(Fault(SystemFileFault::Unreadable, path, openError != 0 ? openError : ENOENT));
    }

    std::error_code sizeError;
    // Measured again, and both the chain length and the directory entry use this value, so they
    // agree even if the file changes while it is read.
    const std::uintmax_t size = std::filesystem::file_size(source, sizeError);
    if (sizeError) {
      TraceSystemError("GetFileAttributesEx", sizeError.value());
      return fail(Fault(SystemFileFault::Unreadable, path, sizeError.value()));
    }
    const std::optional<std::uint8_t> attributes = ReadAttributes(source);

    const std::uint64_t clusters = layout->ClustersOf(size);
    // The file may have grown since the check.
    if (clusters > 0 && nextCluster + clusters - 1 > lastCluster) {
      DebugTrace("System file %s does not fit: clusters %u to %llu, last usable %llu", path.c_str(), nextCluster,
                 static_cast<unsigned long long>(nextCluster + clusters - 1),
                 static_cast<unsigned long long>(lastCluster));
      return fail(RoomFor(*layout, path, size, nextCluster));
    }

    // A view into rootSector: filling it changes memory alone, and the device sees the entry with
    // the directory write at the end.
    std::span<std::uint8_t> entry = std::span(rootSector).subspan(slot * kDirEntrySize, kDirEntrySize);
    // Clears what the slot held, so fields not set below, the time stamps among them, are zero.
    std::fill(entry.begin(), entry.end(), 0);
    PutText(entry, 0, file.directoryName);
    entry[kDirAttr] = attributes.value_or(DefaultSystemFileAttributes(static_cast<int>(index)));
    // An empty file has start cluster 0, as FAT requires, and not the number the next file is
    // about to take.
    PutLe16(entry, kDirFstClusLo, clusters > 0 ? static_cast<std::uint16_t>(nextCluster) : 0);
    PutLe32(entry, kDirFileSize, static_cast<std::uint32_t>(size));
    ++slot;

    for (std::uint64_t j = 1; j <= clusters; ++j) {
      // Each cluster points to the next and the last holds the end mark: a file of three clusters
      // starting at 2 gives 2 to 3, 3 to 4 and 4 to FFF on FAT12.
      SetFatEntry(fatWindow, layout->fat12, nextCluster, j == clusters ? endOfChain : nextCluster + 1);
      for (std::uint32_t p = 0; p < piecesPerCluster; ++p) {
        std::fill(piece.begin(), piece.end(), 0);
        const std::size_t pieceBytes = std::size_t{pieceSectors} * bytesPerSector;
        input.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(pieceBytes));
        // A short count is normal at the end of the file, so just bad() counts as a read failure.
        // A source that shrank after it was measured is therefore filled up with zeros to its
        // recorded size.
        const auto got = static_cast<std::size_t>(input.gcount());
        if (input.bad()) {
          DebugTrace("ReadFile at Clus %d not enough:%d", static_cast<int>(j - 1), static_cast<int>(got));
          TraceSystemError("ReadFile", EIO);
          return fail(Fault(SystemFileFault::SourceReadFailed, path, EIO));
        }
        input.clear();  // the end of the file leaves the rest of the piece zero
        if (WriteSectors(device, pieceSectors, onDevice(dataPointer), std::span(piece).first(pieceBytes)) != SectorResult::Ok) {
          const int error = device.LastError().code;
          DebugTrace("WriteDataToDisk error,at Clus %d,actual written %d", static_cast<int>(j - 1),
                     static_cast<int>(got));
          TraceSystemError("WriteFile", error);
          return fail(Fault(SystemFileFault::VolumeWriteFailed, path, error));
        }
        dataPointer += pieceSectors;
      }
      ++nextCluster;
    }
  }

  // The FATs and the directory name the files; a failure here leaves them unreachable.
  const std::string folder = SystemFileFolder().string();
  // No single file is to blame from here on, so these faults carry the source folder as their
  // path.
  if (WriteSectors(device, 2, onDevice(layout->fat1), fatWindow) != SectorResult::Ok) {
    DebugTrace("Read first fat failure.");
    return fail(Fault(SystemFileFault::VolumeWriteFailed, folder, device.LastError().code));
  }
  // A volume with one FAT skips this write. The window lies at the same place in each copy, so the
  // same bytes serve both.
  if (layout->fats >= 2 && WriteSectors(device, 2, onDevice(layout->fat2), fatWindow) != SectorResult::Ok) {
    DebugTrace("Read second fat failure.");
    return fail(Fault(SystemFileFault::VolumeWriteFailed, folder, device.LastError().code));
  }
  // The entries go down behind a flush of the data and FATs they point to, so that no
  // entry ever names clusters the medium does not hold.
  if (FlushSectorDevice(device) != SectorResult::Ok ||
      WriteSectors(device, 1, onDevice(layout->root), rootSector) != SectorResult::Ok) {
    // Reached when either the flush or the directory write failed; after a failed flush the
    // directory is not written.
    DebugTrace("Write directory entry failure");
    return fail(Fault(SystemFileFault::VolumeWriteFailed, folder, device.LastError().code));
  }
  // Clears an older fault, so a caller that reuses its report does not read it as this copy's
  // result.
  if (report) *report = {};
  return 1;
}

}  // namespace quorvex
