// quorvex-cli files: files in and out of one floppy block, or of a whole FAT volume (a
// FAT16 stick at its first partition, a plain floppy image), with no mount.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "app/texts.h"
#include "blocks/block_base.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "cli/cli_platform.h"
#include "cli/commands.h"
#include "disk/disk_text.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "files/fat_volume.h"
#include "files/host_names.h"

namespace quorvex::cli {
namespace {

// A new action also needs its case in RunFiles, its row in the verbs table and, if it changes the
// volume, its place in Writes.
enum class Action { List, Get, Put, Remove, MakeDirectory };

// One parsed command line. Each verb fills its own instance, and fields a verb offers no option
// for keep these defaults.
struct FilesArguments {
  Action action = Action::List;
  std::string device;
  // Optional because 0 is a valid block number; absence has to be told apart from block 0.
  std::optional<std::uint32_t> block;
  bool volume = false;
  std::string layout;
  std::string type;
  std::vector<std::string> paths;
  bool shortNames = false;
  bool replace = false;
  bool assumeYes = false;
};

// Decides whether the device is prepared for writing, how it is opened and whether a failed close
// fails the job, so an action missing here would get a read-only device.
bool Writes(Action action) { return action == Action::Put || action == Action::Remove || action == Action::MakeDirectory; }

std::string English(FilesError error) { return FilesErrorTextIn(error, kEnglish); }

// Where the volume lies: its first sector and the sectors it may take.
struct Window {
  std::uint32_t start = 0;
  // Passed to OpenFatVolume together with the start as the room the volume may take.
  std::uint64_t sectors = 0;
};

// The block's window, after the checks every block job makes: 512-byte sectors, a block
// base no partition table would be written over, a layout the disk fits (any a reader
// names), a block that exists.
std::optional<Window> BlockWindow(const FilesArguments& arguments, const std::string& path) {
  DiskExtent extent;
  if (ProbeDiskExtent(arguments.device, path, extent)) return std::nullopt;
  // Read-only even for a job that writes later, since this handle serves only the block base
  // check. RunFiles opens its own device once the window is known.
  SectorDevice opened = OpenSectorDevice(path, OpenMode::ReadOnly);
  if (!opened) {
    PrintError(OpenFailureText(arguments.device, opened.LastError().code));
    return std::nullopt;
  }
  const BlockBaseFault fault =
      CheckBlockBase(opened, extent.sectorCount, extent.partitionStart, extent.partitionLength);
  static_cast<void>(CloseSectorDevice(opened));  // only read
  if (const std::optional<TextId> refusal = BlockBaseRefusalText(fault)) {
    PrintError(EscapeDiskText(arguments.device) + ": " + std::string(TextIn(*refusal, kEnglish)));
    return std::nullopt;
  }
  FloppyBlockLayout layout;
  // Takes the layout and type as given, empty when the options were left out, and is told whether
  // the job writes. A true result ends the job.
  if (ResolveBlockLayout(arguments.device, path, extent,
                         {arguments.layout, arguments.type, Writes(arguments.action), arguments.block}, layout)) {
    return std::nullopt;
  }
  const BlockDiskExtent blockExtent = BlockExtentOf(extent);
  const std::uint32_t blocks = LayoutBlockCount(layout, blockExtent);
  // Blocks count from 0, so a disk of 100 blocks takes 0 to 99. RunFiles calls this function only
  // with a block given, which makes the dereference valid.
  if (*arguments.block >= blocks) {
    PrintError("block " + std::to_string(*arguments.block) + " is past the end of " + arguments.device + ": it holds " +
               std::to_string(blocks) + " " + FloppyTypeName(layout.floppyType) + " block" + (blocks == 1 ? "" : "s") +
               (layout.kind == LayoutKind::Thousand ? " of the 1000-floppy layout" : ""));
    return std::nullopt;
  }
  // The block number was checked against the count above, and the start is dereferenced on the
  // strength of that check.
  return Window{*LayoutBlockStart(layout, blockExtent, *arguments.block), FloppySectorsOfType(layout.floppyType)};
}

// The whole volume: the first partition of a disk with an MBR, else the disk from sector 0.
std::optional<Window> VolumeWindow(const FilesArguments& arguments, const std::string& path) {
  DiskExtent extent;
  if (ProbeDiskExtent(arguments.device, path, extent)) return std::nullopt;
  const std::uint32_t sectorCount = extent.sectorCount;
  const std::uint64_t start = extent.partitionStart;
  const std::uint64_t length = extent.partitionLength;
  // Also keeps the subtraction below from wrapping and proves that the start fits the 32 bits it
  // is cast to. A disk of 0 sectors is refused here too.
  if (start >= sectorCount) {
    PrintError(HostPathText(arguments.device) + ": its first partition starts past the disk's end");
    return std::nullopt;
  }
  const std::uint64_t room = sectorCount - start;
  // A length of 0 means everything from the start on, so an image with start 0 and 2880 sectors
  // gives all 2880. A longer partition is cut to the disk: start 2048 and length 100000 on 50000
  // sectors leave 47952.
  return Window{static_cast<std::uint32_t>(start), length == 0 ? room : std::min(length, room)};
}

// Loads the whole file into memory. Folders, devices and files that do not open give nullopt,
// while an empty file gives an empty vector, so callers must test the optional and not the size.
std::optional<std::vector<std::uint8_t>> ReadHostFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream input(path, std::ios::binary);
  if (!input) return std::nullopt;
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path, error));
  if (error) return std::nullopt;
  // A read that comes up short sets the stream's fail state, so a file that shrank in the meantime
  // is refused instead of being padded with zeros.
  if (!bytes.empty() && !input.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::nullopt;
  }
  return bytes;
}

