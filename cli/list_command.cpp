// quorvex-cli list: the drive list as the standard-edition page shows it.
#include <CLI/CLI.hpp>


#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_platform.h"
#include "cli/commands.h"
#include "discovery/drive_list.h"
#include "platform/image/image_disk_source.h"
#if defined(_WIN32)
#include "platform/win32/win32_block_filter.h"
#include "platform/win32/win32_disk_source.h"
#else
#include "platform/linux/linux_disk_source.h"
#endif

namespace quorvex::cli {
namespace {

int RunList(const std::vector<std::string>& images) {
#if defined(_WIN32)
  win32::Win32BlockFilter filter;
  win32::Win32DiskSource host(filter);
#else
  LinuxDiskSource host;
#endif
  ImageDiskSource imageSource(images);
  ChainedDiskSource source({&host, &imageSource});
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

void AddListCommand(CLI::App& app, Job& job) {
  auto images = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "list", "List the USB disks as the standard-edition page does: entry, then the disk's device path");
  command->add_option("--image", *images, "Also list this disk image as a USB disk (repeatable)")
      ->check(CLI::ExistingFile);
  command->callback([&job, images] { job = [images] { return RunList(*images); }; });
}

}  // namespace quorvex::cli
