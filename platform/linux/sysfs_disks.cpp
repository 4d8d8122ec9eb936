/*
 * Lists the block devices in sysfs with their properties and partitions, and marks those that hold
 * the running system. ScanSysfsDisks first gathers the devices behind system mounts and swap as
 * "major:minor" texts, follows each down to whole disks, and then compares these with every entry
 * of the block directory. The comparison works on canonical sysfs paths, so both sides must be
 * resolved in the same way. A missing attribute gets a fallback value and does not drop the disk
 * from the list.
 */
#include "platform/linux/sysfs_disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only the start of the text has to be a number; what follows the digits is ignored, so "12 x"
  // gives 12. An empty text has no digits and gives nothing.
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

template <typename Number>
Number NumberAttribute(const fs::path& file, Number fallback) {
  const auto text = ReadSysfsAttribute(file);
  if (!text) return fallback;
  // The fallback also covers a file that opens but is empty or does not start with a number.
  return ParseNumber<Number>(*text).value_or(fallback);
}

std::optional<std::pair<unsigned, unsigned>> ParseDevNumbers(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto major = ParseNumber<unsigned>(text.substr(0, colon));
  const auto minor = ParseNumber<unsigned>(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// The form of the sysfs "dev" attribute and of the link names under dev/block, such as "8:2", so
// the text serves both as a set key and as a path component.
std::string DevText(dev_t device) {
  return std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
}

// Kernel-name order: shorter names first, so sdz comes before sdaa.
bool KernelNameBefore(const SysfsDisk& a, const SysfsDisk& b) {
  // Comparing lengths first also puts loop2 before loop10, which plain text order would reverse.
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Mount points and /proc/swaps escape blanks and the like as \ooo.
std::string Unescape(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const auto code = text.substr(i + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        plain.push_back(static_cast<char>((code[0] - '0') * 64 + (code[1] - '0') * 8 + (code[2] - '0')));
        // Three digits are skipped here and the backslash by the loop itself, four characters in
        // all for one byte.
        i += 3;
        continue;
      }
    }
    plain.push_back(text[i]);
  }
  return plain;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  for (std::string field; stream >> field;) fields.push_back(field);
  return fields;
}

// The "major:minor" of a device named by a path such as /dev/sda2: the node under the
// dev root when it is there, else the kernel name looked up in sysfs.
std::optional<std::string> DevOfDeviceNode(const HostPaths& paths, const std::string& node) {
  // Sources such as "tmpfs" name no device node and end here.
  if (node.rfind("/dev/", 0) != 0) return std::nullopt;
  const std::string relative = node.substr(5);
  struct stat status {};
  if (::stat((paths.dev / relative).c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
    return DevText(status.st_rdev);
  }
  // Only the last path component is looked up, so /dev/sda2 becomes class/block/sda2/dev. A name
  // that the kernel does not use itself, such as an alias, is not found this way.
  return ReadSysfsAttribute(paths.sysfs / "class" / "block" / fs::path(relative).filename() / "dev");
}

// The devices that hold a system file system or swap, as "major:minor".
std::set<std::string> SystemDevices(const HostPaths& paths) {
  std::set<std::string> devices;
  std::ifstream mounts(paths.mountInfo);
  for (std::string line; std::getline(mounts, line);) {
    const std::vector<std::string> fields = Fields(line);
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    // After the separator the type and the source must follow, which makes separator + 2 below a
    // valid field.
    if (fields.size() < 5 || separator == fields.end() || fields.end() - separator < 3) continue;
    if (!IsSystemMountPoint(Unescape(fields[4]))) continue;
    const auto numbers = ParseDevNumbers(fields[2]);
    // Major 0 marks an anonymous device number with no block device behind it, so the mount's
    // source has to lead to the disk.
    if (numbers && numbers->first != 0) {
      devices.insert(fields[2]);
    } else if (const auto dev = DevOfDeviceNode(paths, Unescape(*(separator + 2)))) {
      devices.insert(*dev);  // btrfs and others report an anonymous number
    }
  }
  std::ifstream swaps(paths.swaps);
  std::string header;
  // The first line of the swap table holds column titles.
  std::getline(swaps, header);
  for (std::string line; std::getline(swaps, line);) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() < 2) continue;
    const std::string name = Unescape(fields[0]);
    if (fields[1] == "partition") {
      if (const auto dev = DevOfDeviceNode(paths, name)) devices.insert(*dev);
      continue;
    }
    struct stat status {};
    // For a swap file the device that matters is the one its file system is on, hence st_dev and
    // not st_rdev.
    if (::stat(name.c_str(), &status) == 0) devices.insert(DevText(status.st_dev));
  }
  return devices;
}