// Adds a slash only where one is missing: "/" and "a.txt" give "/a.txt", "/docs" and "a.txt" give
// "/docs/a.txt".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Zero-padded fields keep the listing's columns aligned, as in "2024-03-05 09:07".
std::string Stamp(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour, time.minute);
  return text;
}

// `shown` is already escaped (a path on the volume with EscapeDiskText, a host path with
// HostPathText).
int Refuse(const std::string& shown, FilesError error) {
  // Returns the exit code so that callers can print and leave in one statement.
  PrintError(shown + ": " + English(error));
  return kExitFailure;
}

// The names a message lists, escaped: at most ten, then "...".
std::string Listed(const std::vector<std::string>& shown) {
  std::string text;
  // Twelve names give the first ten followed by ", ...", while exactly ten are listed in full.
  for (std::size_t i = 0; i < shown.size() && i < 10; ++i) text += (i == 0 ? "" : ", ") + shown[i];
  if (shown.size() > 10) text += ", ...";
  return text;
}

// A batch stopped at `failedShown`. With items done before it: how many of `total` (and,
// with `nameDone`, which), which failed and why ("2 of 5 files copied; c.txt failed: the
// volume has no room for that."). With none done: `alone`, what one item's failure says
// (for a change refused whole, that nothing was written).
int BatchFailed(const std::vector<std::string>& doneShown, std::size_t total, const std::string& what,
                bool nameDone, const std::string& failedShown, const std::string& why, const std::string& alone) {
  // The length of the done list picks the message, so callers must add an item only after it has
  // succeeded.
  if (doneShown.empty()) {
    PrintError(alone);
  } else {
    PrintError(std::to_string(doneShown.size()) + " of " + std::to_string(total) + " " + what +
               (nameDone ? " (" + Listed(doneShown) + ")" : "") + "; " + failedShown + " failed: " + why);
  }
  return kExitFailure;
}

