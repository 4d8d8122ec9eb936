// quorvex-cli blocks: floppy blocks on images and block devices, addressed directly (block
// k at the layout's base + k slots: the first partition's start and the type's stride, or
// sector 0 and 3200 sectors in the 1000-floppy layout), without a block filter.
// The verbs live in files of their own (blocks_write_commands.cpp, blocks_list_command.cpp,
// blocks_transfer_commands.cpp) over blocks_support.h; this file registers them.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/blocks_support.h"
#include "cli/commands.h"

namespace quorvex::cli {

using namespace block_commands;

namespace {

// `type` is bound by reference and filled during parsing, so it has to outlive this call; the
// callers pass fields of argument structs held by shared pointers. IsMember turns down a spelling
// outside the three with a parse error, and an option left out leaves the string empty, which
// RunMake reads as "not given".
void AddTypeOption(CLI::App* command, std::string& type, bool required) {
  CLI::Option* option =
      command->add_option("--type", type, "Floppy type of the blocks")->check(CLI::IsMember({"720K", "1.2M", "1.44M"}));
  // The callers in this file pass false. A make in the 1000-floppy layout needs no type, so the
  // demand for one is made in RunMake, where the layout is known too.
  if (required) option->required();
}

// An omitted --layout stays an empty string. RunMake then lays out the 100-floppy form, while the
// verbs on existing blocks hand the empty text to JobLayout, which settles the layout from the
// disk.
void AddLayoutOption(CLI::App* command, std::string& layout) {
  command->add_option("--layout", layout, kLayoutOptionHelp)->check(CLI::IsMember({"100", "1000"}));
}

// An empty `dos` means floppies that do not boot, and BootChoiceArgument then returns before it
// looks at the folder. capture_default_str copies the value `systemFiles` has at this moment into
// the help text, so the struct's default must be set before this call.
void AddBootOptions(CLI::App* command, std::string& dos, std::string& systemFiles) {
  command->add_option("--dos", dos, "Make DOS-bootable floppies with this DOS version's system files")
      ->check(CLI::IsMember({"6.22", "7.1"}));
  command
      ->add_option("--sysfiles", systemFiles,
                   "Folder holding OS6A..OS6C (6.22) or OS7A..OS7C (7.1): IO.SYS, MSDOS.SYS, COMMAND.COM")
      ->capture_default_str();
}

}  // namespace

// Parsing and running are kept apart: a verb's callback merely stores a closure in `job`, and the
// exit code comes from calling that closure later. `job` is captured by reference, so the caller's
// object must live at least until parsing has ended.
void AddBlocksCommands(CLI::App& app, Job& job) {
  CLI::App* blocks = app.add_subcommand(
      "blocks",
      "Floppy blocks: up to 100 floppies side by side from the first partition's start, or up to 1000 "
      "in the emulator drive's own layout");
  // Exactly one verb has to follow; `blocks` alone is a parse error and leaves `job` as it was.
  blocks->require_subcommand(1);
  // For example, block 3 of a 1.44M disk begins 3 x 3072 = 9216 sectors after the partition's
  // start, but in the 1000-floppy layout at sector 3 x 3200 = 9600 of the disk. The same number
  // therefore names different places, which is why a job must settle the layout first.
  blocks->footer(
      "Block k begins k strides after the first partition's start: 2048 sectors for 720K, 3072 for 1.2M and "
      "1.44M. In the 1000-floppy layout (--layout 1000) block k is a 1.44M floppy at sector k x 3200. Jobs on "
      "existing blocks take the layout the disk fits and refuse to write when none or more than one does; of "
      "several, a reader takes the one with the most floppies and says so.");

  // The options write into this object after the function has returned. The shared pointer copied
  // into the callback, and from there into the job, keeps it alive; a plain local would leave the
  // options with dangling references.
  auto make = std::make_shared<MakeArguments>();
  CLI::App* makeCommand = blocks->add_subcommand("make", "Write COUNT empty floppies FLPPY0, FLPPY1, ... from block 0");
  makeCommand->add_option("DEVICE", make->device, "Disk image or block device")->required();
  AddLayoutOption(makeCommand, make->layout);
  AddTypeOption(makeCommand, make->type, false);
  makeCommand
      ->add_option("--count", make->count, "Blocks wanted; cut to those that fit, and to 100 (1000 with --layout 1000)")
      ->required();
  // The size is kept as text here; RunMake has ParseSizeArgument turn it into a number.
  makeCommand->add_option("--size", make->size, "Create a missing image of SIZE bytes (K, M, G suffixes)");
  AddBootOptions(makeCommand, make->dos, make->systemFiles);
  makeCommand->add_flag("--yes,-y", make->assumeYes, "Do not ask for confirmation");
  makeCommand->callback([&job, make] { job = [make] { return RunMake(*make); }; });

  auto list = std::make_shared<ListArguments>();
  CLI::App* listCommand = blocks->add_subcommand("list", "List the blocks from block 0 as the block scan judges them");
  listCommand->add_option("DEVICE", list->device, "Disk image or block device")->required();
  AddLayoutOption(listCommand, list->layout);
  AddTypeOption(listCommand, list->type, false);
  listCommand->callback([&job, list] { job = [list] { return RunList(*list); }; });

  auto format = std::make_shared<FormatArguments>();
  CLI::App* formatCommand = blocks->add_subcommand("format", "Write one empty floppy into block K");
  formatCommand->add_option("DEVICE", format->device, "Disk image or block device")->required();
  AddLayoutOption(formatCommand, format->layout);
  AddTypeOption(formatCommand, format->type, false);
  formatCommand->add_option("--block", format->block, "Block number, from 0")->required();
  // The field is an optional, so RunFormat can tell a missing --id from a given one and look for
  // the block's old label.
  formatCommand->add_option("--id", format->identifier,
                            "Identifier, up to 8 characters (default: the block's own, else FLPPYk)");
  AddBootOptions(formatCommand, format->dos, format->systemFiles);
  formatCommand->add_flag("--yes,-y", format->assumeYes, "Do not ask for confirmation");
  formatCommand->callback([&job, format] { job = [format] { return RunFormat(*format); }; });

  auto rename = std::make_shared<RenameArguments>();
  CLI::App* renameCommand = blocks->add_subcommand("rename", "Give block K a new identifier");
  renameCommand->add_option("DEVICE", rename->device, "Disk image or block device")->required();
  AddLayoutOption(renameCommand, rename->layout);
  AddTypeOption(renameCommand, rename->type, false);
  renameCommand->add_option("--block", rename->block, "Block number, from 0")->required();
  // There is no --yes flag here because RunRename asks no question: it replaces the label and not
  // the floppy's contents.
  renameCommand->add_option("NAME", rename->name, "New identifier, up to 8 characters")->required();
  renameCommand->callback([&job, rename] { job = [rename] { return RunRename(*rename); }; });

  auto import = std::make_shared<ImportArguments>();
  CLI::App* importCommand =
      blocks->add_subcommand("import", "Write a 720K, 1.2M or 1.44M floppy image file into block K");
  importCommand->add_option("DEVICE", import->device, "Disk image or block device")->required();
  importCommand->add_option("--block", import->block, "Block number, from 0")->required();
  // Positionals are filled in the order they are added, so DEVICE must be registered before FILE;
  // swapping the two would exchange source and destination.
  importCommand->add_option("FILE", import->file, "Floppy image file")->required();
  AddLayoutOption(importCommand, import->layout);
  AddTypeOption(importCommand, import->type, false);
  importCommand->add_flag("--yes,-y", import->assumeYes, "Do not ask for confirmation");
  importCommand->callback([&job, import] { job = [import] { return RunImport(*import); }; });

  auto exported = std::make_shared<ExportArguments>();
  CLI::App* exportCommand = blocks->add_subcommand(
      "export", "Read block K into FILE (--block K FILE), or every valid block into DIR/NNN-IDENT.img (--all DIR)");
  exportCommand->add_option("DEVICE", exported->device, "Disk image or block device")->required();
  exportCommand->add_option("TARGET", exported->target, "FILE with --block, DIR with --all")->required();
  // Block 0 is a valid choice, so an optional and not a zero marks the option as absent.
  CLI::Option* blockOption = exportCommand->add_option("--block", exported->block, "Block number, from 0");
  CLI::Option* allOption = exportCommand->add_flag("--all", exported->all, "Every valid block");
  // The parser refuses both options together. Giving neither still passes here and is caught at
  // the start of RunExport.
  blockOption->excludes(allOption);
  AddLayoutOption(exportCommand, exported->layout);
  AddTypeOption(exportCommand, exported->type, false);
  exportCommand->callback([&job, exported] { job = [exported] { return RunExport(*exported); }; });
}

}  // namespace quorvex::cli
