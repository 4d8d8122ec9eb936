// quorvex-cli: prepares disks and disk images for floppy-drive emulators from scripts.
#include <CLI/CLI.hpp>

#include "app/integrity.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "platform/linux/linux_host.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  CLI::App app{"Prepares USB disks and disk images for floppy-drive emulators.", "quorvex-cli"};
  app.require_subcommand(1);
  bool trace = false;
  app.add_flag("--trace", trace, "Print diagnostic trace lines on standard error");
  app.footer(
      "DEVICE is a disk image file or a block device such as /dev/sdb.\n"
      "Exit status: 0 success, 1 the job failed, 2 usage error.");

  cli::Job job;
  cli::AddFloppyCommands(app, job);
  cli::AddListCommand(app, job);
  cli::AddFormatCommands(app, job);
  cli::AddBlocksCommands(app, job);
  cli::AddViewCommand(app, job);
  cli::AddFilesCommands(app, job);

  // A refusal is one line, like every other message of the tool.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "quorvex-cli: " + std::string(error.what()) + " (see --help)\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return cli::kExitUsage;
  }
  // Built-in code and texts that are not what the build made stop every command.
  if (const auto damaged = DamagedBuiltInData()) {
    cli::PrintError(BuiltInDataDamagedText(*damaged));
    return cli::kExitFailure;
  }
  // The command line watches no device events and lists images only where a command names them.
  LinuxHost host({.images = {}, .hostDisks = true, .hotplug = false, .traceToStandardError = trace});
  cli::UseHost(&host);
  const int status = job ? job() : cli::kExitUsage;
  cli::UseHost(nullptr);
  return status;
}