// Asks before a job that removes or replaces what is on the volume; carries on when given.
CommandStep Ask(const std::string& question, bool assumeYes) {
  // The result is empty to carry on and otherwise holds the exit code, which is why callers test
  // it and then return its value.
  const Consent consent = Confirm(question, assumeYes);
  if (consent == Consent::Given) return kCarryOn;
  return ExitCodeFor(consent);
}

// "a.txt", "a.txt and b.txt", "a.txt, b.txt and c.txt"; past five, "12 files and folders (...)".
std::string Named(const std::vector<std::string>& shown, const char* kind) {
  // Expects at least one name, since an empty list gives an empty text and a question with a gap.
  // RunPut checks for that itself, and RunRemove relies on the check in RunFiles.
  if (shown.size() == 1) return shown.front();
  if (shown.size() > 5) return std::to_string(shown.size()) + " " + kind + " (" + Listed(shown) + ")";
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // The first name gets no separator, the last " and ", those between a comma. With two names
    // the second is also the last, which gives "a.txt and b.txt".
    text += (i == 0 ? "" : i + 1 == shown.size() ? " and " : ", ") + shown[i];
  }
  return text;
}

// Folders are printed as they are read, so a failure at a later one leaves the earlier listings on
// the screen and skips the free space line.
int RunList(FatVolume& fat, const std::vector<std::string>& paths) {
  const std::vector<std::string> directories = paths.empty() ? std::vector<std::string>{"/"} : paths;
  for (const std::string& directory : directories) {
    FilesResult<std::vector<FileEntry>> listed = fat.List(directory);
    if (!listed) return Refuse(EscapeDiskText(directory), listed.Error());
    // A heading is needed only to tell several listings apart.
    if (directories.size() > 1) std::cout << EscapeDiskText(directory) << ":\n";
    for (const FileEntry& entry : listed.Value()) {
      char size[16];
      // Ten columns hold the largest 32-bit size, 4294967295, and the "<DIR>" text below is padded
      // to the same width.
      std::snprintf(size, sizeof size, "%10u", entry.size);
      std::cout << Stamp(entry.modified) << "  " << (entry.IsDirectory() ? "     <DIR>" : size) << "  ";
      std::string shortName = EscapeDiskText(entry.shortName);
      // Pads to 12, the width of an 8.3 name with its dot. The max is needed because escaping can
      // lengthen a name and a plain resize to 12 would cut it.
      shortName.resize(std::max<std::size_t>(shortName.size(), 12), ' ');
      std::cout << shortName << "  " << EscapeDiskText(entry.name) << "\n";
    }
  }
  FilesResult<std::uint64_t> free = fat.FreeBytes();
  if (!free) return Refuse("/", free.Error());
  std::cout << HumanSize(free.Value()) << " (" << free.Value() << " bytes) free\n";
  return kExitSuccess;
}

