// Builds a small sysfs tree (and the mount and swap tables beside it) the way the kernel
// lays it out, for the Linux disk source to read in tests and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/sysfs_disks.h"

namespace quorvex::testing {

// Writes block devices as plain files and relative symlinks below a chosen root, so that code
// reading sysfs can be pointed there instead of at the running system. A caller describes disks
// and their partitions in the two structs, may take a device path from UsbHostPath, and passes
// them to WriteFakeSysfs. FakeHostPaths then names the same places for the reader, so both calls
// need the same root.
struct FakeBlockPartition {
  std::string name;
  unsigned number = 0;
  std::string dev;
  std::uint64_t start = 0;  // 512-byte units
  std::uint64_t size = 0;
};

// `dev` is both the content of the dev file and the name of a link in sys/dev/block, so it has to
// be unique in the tree. The vendor and model defaults are padded with blanks to 8 and 16
// characters, as SCSI reports them, so a reader has to trim them. `size` stays in 512-byte units
// even if logicalBlockSize is 4096.
struct FakeBlockDisk {
  std::string name;
  std::string dev;
  std::uint64_t size = 0;  // 512-byte units
  std::uint64_t diskSequence = 0;
  std::string hostPath;    // the SCSI device below sys/, or a virtual block directory
  std::string vendor = "Generic ";
  std::string model = "Flash Disk      ";
  std::uint32_t logicalBlockSize = 512;
  std::vector<FakeBlockPartition> partitions;
};

// The SCSI device of a stick on USB bus `bus`, port `port`, as SCSI host `host`.
inline std::string UsbHostPath(int bus, int port, int host) {
  const std::string usb = std::to_string(bus) + "-" + std::to_string(port);
  const std::string scsi = std::to_string(host) + ":0:0";
  return "devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + usb + "/" + usb + ":1.0/host" +
         std::to_string(host) + "/target" + scsi + "/" + scsi + ":0";
}

inline void WriteLine(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// The link text is worked out from the two paths alone, so both must start from the same root. For
// sys/block/sdb and sys/devices/x/block/sdb it is "../devices/x/block/sdb". Relative links keep a
// reader inside the fake tree. An existing link makes create_symlink throw, so a tree can't be
// written twice into one root.
inline void LinkRelative(const std::filesystem::path& at, const std::filesystem::path& target) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_symlink(target.lexically_relative(at.parent_path()), at);
}

// Writes root/sys, root/proc/mountinfo and root/proc/swaps.
inline void WriteFakeSysfs(const std::filesystem::path& root, const std::vector<FakeBlockDisk>& disks,
                           const std::string& mountInfo = "", const std::string& swaps = "") {
  const std::filesystem::path sys = root / "sys";
  for (const FakeBlockDisk& disk : disks) {
    // hostPath has to be relative: an absolute path on the right of "/" would replace `sys` and
    // lead out of the tree.
    const std::filesystem::path device = sys / disk.hostPath;
    const std::filesystem::path directory = device / "block" / disk.name;
    WriteLine(device / "vendor", disk.vendor);
    WriteLine(device / "model", disk.model);
    WriteLine(device / "type", "0");
    LinkRelative(directory / "device", device);
    WriteLine(directory / "dev", disk.dev);
    WriteLine(directory / "size", std::to_string(disk.size));
    WriteLine(directory / "diskseq", std::to_string(disk.diskSequence));
    WriteLine(directory / "ro", "0");
    WriteLine(directory / "removable", "1");
    WriteLine(directory / "queue" / "logical_block_size", std::to_string(disk.logicalBlockSize));
    LinkRelative(sys / "block" / disk.name, directory);
    LinkRelative(sys / "class" / "block" / disk.name, directory);
    LinkRelative(sys / "dev" / "block" / disk.dev, directory);
    // Partitions lie inside the directory of their disk and get no link in sys/block, which lists
    // whole disks only.
    for (const FakeBlockPartition& partition : disk.partitions) {
      const std::filesystem::path part = directory / partition.name;
      WriteLine(part / "dev", partition.dev);
      WriteLine(part / "partition", std::to_string(partition.number));
      WriteLine(part / "start", std::to_string(partition.start));
      WriteLine(part / "size", std::to_string(partition.size));
      LinkRelative(sys / "class" / "block" / partition.name, part);
      LinkRelative(sys / "dev" / "block" / partition.dev, part);
    }
  }
  // Needed for an empty disk list, where no link has created the directory yet.
  std::filesystem::create_directories(sys / "block");
  WriteLine(root / "proc" / "mountinfo", mountInfo);
  WriteLine(root / "proc" / "swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" + swaps);
}

// `dev` is passed in separately because WriteFakeSysfs creates no device nodes.
inline HostPaths FakeHostPaths(const std::filesystem::path& root, const std::filesystem::path& dev) {
  return {root / "sys", dev, root / "proc" / "mountinfo", root / "proc" / "swaps"};
}

}  // namespace quorvex::testing
