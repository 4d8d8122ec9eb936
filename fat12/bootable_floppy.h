// DOS-bootable floppies, and the copy of the DOS system files into a fresh FAT volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat12/floppy_writer.h"

namespace quorvex {

// 1 = DOS 6.22, 2 = DOS 7.1.
inline constexpr int kDos622 = 1;
inline constexpr int kDos71 = 2;

// The boot program a bootable floppy of `format` carries for `dosVersion`.
BootProgram BootProgramFor(FloppyFormat format, int dosVersion);

// WriteFloppy with the boot program for the DOS version, then (when copySystemFiles is
// nonzero) the system files. The result is the floppy's; the copy's does not change it.
int WriteBootableFloppy(SectorDevice& device, std::uint32_t startSector, FloppyFormat format,
                        std::string_view label, int copySystemFiles, int dosVersion,
                        const Clock& clock = ReadLocalClock);

// Places IO.SYS, MSDOS.SYS and COMMAND.COM of `dosVersion` into the freshly formatted FAT12
// or FAT16 volume whose boot sector lies at `startSector`. 0 when the copy stopped before it
// began (undetermined FAT type, unreadable root or FAT, a source that cannot be opened);
// 1 otherwise.
int CopyDosSystemFiles(SectorDevice& device, std::uint32_t startSector, int dosVersion,
                       std::span<const std::uint8_t> bootSector);

// The folder the system files come from: by default "SysFile" in the current directory at
// the time of the copy. An empty path restores the default.
void SetSystemFileFolder(std::filesystem::path folder);
std::filesystem::path SystemFileFolder();

// The host path of a system file (index 0..2) of a DOS version; nothing for other versions.
std::optional<std::filesystem::path> SystemFileSourcePath(int dosVersion, int index);

// The attribute byte a system file's directory entry gets. The platform may read it from
// the source (a file on a FAT file system keeps its DOS attributes); when the reader
// answers nothing, the attributes DOS gives the file are used.
using SystemFileAttributeReader = std::function<std::optional<std::uint8_t>(const std::filesystem::path&)>;
void SetSystemFileAttributeReader(SystemFileAttributeReader reader);
std::uint8_t DefaultSystemFileAttributes(int index);

}  // namespace quorvex