// get PATH... DEST: several files go into the folder DEST; one file may go to a new file.
int RunGet(FatVolume& fat, const std::vector<std::string>& paths) {
  // Checked here and not by the option parser, because PATH is one list for all verbs and may be
  // empty for ls.
  if (paths.size() < 2) {
    PrintError("files get: give the files to copy and a destination");
    return kExitUsage;
  }
  const std::filesystem::path destination(paths.back());
  std::error_code error;
  // The error_code overload does not throw; a destination that is missing or can't be examined
  // counts as no folder and is then taken as the name of a new file.
  const bool intoFolder = std::filesystem::is_directory(destination, error);
  if (!intoFolder && paths.size() > 2) {
    PrintError(HostPathText(paths.back()) + " is not a folder");
    return kExitFailure;
  }
  // The last path is the destination, so it counts neither here nor in the loop.
  const std::size_t total = paths.size() - 1;
  std::vector<std::string> copied;
  // Each line printed names a file copied; a failure says how many went before it.
  const auto failed = [&](const std::string& shown, const std::string& why, const std::string& alone) {
    return BatchFailed(copied, total, "files copied", false, shown, why, alone);
  };
  for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
    const std::string shown = EscapeDiskText(paths[i]);
    // Looked up one by one as the copying proceeds, so a wrong name later in the list stops the
    // batch after the earlier files have been written.
    FilesResult<FileEntry> entry = fat.Find(paths[i]);
    if (!entry) {
      return failed(shown, FilesFailureReason(entry.Error(), kEnglish), shown + ": " + English(entry.Error()));
    }
    // The file becomes one leaf of the folder: the entry's name from the disk, or the name
    // given for the one new file; either passes the host's rule first.
    const std::filesystem::path folder = intoFolder ? destination : FolderOfPath(destination);
    // In a folder the file gets the name the entry holds, not the path as typed, so a match by
    // other letter case or by short name still lands under the entry's own name.
    const std::string leaf = intoFolder ? entry.Value().name : LeafOfPath(destination);
    const std::string leafShown = EscapeDiskText(leaf);
    // Comes before the target path is built, so a name the host's rules refuse never becomes part
    // of a path.
    if (const HostNameFault fault = CheckHostLeafName(leaf, Host().HostFiles().Rules()); fault != HostNameFault::None) {
      const std::string refusal = leafShown + ": " + HostFailureText({fault});
      return failed(shown, refusal, refusal);
    }
    const std::filesystem::path target = intoFolder ? destination / leaf : destination;
    const std::string host = HostPathText(target.string());
    const auto exists = [&] { return failed(shown, host + " exists and is not replaced", host + " exists; not replacing it"); };
    // symlink_status does not follow links, so even a link to nothing counts as existing. Two
    // sources with one name also end here: after "/a/x.txt", copying "/b/x.txt" to the same folder
    // reports 1 of 2 files copied.
    if (std::filesystem::exists(std::filesystem::symlink_status(LeafPath(folder, leaf), error))) return exists();
    FilesResult<std::vector<std::uint8_t>> bytes = fat.ReadFile(paths[i]);
    if (!bytes) {
      return failed(shown, FilesFailureReason(bytes.Error(), kEnglish), shown + ": " + English(bytes.Error()));
    }
    if (const HostStatus written = WriteNewHostFile(folder, leaf, bytes.Value()); !written) {
      // The name can be taken between the test above and this write; the outcome is then worded
      // the same as if it had been there at first.
      if (written.Failure().systemError == EEXIST) return exists();
      const std::string why = HostFailureText(written.Failure());
      // A refused name is a matter of the leaf alone, so the message shows the leaf and not the
      // whole host path.
      if (written.Failure().NameRefused()) return failed(shown, leafShown + ": " + why, leafShown + ": " + why);
      return failed(shown, "writing " + host + ": " + why, "writing " + host + " failed: " + why);
    }
    std::cout << shown << " -> " << HostPathText(target.string()) << "\n";
    copied.push_back(shown);
  }
  return kExitSuccess;
}

