// quorvex-cli: prepares disks and disk images for floppy-drive emulators from scripts.
#include <CLI/CLI.hpp>

#include "app/integrity.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/win32_host.h"
#else
#include "platform/linux/linux_host.h"
#endif

int main(int argc, char** argv) {
  using namespace quorvex;
#if defined(_WIN32)
  // Lines end as on Linux, so scripts read the same output on both.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  CLI::App app{"Prepares USB disks and disk images for floppy-drive emulators.", "quorvex-cli"};
  app.require_subcommand(1);
  // "/Designs" is a path inside a floppy, not a Windows-style option, on every system.
  app.allow_windows_style_options(false);
  bool trace = false;
  app.add_flag("--trace", trace, "Print diagnostic trace lines on standard error");
  app.footer(
#if defined(_WIN32)
      "DEVICE is a disk image file, a disk such as \\\\.\\PhysicalDrive1, or a drive letter such as E: for its disk.\n"
#else
      "DEVICE is a disk image file or a block device such as /dev/sdb.\n"
#endif
      "Exit status: 0 success, 1 the job failed, 2 usage error.");

  cli::Job job;
  cli::AddFloppyCommands(app, job);
  std::vector<std::string> listedImages;
  cli::AddListCommand(app, job, listedImages);
  cli::AddFormatCommands(app, job);
  cli::AddBlocksCommands(app, job);
#if !defined(_WIN32)
  // The block view is a loop device; on Windows the filter driver shows blocks instead.
  cli::AddViewCommand(app, job);
#endif
  cli::AddFilesCommands(app, job);
#if !defined(_WIN32)
  cli::AddMonitorCommand(app, job);
#endif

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
  const PlatformHostOptions options{
      .images = std::move(listedImages), .hostDisks = true, .deviceEvents = false, .traceToStandardError = trace};
#if defined(_WIN32)
  Win32Host host(options);
#else
  LinuxHost host(options);
#endif
  cli::UseHost(&host);
  const int status = job ? job() : cli::kExitUsage;
  cli::RestartWrittenDisks();
  cli::UseHost(nullptr);
  return status;
}
