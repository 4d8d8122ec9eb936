// The command families of quorvex-cli; each adds its subcommands to the app.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_support.h"

namespace quorvex::cli {

// floppy, info
void AddFloppyCommands(CLI::App& app, Job& job);
// list
// The images `list --image` names go into `hostImages`, which the host is made with.
void AddListCommand(CLI::App& app, Job& job, std::vector<std::string>& hostImages);

// format
void AddFormatCommands(CLI::App& app, Job& job);

// blocks make, list, format, rename, import, export
void AddBlocksCommands(CLI::App& app, Job& job);

// view DEVICE on|off|status|select K
void AddViewCommand(CLI::App& app, Job& job);

// files ls|get|put|rm|mkdir DEVICE (--block K | --volume) PATH...
void AddFilesCommands(CLI::App& app, Job& job);

// monitor [--count N] [--timeout SECONDS]
void AddMonitorCommand(CLI::App& app, Job& job);

}  // namespace quorvex::cli