// put FILE... DEST: DEST is a folder of the volume, or for one file the name it gets.
// `where` names the volume for a question ("block 5 of stick.img"), escaped.
int RunPut(FatVolume& fat, const std::vector<std::string>& paths, const WriteOptions& options,
           const std::string& where, bool assumeYes) {
  if (paths.size() < 2) {
    PrintError("files put: give the files to copy and a destination");
    return kExitUsage;
  }
  const std::string& destination = paths.back();
  // A failed lookup is no error yet: with one source, the destination may be the name of a file
  // still to be made.
  FilesResult<FileEntry> target = fat.Find(destination);
  // True for a path of slashes only, and for an empty one. The root is thereby a folder whatever
  // the lookup returned.
  const bool root = destination.find_first_not_of('/') == std::string::npos;
  const bool intoFolder = root || (target && target.Value().IsDirectory());
  if (!intoFolder && paths.size() > 2) {
    // A destination that exists but is a file gets NotADirectory; otherwise the lookup's own error
    // says why.
    return Refuse(EscapeDiskText(destination), target ? FilesError::NotADirectory : target.Error());
  }
  // Every source is read before anything is written.
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<std::string> onVolume;
  for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
    // An unreadable source thus leaves the volume untouched, at the price of holding all the files
    // in memory at once.
    std::optional<std::vector<std::uint8_t>> bytes = ReadHostFile(paths[i]);
    if (!bytes) {
      PrintError("cannot read " + HostPathText(paths[i]) + " as a file");
      return kExitFailure;
    }
    contents.push_back(std::move(*bytes));
    // Only the last part of the host path is kept: "/home/me/a.txt" put into "/docs" becomes
    // "/docs/a.txt". The entries of both vectors run parallel to the sources in paths.
    onVolume.push_back(intoFolder ? JoinPath(destination, std::filesystem::path(paths[i]).filename().string())
                                  : destination);
  }
  // New files go unasked; files that --replace would replace are named first.
  if (options.replace) {
    std::vector<std::string> replaced;
    for (const std::string& path : onVolume) {
      // Folders are left out of the question, and a path that isn't found is a new file. Without
      // --replace this pass is skipped and WriteFile gets replace as false.
      const FilesResult<FileEntry> found = fat.Find(path);
      if (found && !found.Value().IsDirectory()) replaced.push_back(EscapeDiskText(path));
    }
    if (!replaced.empty()) {
      // One question covers the whole batch and comes before the first write, so a no changes
      // nothing.
      if (const CommandStep ended = Ask("Replace " + Named(replaced, "files") + " on " + where + "?", assumeYes)) {
        return *ended;
      }
    }
  }
  const std::size_t total = onVolume.size();
  std::vector<std::string> copied;
  for (std::size_t i = 0; i < total; ++i) {
    const std::string shown = EscapeDiskText(onVolume[i]);
    // contents, onVolume and paths share the index here; the destination, last in paths, is never
    // reached because total counts the sources only.
    FilesResult<std::string> written = fat.WriteFile(onVolume[i], contents[i], options);
    // A failed write is put back whole: only the files before it are on the volume.
    if (!written) {
      return BatchFailed(copied, total, "files copied", false, shown, FilesFailureReason(written.Error(), kEnglish),
                         shown + ": " + English(written.Error()));
    }
    std::cout << HostPathText(paths[i]) << " -> " << shown << " (" << EscapeDiskText(written.Value()) << ")\n";
    copied.push_back(shown);
  }
  return kExitSuccess;
}

// Asks about every removal, unlike RunPut, which asks only where files would be replaced. The
// names come from the command line and are not looked up before the question.
int RunRemove(FatVolume& fat, const std::vector<std::string>& paths, const std::string& where, bool assumeYes) {
  std::vector<std::string> shown;
  for (const std::string& path : paths) shown.push_back(EscapeDiskText(path));
  if (const CommandStep ended = Ask("Remove " + Named(shown, "files and folders") + " from " + where + "?", assumeYes)) {
    return *ended;
  }
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Looked up right before its own removal, so the order given counts: "/d/a.txt" followed by
    // "/d" lets the folder be emptied before its turn.
    FilesResult<FileEntry> entry = fat.Find(paths[i]);
    // Files and folders take different calls. A failed lookup is turned into a status, so it
    // reaches the same report as a failed removal.
    FilesStatus done = entry ? (entry.Value().IsDirectory() ? fat.RemoveDirectory(paths[i]) : fat.Remove(paths[i]))
                             : FilesStatus(entry.Error());
    if (!done) {
      // Names the items already removed, because this job prints no line for each one as it goes.
      return BatchFailed(removed, paths.size(), "removed", true, shown[i], FilesFailureReason(done.Error(), kEnglish),
                         shown[i] + ": " + English(done.Error()));
    }
    removed.push_back(shown[i]);
  }
  return kExitSuccess;
}

