// What the block-files page asks of a FAT volume that lies at a start sector of a disk: the
// files of one folder, a file's bytes in and out, deleting and making folders, and the free
// space. OpenVolumeFiles opens one through the files subsystem (files/fat_volume.h); tests
// give volumes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/clock.h"
#include "files/fat_volume.h"

namespace quorvex {

struct FileRow {
  std::string name;       // the long name where there is one
  std::string shortName;  // the 8.3 name the directory entry holds
  bool folder = false;
  std::uint64_t size = 0;
  std::string date;       // "YYYY-MM-DD HH:MM"
};

// "YYYY-MM-DD HH:MM".
std::string DateText(const LocalTime& time);

struct VolumeSpace {
  std::uint64_t freeBytes = 0;
  std::uint64_t totalBytes = 0;
};

// One opened volume. Paths are relative to its root, folders joined with "/"; "" is the
// root itself. A refusal leaves the volume's FAT and directories as they were.
class VolumeFiles {
 public:
  virtual ~VolumeFiles() = default;
  virtual FilesResult<std::vector<FileRow>> List(std::string_view folder) = 0;
  virtual FilesResult<std::vector<std::uint8_t>> Read(std::string_view path, const FileProgress& progress) = 0;
  // Flushed to the disk when it answers; answers the short name the file has.
  virtual FilesResult<std::string> Write(std::string_view path, std::span<const std::uint8_t> bytes,
                                         const WriteOptions& options) = 0;
  // A file, or a folder that holds nothing.
  virtual FilesStatus Remove(std::string_view path, bool folder) = 0;
  virtual FilesResult<std::string> MakeFolder(std::string_view path, bool shortNamesOnly) = 0;
  virtual VolumeSpace Space() = 0;
};

// Where a volume lies: its boot sector, and the sectors it may not leave (a block's stride,
// the partition's length).
struct VolumePlace {
  std::string deviceName;
  std::uint64_t startSector = 0;
  std::uint64_t sectors = 0;
};

using VolumeFilesOpener =
    std::function<FilesResult<std::unique_ptr<VolumeFiles>>(const VolumePlace& place, bool forWriting)>;

// Opens the disk by name (read-only unless for writing) and the FAT volume on it; the disk
// stays open, and a written one is flushed, until the volume goes.
FilesResult<std::unique_ptr<VolumeFiles>> OpenVolumeFiles(const VolumePlace& place, bool forWriting,
                                                          Clock clock = ReadLocalClock);

}  // namespace quorvex
