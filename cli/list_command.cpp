// quorvex-cli list: the drive list as the standard-edition page shows it.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/platform_host.h"
#include "cli/cli_platform.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "discovery/drive_list.h"
#include "platform/image/image_backend.h"

namespace quorvex::cli {
namespace {

// The host lists its own USB disks and the images the command named; a named image that
// is no file (a pipe, a device, a folder) is refused rather than left out unsaid.
int RunList(const std::vector<std::string>& images) {
  for (const std::string& image : images) {
    if (const int refused = RefusalOfImageFile(image); refused != 0) {
      PrintError(OpenFailureText(image, refused));
      return kExitFailure;
    }
  }
  DiskSource& source = Host().Disks();
  DriveTable table{};
  StoredDriveList list;
  RefreshDriveList(DrivePage::Standard, list, table, source, 0);

  for (std::size_t i = 0; i < list.Entries().size(); ++i) {
    const std::string deviceName(TextOf(table[i].deviceName));
    std::cout << list.Entries()[i] << "\t" << source.DevicePathOf(deviceName).value_or(deviceName) << "\n";
  }
  if (list.Entries().empty()) {
    std::cerr << "no USB disks found"
              << (!MayOpenRawDisks() ? std::string(" (disks are listed only when this user may write them; ") +
                                          RawDiskPrivilegeHint() + ")"
                                    : std::string())
              << "\n";
  }
  return kExitSuccess;
}

}  // namespace

void AddListCommand(CLI::App& app, Job& job, std::vector<std::string>& hostImages) {
  CLI::App* command = app.add_subcommand(
      "list", "List the USB disks as the standard-edition page does: entry, then the disk's device path");
  // A missing file is a usage error; what is there but no image file (a folder, a pipe, a
  // device, also one the system's look does not find, as NUL on Windows) the job refuses.
  const CLI::Validator presentOrRefused(
      [](std::string& path) { return RefusalOfImageFile(path) != 0 ? std::string() : CLI::ExistingPath(path); }, "FILE",
      "ExistingPath");
  command->add_option("--image", hostImages, "Also list this disk image as a USB disk (repeatable)")
      ->check(presentOrRefused);
  // The images are copied: main() hands its own list on to the host before the job runs.
  command->callback([&job, &hostImages] { job = [images = hostImages] { return RunList(images); }; });
}

}  // namespace quorvex::cli
