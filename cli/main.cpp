// quorvex-cli: prepares disks and disk images for floppy-drive emulators from scripts.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

#include "cli/commands.h"
#include "platform/linux/host.h"

int main(int argc, char** argv) {
  using namespace quorvex;
  CLI::App app{"Prepares USB disks and disk images for floppy-drive emulators.", "quorvex-cli"};
  app.require_subcommand(1);
  bool trace = false;
  app.add_flag("--trace", trace, "Print diagnostic trace lines on standard error");
  app.footer(
      "DEVICE is a disk image file or a block device such as /dev/sdb.\n"
      "Exit status: 0 success, 1 the job failed, 2 usage error.");

  cli::WriteOptions floppyOptions;
  std::string floppyType = "1.44M";
  std::string sizeText;
  const std::map<std::string, FloppyFormat> types{
      {"720K", FloppyFormat::Size720K}, {"1.2M", FloppyFormat::Size1200K}, {"1.44M", FloppyFormat::Size1440K}};
  CLI::App* floppy = app.add_subcommand("floppy", "Write one empty floppy at the start of DEVICE");
  floppy->add_option("DEVICE", floppyOptions.device, "Disk image or block device")->required();
  floppy->add_option("--type", floppyType, "Floppy format")
      ->check(CLI::IsMember({"720K", "1.2M", "1.44M"}))
      ->default_val("1.44M");
  floppy->add_option("--size", sizeText, "Create a missing image of SIZE bytes (K, M, G suffixes)");
  floppy->add_flag("--yes,-y", floppyOptions.assumeYes, "Do not ask for confirmation");

  std::string infoDevice;
  CLI::App* info = app.add_subcommand("info", "Show capacity, first partition and file system of DEVICE");
  info->add_option("DEVICE", infoDevice, "Disk image or block device")->required();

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

  InitialiseLinuxHost({.traceToStandardError = trace});
  if (floppy->parsed()) {
    if (!sizeText.empty()) {
      floppyOptions.size = cli::ParseSize(sizeText);
      if (!floppyOptions.size) {
        std::cerr << "quorvex-cli: --size: '" << sizeText << "' is not a whole number of 512-byte sectors\n";
        return cli::kExitUsage;
      }
    }
    return cli::RunFloppy(floppyOptions, types.at(floppyType));
  }
  return cli::RunInfo(infoDevice);
}