// The whole disks under a device: its disk when it is a partition, the disks of its
// slaves when it is a mapper or RAID device (followed down to the disks).
void CollectDisks(const fs::path& sysfsRoot, const fs::path& directory, std::set<fs::path>& disks,
                  int depth = 0) {
  std::error_code error;
  const fs::path resolved = fs::canonical(directory, error);
  // Levels 0 to 8 are followed; the limit ends the descent even if the links should form a loop.
  if (error || depth > 8) return;
  const bool partition = fs::exists(resolved / "partition", error);
  // A partition's directory lies inside that of its disk, so the parent is the disk.
  const fs::path disk = partition ? resolved.parent_path() : resolved;
  bool hasSlaves = false;
  // A missing slaves directory only sets error and gives no entries, so the device counts as a
  // disk itself. For a mapper device over sda2, the link leads to sda2, its parent is sda, and
  // sda, having no slaves, is what goes into the set; the mapper device does not.
  for (const auto& slave : fs::directory_iterator(disk / "slaves", error)) {
    hasSlaves = true;
    CollectDisks(sysfsRoot, slave.path(), disks, depth + 1);
  }
  if (!hasSlaves) disks.insert(disk);
}

}  // namespace

std::optional<std::string> ReadSysfsAttribute(const fs::path& file) {
  std::ifstream stream(file);
  if (!stream) return std::nullopt;
  std::string text;
  // Tells a file that is there but yields no line (empty text) from one that can't be opened (no
  // value).
  if (!std::getline(stream, text)) return std::string{};
  return text;
}

