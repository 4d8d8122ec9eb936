// What every quorvex-cli command shares: exit codes, sizes, confirmation, messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_layout.h"
#include "fat12/bootable_floppy.h"
#include "fat12/dos_version.h"
#include "fat12/floppy_writer.h"
#include "files/host_writer.h"

namespace quorvex {
class PlatformHost;
}

namespace CLI {
class App;
}

namespace quorvex::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What a step before a command's work answers: carry on, or end the command with an exit
// code (after the step has said why). `if (const CommandStep ended = Step()) return *ended;`
class [[nodiscard]] CommandStep {
 public:
  constexpr CommandStep() = default;
  // A step that ends the command with `exitCode`, so that `return kExitFailure;` reads as it does.
  constexpr CommandStep(int exitCode) : exitCode_(exitCode), ends_(true) {}  // NOLINT(google-explicit-constructor)

  constexpr bool EndsCommand() const { return ends_; }
  constexpr int ExitCode() const { return exitCode_; }
  constexpr explicit operator bool() const { return ends_; }
  constexpr int operator*() const { return exitCode_; }

 private:
  int exitCode_ = kExitSuccess;
  bool ends_ = false;
};
inline constexpr CommandStep kCarryOn{};

// A command's job, chosen while parsing and run once the host is set up.
using Job = std::function<int()>;

// The platform's host for the jobs of this run; main() sets it before a job runs and
// clears it when the host goes.
void UseHost(PlatformHost* host);
PlatformHost& Host();

// "1440K", "64M", "4G" or a plain byte count; nothing when malformed or not whole sectors.
std::optional<std::uint64_t> ParseSize(const std::string& text);

// A --size argument: carries on when it is empty or good (`size` then set), else ends with the exit code
// after saying why.
CommandStep ParseSizeArgument(const std::string& text, std::optional<std::uint64_t>& size);

// Points the system-file copy at `folder` (as the command's --sysfiles names it) for as
// long as the job runs; the folder set before comes back afterwards.
class [[nodiscard]] SystemFileFolderForJob {
 public:
  explicit SystemFileFolderForJob(const std::string& folder);

 private:
  ScopedSystemFileFolder scoped_;
};

// Checks that the three files of `dosVersion` are in the job's system-file folder
// (`folder` as the user named it, for the message); an exit code, after saying which is
// missing, when one is not.
CommandStep CheckSystemFiles(DosVersion dosVersion, const std::string& folder);

// Whether the system files of `dosVersion` fit a bootable floppy of `format`; an exit code, after saying which file does not and the room there
// is, when they do not. Call it after CheckSystemFiles, before anything is written.
CommandStep CheckBootableFloppyFits(FloppyType format, DosVersion dosVersion);

// One line on stderr, prefixed with the program name.
void PrintError(const std::string& message);

// A host path (a DEVICE argument, a file or folder of the host) as the terminal shows it:
// escaped as disk text is (EscapeDiskText), since a file name may hold escape sequences,
// but for the system's own separators ('/', and on Windows '\\'), which stay as they are.
std::string HostPathText(const std::string& path);

// Why `device` could not be opened (or, for an empty disk or one of 2 TiB or more, used),
// for the errno value `code`; an image's permission error is not a root matter.
std::string OpenFailureText(const std::string& device, int code);

// A device argument as a path the sector device opens (a bare file name gains "./").
std::string AsPath(const std::string& device);

std::string HumanSize(std::uint64_t bytes);

// Asks on the terminal; without one, refuses (and says so) unless assumeYes.
enum class Consent { Given, Declined, NoTerminal };
Consent Confirm(const std::string& question, bool assumeYes);
int ExitCodeFor(Consent consent);

// Creates a missing image of `size` bytes. Ends with an exit code on failure (also for a
// folder, a pipe or another file that is no disk, and a missing disk such as /dev/sdz,
// none of which becomes an image), or carries on; `created` tells whether the image is new.
CommandStep PrepareImage(const std::string& device, const std::optional<std::uint64_t>& size,
                                bool& created);

