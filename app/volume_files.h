// What the block-files page asks of a FAT volume that lies at a start sector of a disk: the
// files of one folder, a file's bytes in and out, deleting and making folders, and the free
// space. The front end opens volumes through the files subsystem; tests give volumes in
// memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Why a volume refused; every refusal leaves the volume's FAT and directories as they were.
enum class FilesError {
  None,
  NotAVolume,     // no FAT12 or FAT16 boot sector at the start sector, or the disk did not open
  VolumeFull,
  DirectoryFull,  // a root directory has a fixed number of entries
  InvalidName,
  NameTaken,
  NotFound,
  FolderNotEmpty,
  ChainDamaged,   // a FAT chain loops, leaves the volume or is shared
  ReadFailed,
  WriteFailed,
};

struct FileRow {
  std::string name;       // the long name where there is one
  std::string shortName;  // the 8.3 name the directory entry holds
  bool folder = false;
  std::uint64_t size = 0;
  std::string date;       // "YYYY-MM-DD HH:MM"
};

struct VolumeSpace {
  std::uint64_t freeBytes = 0;
  std::uint64_t totalBytes = 0;
};

// One opened volume. Paths are relative to its root, folders joined with "/"; "" is the
// root itself.
class VolumeFiles {
 public:
  virtual ~VolumeFiles() = default;
  virtual FilesError List(std::string_view folder, std::vector<FileRow>& rows) = 0;
  virtual FilesError Read(std::string_view path, std::vector<std::uint8_t>& bytes) = 0;
  // A new file, or the bytes of an existing one replaced. Flushed to the disk when it answers.
  virtual FilesError Write(std::string_view path, std::span<const std::uint8_t> bytes) = 0;
  // A file, or a folder that holds nothing.
  virtual FilesError Remove(std::string_view path) = 0;
  virtual FilesError MakeFolder(std::string_view path) = 0;
  virtual VolumeSpace Space() = 0;
};

// Opens the volume whose boot sector is sector `startSector` of the disk `deviceName`, for
// reading only or for writing too. Nothing, with `error` set, when that fails.
using VolumeFilesOpener = std::function<std::unique_ptr<VolumeFiles>(
    const std::string& deviceName, std::uint64_t startSector, bool forWriting, FilesError& error)>;

}  // namespace quorvex
