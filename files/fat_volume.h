// Files on a FAT12 or FAT16 volume at any sector of a sector device: list, read, write,
// delete, rename, make and remove directories, with no driver and no mount. Every sector
// moved lies inside the window the caller gives, whatever the boot sector claims.
//
// A change either happens whole or leaves FAT and directories as they were: file data goes
// to free clusters first, then every FAT copy, then the directory entry last (a removal
// clears the entry before it frees the clusters); a failed write puts back the sectors
// already changed. Free clusters may then hold stray data. Where the put-back fails too,
// the change answers PutBackFailed, never WriteFailed: the volume may not be as it was. A change is flushed between its
// steps, so that a power cut keeps them in order, and before it is reported done; a failed flush is a WriteFailed too, though the medium may then hold
// the change. Before any change every chain
// of the volume is checked, so nothing is written to a volume with a damaged FAT.
//
// Folders are read a cluster at a time up to their end mark and never held whole, so a
// damaged one costs no more memory than a small one; one longer than FAT's 65,536 entries
// is refused as damaged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/texts.h"
#include "disk/clock.h"
#include "disk/fat_fields.h"
#include "disk/sector_device.h"

namespace quorvex {

enum class FatKind : std::uint8_t { Fat12, Fat16 };

enum class FilesError : std::uint8_t {
  NotFatVolume,       // no FAT12/FAT16 boot sector, or fields no such volume has
  BeyondWindow,       // the boot sector's volume is larger than the window it must stay in
  ReadFailed,
  WriteFailed,
  PutBackFailed,      // a write failed and so did putting back what it had changed
  NotFound,
  NotADirectory,      // a path step, or the directory asked for, is a file
  IsADirectory,       // a file operation named a directory
  AlreadyExists,
  InvalidName,
  VolumeFull,
  RootDirectoryFull,  // the fixed root directory has no room for the entries
  DirectoryFull,      // a folder would grow past the 65,536 entries FAT allows
  DirectoryNotEmpty,
  Protected,          // the volume label, a system file, or a read-only file
  FileTooLarge,       // more than the 4 GiB - 1 a directory entry can hold
  DamagedChain,       // a FAT chain with a loop, a cluster out of range, or a cross-link; a
                      // folder longer than FAT allows
  NoShortName,        // every numbered short name for this long name is taken
};

// The user text for an error (app/texts.h), in the language the flag selects, or in a given
// one (0 English). A refused change (a clash, a bad name, no room, a damaged FAT) adds that
// nothing was written, a failed write that the FAT and directories are as they were: the
// change was refused, or put back, whole. A failed put-back says only that it failed.
std::string FilesErrorText(FilesError error);
std::string FilesErrorTextIn(FilesError error, int language);
// Why alone, to follow "failed: " in the message of a batch that stopped part-way, which
// says itself what was done (in English it begins in lower case).
std::string FilesFailureReason(FilesError error, int language);
// The text of why alone.
TextId FilesErrorTextId(FilesError error);

// A value or the reason there is none. Asking a failure for its value, or a success for
// its error, is a programming fault and stops the program.
template <typename T>
class [[nodiscard]] FilesResult {
 public:
  FilesResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  FilesResult(FilesError error) : state_(std::in_place_index<1>, error) {}

  bool IsOk() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return IsOk(); }
  FilesError Error() const { return std::get<1>(state_); }
  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }

 private:
  std::variant<T, FilesError> state_;
};

struct Done {};
using FilesStatus = FilesResult<Done>;

struct FileEntry {
  std::string name;       // the long name when the entry has one, else the short name
  std::string shortName;  // "README.TXT", as stored (OEM bytes outside ASCII kept as they are)
  std::uint32_t size = 0;
  std::uint8_t attributes = 0;
  LocalTime modified;
  bool IsDirectory() const noexcept { return (attributes & kAttrDirectory) != 0; }
};

// Called while a file moves, with the bytes done and the file's size.
using FileProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct WriteOptions {
  // Store an 8.3 name only (no long-name entries), made from the name as the machines
  // that read 8.3 names only would see it.
  bool shortNamesOnly = false;
  // Replace a file of the same name instead of refusing. The new content goes to free
  // clusters before the old ones are freed, so the volume needs room for both meanwhile.
  bool replace = false;
  FileProgress progress;
};

// The sectors a volume may occupy from its start sector: a block's stride, a partition's
// length, a disk's or an image's size.
struct VolumeLimits {
  std::uint64_t sectors = 0;
};

struct VolumeFacts {
  FatKind kind = FatKind::Fat12;
  std::uint32_t totalSectors = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t rootEntries = 0;
  std::string label;  // the volume-label entry's, else the boot sector's; blanks trimmed
};

// Paths use '/' between names; a leading '/' is optional and "" is the root. Names match
// their long or short form, without regard to ASCII case.
class FatVolume {
 public:
  FatVolume(FatVolume&&) noexcept;
  FatVolume& operator=(FatVolume&&) noexcept;
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;
  ~FatVolume();

  const VolumeFacts& Facts() const noexcept;

  FilesResult<std::vector<FileEntry>> List(std::string_view directory);
  // The entry a path names; the root has none (NotFound).
  FilesResult<FileEntry> Find(std::string_view path);
  FilesResult<std::vector<std::uint8_t>> ReadFile(std::string_view path, const FileProgress& progress = {});
  // Writes a new file (or replaces one, when asked) and answers the short name it has.
  FilesResult<std::string> WriteFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                     const WriteOptions& options = {});
  // Removes a file.
  FilesStatus Remove(std::string_view path);
  // Gives a file or directory a new name in the same directory; answers its short name.
  FilesResult<std::string> Rename(std::string_view path, std::string_view newName, bool shortNamesOnly = false);
  // Makes a directory whose parent exists; answers its short name.
  FilesResult<std::string> MakeDirectory(std::string_view path, bool shortNamesOnly = false);
  // Removes an empty directory.
  FilesStatus RemoveDirectory(std::string_view path);
  // Bytes in free clusters.
  FilesResult<std::uint64_t> FreeBytes();

  struct State;

 private:
  friend FilesResult<FatVolume> OpenFatVolume(SectorDevice&, std::uint64_t, const VolumeLimits&, Clock);
  explicit FatVolume(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens the FAT12 or FAT16 volume whose boot sector is at `startSector`. The volume must lie
// inside `limits.sectors` from there; the device must stay open while the volume is used.
// Time stamps come from `clock`.
FilesResult<FatVolume> OpenFatVolume(SectorDevice& device, std::uint64_t startSector, const VolumeLimits& limits,
                                     Clock clock = ReadLocalClock);

// The 8.3 name a long name's short name is made from, before any numbered tail is added
// ("Read me.txt" gives "README.TXT", stored as "README~1.TXT" since the blank was dropped);
// nothing when the name cannot be stored at all.
std::optional<std::string> BasisShortName(std::string_view name);

}  // namespace quorvex
