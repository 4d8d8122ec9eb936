// DOS-bootable floppies, and the copy of the DOS system files into a fresh FAT volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat12/dos_version.h"
#include "fat12/floppy_writer.h"

namespace quorvex {


// The boot program a bootable floppy of `format` carries for `dosVersion`.
BootProgram BootProgramFor(FloppyType format, DosVersion dosVersion);

// Why the system files cannot go onto a volume, or why their copy stopped.
enum class SystemFileFault {
  None,
  UnknownDosVersion,     // no file names are formed for it
  UnusableVolume,        // the boot sector gives no FAT type or a layout past the volume
  Missing,               // the source does not exist
  NotRegularFile,        // a folder, a device, a pipe...
  PathTooLong,           // the source path does not fit the path limit
  Unreadable,            // it exists but cannot be opened or sized
  TooLargeForFatWindow,  // its clusters would end past the two FAT sectors the copy changes
  TooLargeForVolume,     // its clusters would end past the volume's last cluster
  VolumeReadFailed,      // the root sector or the FAT window could not be read
  SourceReadFailed,      // reading the source failed during the copy
  VolumeWriteFailed,     // writing file data, a FAT or the directory failed during the copy
};

// The outcome of a check or a copy. With a fault, `path` names the file concerned (when
// one is), `size` is its size and `room` the bytes still free for it where it was to go.
struct SystemFileReport {
  SystemFileFault fault = SystemFileFault::None;
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t room = 0;
  int error = 0;  // the system error behind Missing, Unreadable and the read/write faults
  bool Ok() const { return fault == SystemFileFault::None; }
};

// Whether the three system files of `dosVersion` can be copied into the fresh volume that
// `bootSector` describes: every source a regular file with a path inside the limit, and
// all of them, one after another from cluster 2, inside both the FAT window and the
// volume. Reads only the sources' metadata; touches no disk.
SystemFileReport CheckDosSystemFiles(DosVersion dosVersion, std::span<const std::uint8_t> bootSector);
// The same for a bootable floppy of `format` (the label does not change the room).
SystemFileReport CheckDosSystemFilesFor(FloppyType format, DosVersion dosVersion);

// One line a user can act on: the file, and how much room there is where it matters.
std::string SystemFileFaultText(const SystemFileReport& report, int language);

// What a bootable floppy is made of.
struct BootableFloppy {
  FloppyType format = FloppyType::Size1440K;
  DosVersion dosVersion = DosVersion::Dos622;
  std::string_view label = {};  // empty for none
  bool copySystemFiles = true;
};

// WriteFloppy with the boot program for the DOS version, then (when copySystemFiles is set)
// the system files. The files are checked before the first write: when they cannot be
// copied nothing is written and the result is false. A copy that fails part-way makes the
// result false as well. `report`, when given, receives the copy's outcome.
[[nodiscard]] bool WriteBootableFloppy(SectorDevice& device, std::uint32_t startSector, const BootableFloppy& floppy,
                                       const Clock& clock = ReadLocalClock, SystemFileReport* report = nullptr);

// Places IO.SYS, MSDOS.SYS and COMMAND.COM of `dosVersion` into the freshly formatted FAT12
// or FAT16 volume whose boot sector lies at `startSector`. The files are checked first
// (CheckDosSystemFiles), so a set that does not fit writes nothing. 1 when all three are
// on the volume with their FAT chains and directory entries; 0 for any fault, which
// `report` (when given) describes.
[[nodiscard]] int CopyDosSystemFiles(SectorDevice& device, std::uint32_t startSector, DosVersion dosVersion,
                                     std::span<const std::uint8_t> bootSector, SystemFileReport* report = nullptr);

// The folder the system files come from: by default "SysFile" in the current directory at
// the time of the copy. An empty path restores the default.
void SetSystemFileFolder(std::filesystem::path folder);
std::filesystem::path SystemFileFolder();
// What was set: empty for the default.
std::filesystem::path SystemFileFolderSetting();

// The folder set for as long as the object lives; the one before comes back when it goes,
// also when the job or test that set it fails on the way.
class [[nodiscard]] ScopedSystemFileFolder {
 public:
  explicit ScopedSystemFileFolder(std::filesystem::path folder) : previous_(SystemFileFolderSetting()) {
    SetSystemFileFolder(std::move(folder));
  }
  ~ScopedSystemFileFolder() { SetSystemFileFolder(previous_); }
  ScopedSystemFileFolder(const ScopedSystemFileFolder&) = delete;
  ScopedSystemFileFolder& operator=(const ScopedSystemFileFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The host path of a system file (index 0..2) of a DOS version; nothing for other versions.
std::optional<std::filesystem::path> SystemFileSourcePath(DosVersion dosVersion, int index);

// The attribute byte a system file's directory entry gets. The platform may read it from
// the source (a file on a FAT file system keeps its DOS attributes); when the reader
// answers nothing, the attributes DOS gives the file are used.
using SystemFileAttributeReader = std::function<std::optional<std::uint8_t>(const std::filesystem::path&)>;
void SetSystemFileAttributeReader(SystemFileAttributeReader reader);
std::uint8_t DefaultSystemFileAttributes(int index);

}  // namespace quorvex