bool RunsThroughBus(std::string_view devicePath, std::string_view bus) {
  std::size_t begin = 0;
  // The path is taken apart at the slashes. After the last component begin is one past the size,
  // which ends the loop.
  while (begin <= devicePath.size()) {
    const std::size_t end = std::min(devicePath.find('/', begin), devicePath.size());
    const std::string_view component = devicePath.substr(begin, end - begin);
    // The component must be the bus name followed by digits only: "usb2" matches, while "usb"
    // alone and "usbmisc" do not.
    if (component.size() > bus.size() && component.substr(0, bus.size()) == bus &&
        std::all_of(component.begin() + static_cast<std::ptrdiff_t>(bus.size()), component.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

bool RunsThroughUsb(std::string_view devicePath) { return RunsThroughBus(devicePath, "usb"); }

bool IsSystemMountPoint(std::string_view mountPoint) {
  static constexpr std::array<std::string_view, 7> kSystemMountPoints = {
      "/", "/boot", "/boot/efi", "/usr", "/var", "/home", "/efi"};
  // The whole text has to match, so a mount on /home/data does not make its disk a system disk.
  return std::find(kSystemMountPoints.begin(), kSystemMountPoints.end(), mountPoint) !=
         kSystemMountPoints.end();
}

std::optional<KernelExtent> KernelFirstPartition(const std::vector<SysfsPartition>& partitions) {
  // Three answers are possible: no value for a disk without partitions, the extent of partition 1,
  // or a default extent when there are partitions but none with number 1. A stub that
  // ReadSysfsPartitions left out counts as absent here.
  if (partitions.empty()) return std::nullopt;
  for (const SysfsPartition& partition : partitions) {
    if (partition.number == 1) return KernelExtent{partition.start, partition.size};
  }
  return KernelExtent{};
}

std::optional<SysfsDevice> FindSysfsDevice(const fs::path& sysfsRoot, unsigned major, unsigned minor) {
  std::error_code error;
  // The entry under dev/block is a link; resolving it leads to the device's real directory, where
  // for a partition the parent is the disk.
  const fs::path directory =
      fs::canonical(sysfsRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), error);
  if (error) return std::nullopt;
  SysfsDevice device;
  device.directory = directory;
  device.partition = fs::exists(directory / "partition", error);
  device.disk = device.partition ? directory.parent_path() : directory;
  return device;
}

std::vector<SysfsPartition> ReadSysfsPartitions(const fs::path& diskDirectory, std::uint32_t logicalBlockSize) {
  std::vector<SysfsPartition> partitions;
  // The kernel shows an extended partition as a stub of at most one block (2 units at
  // 512 bytes); it holds no volume.
  const std::uint64_t stubSize = std::max<std::uint64_t>(2, logicalBlockSize / 512);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(diskDirectory, error)) {
    // Partitions are real subdirectories of the disk, while links lead to other places in sysfs.
    // Directories such as queue pass this check but have no partition attribute and are dropped by
    // the next one.
    if (entry.is_symlink(error) || !entry.is_directory(error)) continue;
    const fs::path& directory = entry.path();
    const auto number = ReadSysfsAttribute(directory / "partition");
    if (!number) continue;
    SysfsPartition partition;
    partition.name = directory.filename().string();
    partition.dev = ReadSysfsAttribute(directory / "dev").value_or("");
    partition.number = ParseNumber<unsigned>(*number).value_or(0);
    partition.start = NumberAttribute<std::uint64_t>(directory / "start", 0);
    partition.size = NumberAttribute<std::uint64_t>(directory / "size", 0);
    // This also drops a partition whose size could not be read, since its size is then 0.
    if (partition.size <= stubSize) continue;
    partitions.push_back(std::move(partition));
  }
  std::sort(partitions.begin(), partitions.end(),
            [](const SysfsPartition& a, const SysfsPartition& b) { return a.number < b.number; });
  return partitions;
}

std::vector<SysfsDisk> ScanSysfsDisks(const HostPaths& paths) {
  std::vector<SysfsDisk> disks;
  std::error_code error;
  // Resolved up front so that the device paths below can be made relative to it.
  const fs::path root = fs::canonical(paths.sysfs, error);
  if (error) return disks;

  std::set<fs::path> systemDisks;
  // The set holds canonical directories, so a disk reached through several mounts or mapper
  // devices appears in it once.
  for (const std::string& dev : SystemDevices(paths)) {
    CollectDisks(root, root / "dev" / "block" / dev, systemDisks);
  }

  for (const auto& entry : fs::directory_iterator(root / "block", error)) {
    std::error_code resolveError;
    const fs::path directory = fs::canonical(entry.path(), resolveError);
    // A device may vanish during the scan; it is skipped and the rest are still listed.
    if (resolveError) continue;
    SysfsDisk disk;
    disk.name = entry.path().filename().string();
    disk.dev = ReadSysfsAttribute(directory / "dev").value_or("");
    // The path below the sysfs root names each bus and controller on the way to the disk, which is
    // what RunsThroughUsb searches.
    disk.devicePath = directory.lexically_relative(root).string();
    disk.diskSequence = NumberAttribute<std::uint64_t>(directory / "diskseq", 0);
    disk.size = NumberAttribute<std::uint64_t>(directory / "size", 0);
    disk.logicalBlockSize = NumberAttribute<std::uint32_t>(directory / "queue" / "logical_block_size", 512);
    disk.usb = RunsThroughUsb(disk.devicePath);
    disk.readOnly = NumberAttribute<int>(directory / "ro", 0) != 0;
    // SCSI peripheral type 5: a CD or DVD drive.
    disk.cdRom = NumberAttribute<int>(directory / "device" / "type", 0) == 5;
    // The match is exact, so a mapper device made of system disks is not marked itself; the disks
    // under it are.
    disk.holdsSystem = systemDisks.count(directory) != 0;
    disk.vendor = ReadSysfsAttribute(directory / "device" / "vendor");
    disk.model = ReadSysfsAttribute(directory / "device" / "model");
    // Needs logicalBlockSize, set above, to tell the stub of an extended partition from a real
    // one.
    disk.partitions = ReadSysfsPartitions(directory, disk.logicalBlockSize);
    disks.push_back(std::move(disk));
  }
  std::sort(disks.begin(), disks.end(), KernelNameBefore);
  return disks;
}

}  // namespace quorvex
