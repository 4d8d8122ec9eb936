// What the files of quorvex-cli's blocks command share: the disk as the block layout sees it,
// the checks every verb starts with, and each verb's arguments and run. Internal to cli/:
// main.cpp reaches the verbs through AddBlocksCommands alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "blocks/block_layout.h"
#include "cli/cli_support.h"
#include "disk/sector_device.h"

namespace quorvex::cli::block_commands {

// The disk as the block layout sees it.
struct BlockDevice {
  std::string path;
  std::uint32_t baseSector = 0;
  std::uint64_t partitionLength = 0;
  DiskExtent extent;
};

CommandStep ProbeBlockDevice(const std::string& deviceText, BlockDevice& device);
std::uint32_t LayoutBlocks(const BlockDevice& device, const FloppyBlockLayout& layout);
// Block k's first sector, or an exit code after saying why it is refused.
std::optional<std::uint32_t> BlockStart(const std::string& deviceText, const BlockDevice& device,
                                        const FloppyBlockLayout& layout, std::uint32_t block, int& exitCode);
// Closes a device that was written; a failed flush is said and answered kExitFailure.
int CloseAndReport(SectorDevice& device, const std::string& deviceText);
// The layout of a job on the disk's existing blocks (see ResolveBlockLayout).
std::optional<FloppyBlockLayout> JobLayout(const std::string& deviceText, const BlockDevice& device,
                                           const LayoutRequest& request, int& exitCode);

// make, format, rename: blocks_write_commands.cpp
struct MakeArguments {
  std::string device;
  std::string layout;
  std::string type;
  std::uint32_t count = 0;
  std::string size;
  std::string dos;
  std::string systemFiles = "SysFile";
  bool assumeYes = false;
};
int RunMake(const MakeArguments& arguments);

struct FormatArguments {
  std::string device;
  std::string layout;
  std::string type;
  std::uint32_t block = 0;
  std::optional<std::string> identifier;
  std::string dos;
  std::string systemFiles = "SysFile";
  bool assumeYes = false;
};
int RunFormat(const FormatArguments& arguments);

struct RenameArguments {
  std::string device;
  std::string layout;
  std::string type;
  std::uint32_t block = 0;
  std::string name;
};
int RunRename(const RenameArguments& arguments);

// list: blocks_list_command.cpp
struct ListArguments {
  std::string device;
  std::string layout;
  std::string type;
};
int RunList(const ListArguments& arguments);

// import, export: blocks_transfer_commands.cpp
struct ImportArguments {
  std::string device;
  std::uint32_t block = 0;
  std::string file;
  std::string layout;
  std::string type;
  bool assumeYes = false;
};
int RunImport(const ImportArguments& arguments);

struct ExportArguments {
  std::string device;
  std::string target;
  std::optional<std::uint32_t> block;
  bool all = false;
  std::string layout;
  std::string type;
};
int RunExport(const ExportArguments& arguments);

}  // namespace quorvex::cli::block_commands