// Needs no question, as it asks for new folders only. They are made in the order given, so "/a"
// has to come before "/a/b".
int RunMakeDirectory(FatVolume& fat, const std::vector<std::string>& paths, bool shortNames) {
  std::vector<std::string> made;
  for (const std::string& path : paths) {
    const std::string shown = EscapeDiskText(path);
    FilesResult<std::string> result = fat.MakeDirectory(path, shortNames);
    if (!result) {
      return BatchFailed(made, paths.size(), "folders made", true, shown, FilesFailureReason(result.Error(), kEnglish),
                         shown + ": " + English(result.Error()));
    }
    std::cout << shown << " (" << EscapeDiskText(result.Value()) << ")\n";
    made.push_back(shown);
  }
  return kExitSuccess;
}

int RunFiles(const FilesArguments& arguments) {
  // Equal values mean that both were given or neither, and both cases are refused. From here on,
  // no block means the whole volume.
  if (arguments.block.has_value() == arguments.volume) {
    PrintError("files: give either --block K or --volume");
    return kExitUsage;
  }
  if (arguments.volume && (!arguments.type.empty() || !arguments.layout.empty())) {
    PrintError(std::string("files: ") + (arguments.type.empty() ? "--layout" : "--type") + " goes with --block");
    return kExitUsage;
  }
  const bool writes = Writes(arguments.action);
  // Only these two are checked here: ls takes an empty list as the root, and get and put count
  // their paths themselves.
  if ((arguments.action == Action::Remove || arguments.action == Action::MakeDirectory) && arguments.paths.empty()) {
    PrintError("files: give the paths on the volume");
    return kExitUsage;
  }
  const std::string path = AsPath(arguments.device);
  if (writes) {
    // Runs before the device is probed or opened. A value means the job must end with that exit
    // code.
    if (const auto refused = PrepareForWriting(path)) return *refused;
  }
  // Fixes the volume's place before the working device is opened; both functions do their probing
  // by path and leave no device open.
  const std::optional<Window> window = arguments.block ? BlockWindow(arguments, path) : VolumeWindow(arguments, path);
  if (!window) return kExitFailure;
  // Goes into the questions of put and rm, so the user sees which block or device is about to
  // change.
  const std::string where = arguments.block
                                ? "block " + std::to_string(*arguments.block) + " of " + HostPathText(arguments.device)
                                : HostPathText(arguments.device);
  // ls and get open read-only, so they need no write access to the disk.
  SectorDevice device = OpenSectorDevice(path, writes ? OpenMode::ReadWrite : OpenMode::ReadOnly);
  if (!device) {
    PrintError(OpenFailureText(arguments.device, device.LastError().code));
    return kExitFailure;
  }
  int result = kExitFailure;
  {
    // The volume works on the device opened above. This inner scope ends its life before the
    // device is closed, an order that must be kept when the code is moved.
    FilesResult<FatVolume> opened = OpenFatVolume(device, window->start, {window->sectors});
    if (!opened) {
      result = Refuse(arguments.block ? HostPathText(arguments.device) + " block " + std::to_string(*arguments.block)
                                      : HostPathText(arguments.device),
                      opened.Error());
    } else {
      FatVolume& fat = opened.Value();
      WriteOptions options;
      options.shortNamesOnly = arguments.shortNames;
      options.replace = arguments.replace;
      switch (arguments.action) {
        case Action::List: result = RunList(fat, arguments.paths); break;
        case Action::Get: result = RunGet(fat, arguments.paths); break;
        case Action::Put: result = RunPut(fat, arguments.paths, options, where, arguments.assumeYes); break;
        case Action::Remove: result = RunRemove(fat, arguments.paths, where, arguments.assumeYes); break;
        case Action::MakeDirectory: result = RunMakeDirectory(fat, arguments.paths, arguments.shortNames); break;
      }
    }
  }
  // A failed close turns even a finished write job into a failure, since data may not have reached
  // the disk. After ls or get it doesn't matter and the job's own result stands.
  if (CloseSectorDevice(device) != SectorResult::Ok && writes) {
    PrintError("flushing " + HostPathText(arguments.device) + " failed: " + SystemErrorText(device.LastError().code));
    return kExitFailure;
  }
  return result;
}

}  // namespace

