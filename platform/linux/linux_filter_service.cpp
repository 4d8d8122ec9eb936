#include "platform/linux/linux_filter_service.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "disk/trace.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/unique_fd.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The sysfs directory of a block device, e.g. /sys/devices/virtual/block/loop3.
std::optional<fs::path> SysfsDirectoryOf(dev_t device) {
  std::error_code error;
  const fs::path link = fs::path("/sys/dev/block") / (std::to_string(::major(device)) + ":" + std::to_string(::minor(device)));
  fs::path resolved = fs::canonical(link, error);
  if (error) return std::nullopt;
  return resolved;
}

std::optional<dev_t> ReadDev(const fs::path& file) {
  std::ifstream stream(file);
  unsigned major = 0;
  unsigned minor = 0;
  char colon = 0;
  if (!(stream >> major >> colon >> minor) || colon != ':') return std::nullopt;
  return ::makedev(major, minor);
}

std::optional<dev_t> NodeDevice(const std::string& node) {
  struct stat status {};
  if (::stat(node.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return std::nullopt;
  return status.st_rdev;
}

// Asks the kernel to announce a change of the device, as a new medium would; the desktop's
// disk daemon then looks at the contents again. Needs root; skipped quietly otherwise.
void AnnounceChange(dev_t device) {
  const auto directory = SysfsDirectoryOf(device);
  if (!directory) return;
  std::ofstream uevent(*directory / "uevent");
  uevent << "change" << std::flush;
}

// The devices whose mounts or holders reach the disk's sectors: the disk, its partitions
// and the views over it.
std::set<dev_t> DevicesOfDisk(const ViewedDisk& disk, const std::vector<BlockViewStatus>& views) {
  std::set<dev_t> devices;
  if (disk.blockDevice) {
    devices.insert(disk.device);
    if (const auto directory = SysfsDirectoryOf(disk.device)) {
      std::error_code error;
      for (const fs::directory_entry& entry : fs::directory_iterator(*directory, error)) {
        if (!fs::exists(entry.path() / "partition", error)) continue;
        if (const auto partition = ReadDev(entry.path() / "dev")) devices.insert(*partition);
      }
    }
  }
  for (const BlockViewStatus& view : views) {
    if (const auto device = NodeDevice(view.node)) devices.insert(*device);
  }
  return devices;
}

bool MountReaches(const MountEntry& mount, const std::set<dev_t>& devices) {
  if (devices.contains(mount.device)) return true;
  // FUSE mounts have a device number of their own; their source names the node.
  if (!mount.source.starts_with('/')) return false;
  const auto device = NodeDevice(mount.source);
  return device && devices.contains(*device);
}

// Whether something holds `node` exclusively (a mount, or a program); a held window of
// this process's own sector devices does not count.
bool HeldExclusively(const std::string& node) {
  UniqueFd probe(::open(node.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
  return !probe && (errno == EBUSY || errno == EAGAIN);
}

}  // namespace

std::string DiskNodeOfVolume(const std::string& node) {
  const auto device = NodeDevice(node);
  if (!device) return node;
  const auto directory = SysfsDirectoryOf(*device);
  std::error_code error;
  if (!directory || !fs::exists(*directory / "partition", error)) return node;
  return "/dev/" + directory->parent_path().filename().string();
}

bool LinuxFilterService::InstallFilterService() { return LoopFacilityPresent(); }

FilterChangeResult LinuxFilterService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName,
                                          DriveRecord& record) {
  const std::string name(TextOf(record.deviceName));
  const FilterChangeResult result = change == FilterChange::Attach ? view_.Attach(name, deviceObjectName)
                                                    : view_.Detach(name, deviceObjectName);
  record.filterPresent = static_cast<std::uint32_t>(
      view_.ProbeFilter(name.empty() ? std::string_view(deviceObjectName) : std::string_view(name)));
  return result;
}

bool LinuxFilterService::RestartDevice(std::string_view deviceObjectName) {
  const std::optional<std::string> path = view_.DiskPathOf(deviceObjectName);
  if (!path) return 0;
  const std::optional<ViewedDisk> disk = IdentifyDisk(*path);
  if (!disk) return 0;
  const std::vector<BlockViewStatus> views = FindBlockViews(*disk);
  bool flushed = true;
  const auto fail = [&flushed](const char* what) {
    TraceLastError(what);
    flushed = false;
  };

  // First the windows' writes into the disk, then the disk's own onto the medium, and only
  // then are the windows' caches dropped so that they read the disk afresh.
  std::vector<UniqueFd> windows;
  for (const BlockViewStatus& view : views) {
    UniqueFd fd(::open(view.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fsync(fd.Get()) != 0) {
      SetLastSystemError(errno);
      fail("FlushFileBuffers");
      continue;
    }
    windows.push_back(std::move(fd));
  }
  {
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fsync(fd.Get()) != 0) {
      SetLastSystemError(errno);
      fail("FlushFileBuffers");
    } else if (disk->blockDevice && ::ioctl(fd.Get(), BLKFLSBUF, 0) != 0) {
      SetLastSystemError(errno);
      fail("BLKFLSBUF");
    }
  }
  for (const UniqueFd& fd : windows) {
    if (::ioctl(fd.Get(), BLKFLSBUF, 0) != 0) {
      SetLastSystemError(errno);
      fail("BLKFLSBUF");
    }
  }
  windows.clear();

  if (disk->blockDevice) {
    // Only on our own exclusive open: a disk with a mounted or held volume keeps its table.
    UniqueFd exclusive(::open(path->c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    if (exclusive && ::ioctl(exclusive.Get(), BLKRRPART, 0) != 0 && errno != EINVAL) {
      // EINVAL: the disk does not scan partitions (a loop device without partition scanning).
      SetLastSystemError(errno);
      TraceLastError("BLKRRPART");
    }
    exclusive.Reset();
    AnnounceChange(disk->device);
  }
  for (const BlockViewStatus& view : views) {
    if (const auto device = NodeDevice(view.node)) AnnounceChange(*device);
  }
  return flushed ? 1 : 0;
}

void LinuxFilterService::RestartVolume(std::string_view driveName) {
  if (driveName.empty()) return;
  std::string node;
  if (driveName.find('/') != std::string_view::npos) {
    node = std::string(driveName);
  } else if (NodeDevice("/dev/" + std::string(driveName))) {
    node = "/dev/" + std::string(driveName);
  } else if (const auto path = view_.DiskPathOf(driveName)) {
    node = *path;
  } else {
    return;
  }
  static_cast<void>(RestartDevice(DiskNodeOfVolume(node)));  // a volume's restart fails silently
}

SystemStatus LinuxFilterService::PrepareDiskForWriting(std::string_view deviceObjectName) {
  const std::optional<std::string> path = view_.DiskPathOf(deviceObjectName);
  if (!path) return SystemStatus::Failed(ENOENT);
  const std::optional<ViewedDisk> disk = IdentifyDisk(*path);
  if (!disk) return SystemStatus::Failed(LastSystemError());
  const std::vector<BlockViewStatus> views = FindBlockViews(*disk);
  const std::set<dev_t> devices = DevicesOfDisk(*disk, views);

  bool busy = false;
  std::vector<MountEntry> mounts = ReadMountTable();
  // Mounts stacked later lie on top of earlier ones: unmount from the top down.
  std::reverse(mounts.begin(), mounts.end());
  for (const MountEntry& mount : mounts) {
    if (!MountReaches(mount, devices)) continue;
    if (::umount2(mount.mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0) {
      DebugTrace("Unmounted %s (%s) before writing %s", mount.mountPoint.c_str(), mount.source.c_str(),
                 path->c_str());
    } else {
      SetLastSystemError(errno);
      TraceLastError("umount2");
      busy = true;
    }
  }
  // What no unmount clears: another program holding the disk, a volume or a window.
  if (disk->blockDevice && HeldExclusively(*path)) busy = true;
  for (const BlockViewStatus& view : views) {
    if (!HeldByThisProcess(view.number) && HeldExclusively(view.node)) busy = true;
  }
  if (busy) return SystemStatus::Failed(EBUSY);
  return SystemStatus::Done();
}

}  // namespace quorvex