// Before raw writes to a block device or an image: unmounts what is mounted of its disk
// and of block views over it, and answers an exit code when something stays mounted or
// held; nothing for free disks.
// Write commands call it before they look at the disk, since the look opens it exclusively.
// An image is held for the rest of the job (the process), so no other job writes or reads
// it in between.
CommandStep PrepareForWriting(const std::string& path);

// After the job, whatever it answered: each block device that PrepareForWriting let it
// write is restarted (its block views' caches dropped, its partition table read again, a
// change announced), so that the system sees what is on the disk now. Images have nothing
// to restart.
void RestartWrittenDisks();

// A file leaving a disk (a volume's file, a block's image) as the new leaf `leaf` of
// `folder`, through the host's writer (files/host_writer.h): the leaf passes the host's
// rule for names, replaces nothing and goes through no link; done once its bytes and the
// folder's entry are durable, else nothing of it is left.
HostStatus WriteNewHostFile(const std::filesystem::path& folder, std::string_view leaf,
                            std::span<const std::uint8_t> bytes);
// Why a host write failed, in English: the name's refusal or the system's words.
std::string HostFailureText(const HostFailure& failure);
// A path the user gave, as the folder its last name lies in ("." for a bare name) and that
// name in UTF-8, as the writer takes a leaf.
std::filesystem::path FolderOfPath(const std::filesystem::path& path);
std::string LeafOfPath(const std::filesystem::path& path);
// The leaf (UTF-8) inside `folder`, as a path the standard library looks at.
std::filesystem::path LeafPath(const std::filesystem::path& folder, std::string_view leaf);

// What a job that addresses sectors needs of its disk: its sector count and its first
// partition (sector 0 and the whole disk when it has none).
struct DiskExtent {
  std::uint32_t sectorCount = 0;
  std::uint64_t partitionStart = 0;
  std::uint64_t partitionLength = 0;
};

// Reads the disk's capacity and first partition at `path`; refuses (saying why, naming
// `deviceText`) a disk it cannot read, one without 512-byte sectors and one whose first
// partition starts past sector 0xFFFFFFFF.
CommandStep ProbeDiskExtent(const std::string& deviceText, const std::string& path, DiskExtent& extent);

// The disk as the block layouts see it.
BlockDiskExtent BlockExtentOf(const DiskExtent& extent);

// A block job's --layout and --type as given ("" when not) and what it does with them.
struct LayoutRequest {
  std::string layout;  // "100", "1000" or ""
  std::string type;    // "720K", "1.2M", "1.44M" or ""
  bool writes = false;
  std::optional<std::uint32_t> block;  // the block the job is on; none: every block
};

// The layout a job on the disk's existing blocks takes, or an exit code after saying why
// not. A writer takes the layout the disk fits (narrowed by --layout), which --type must
// agree with, and is refused, naming the candidates, when none or more than one fits: a
// floppy placed at a guessed slot would overlap its neighbours. A reader may look at a
// disk as any layout and type it names; told neither, it takes the one ChooseBlockLayout
// (blocks/block_scan.h) prefers and says on stderr when others fit too, or is refused,
// naming --layout, when the fits that tie place its block differently.
CommandStep ResolveBlockLayout(const std::string& deviceText, const std::string& path, const DiskExtent& extent,
                               const LayoutRequest& request, FloppyBlockLayout& layout);

// "stick.img: reading the 100-floppy layout of 1.44M blocks; the 1000-floppy layout also
// fits (--layout 1000)": what a reader of a disk that fits several layouts says on stderr.
std::string LayoutStatementText(const std::string& deviceText, const FloppyBlockLayout& read,
                                const std::vector<FloppyBlockLayout>& alsoFit);

// --layout's values.
inline constexpr const char* kLayoutOptionHelp =
    "Block layout: 100 (from the first partition's start, the type's stride) or 1000 (the emulator drive's own: "
    "1.44M floppies in slots of 3200 sectors from sector 0); default: the disk's own";

// "720K", "1.2M", "1.44M" and back; kNoFloppyType for any other name.
FloppyType FloppyTypeNamed(const std::string& name);
std::string FloppyTypeName(FloppyType type);

}  // namespace quorvex::cli