// Builds one subcommand for each verb from the table. Parsing only fills the arguments and stores
// a job; the disk is touched when that job is run.
void AddFilesCommands(CLI::App& app, Job& job) {
  CLI::App* files = app.add_subcommand(
      "files", "Files in and out of floppy block K (--block K) or of a whole FAT volume (--volume), with no mount");
  // Plain "files" without a verb is rejected by the parser, so RunFiles can count on an action
  // having been chosen.
  files->require_subcommand(1);
  files->footer(
      "--volume takes a FAT16 stick at its first partition (or from sector 0 without an MBR) and a plain floppy "
      "image. Paths on the volume use '/'; names match their long or short form in any letter case.");
  struct Verb {
    const char* name;
    Action action;
    const char* description;
    const char* paths;
  };
  const Verb verbs[] = {
      {"ls", Action::List, "List folders (default: the root) with date, size, short name and name", "Folders on the volume"},
      {"get", Action::Get, "Copy files off the volume: PATH... DEST (a folder, or a new file for one PATH)",
       "Files on the volume, then the destination"},
      {"put", Action::Put, "Copy files onto the volume: FILE... DEST (a folder on the volume, or the name for one FILE)",
       "Files to copy, then the destination on the volume"},
      {"rm", Action::Remove, "Remove files and empty folders", "Files or empty folders on the volume"},
      {"mkdir", Action::MakeDirectory, "Make folders (their parents must exist)", "Folders to make"},
  };
  for (const Verb& verb : verbs) {
    // Shared ownership keeps the fields alive: the parser writes into them after this function has
    // returned, and the stored job reads them later still. A fresh instance for each verb keeps
    // their values apart.
    auto arguments = std::make_shared<FilesArguments>();
    arguments->action = verb.action;
    CLI::App* command = files->add_subcommand(verb.name, verb.description);
    command->add_option("DEVICE", arguments->device, "Disk image or block device")->required();
    // Not marked as required, because ls works without a path. The other verbs check their number
    // of paths when they run.
    command->add_option("PATH", arguments->paths, verb.paths);
    command->add_option("--block", arguments->block, "Floppy block number, from 0");
    command->add_flag("--volume", arguments->volume, "The whole FAT volume instead of a block");
    // A wrong type is refused while parsing. Left out, the field stays empty, which RunFiles
    // relies on to tell whether the option was given with --volume.
    command->add_option("--type", arguments->type, "Floppy type of the blocks (default: the disk's own)")
        ->check(CLI::IsMember({"720K", "1.2M", "1.44M"}));
    command->add_option("--layout", arguments->layout, kLayoutOptionHelp)->check(CLI::IsMember({"100", "1000"}));
    // Options are added only to the verbs that use them, so "ls --short-names" is a parse error
    // and not silently ignored.
    if (verb.action == Action::Put || verb.action == Action::MakeDirectory) {
      command->add_flag("--short-names", arguments->shortNames,
                        "Store 8.3 names only, for machines that read no long names");
    }
    if (verb.action == Action::Put) {
      command->add_flag("--replace", arguments->replace, "Replace files of the same name (asked first)");
    }
    if (verb.action == Action::Put || verb.action == Action::Remove) {
      command->add_flag("--yes,-y", arguments->assumeYes, "Do not ask before removing or replacing files");
    }
    // The inner lambda holds its own copy of the pointer, so the job stays valid after the parser
    // is gone. job is captured by reference and must outlive parsing.
    command->callback([&job, arguments] { job = [arguments] { return RunFiles(*arguments); }; });
  }
}

}  // namespace quorvex::cli
