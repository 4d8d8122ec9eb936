// Times the enumeration of USB disks on Linux over a fake sysfs of 8 sticks with 3
// partitions each (24 volumes), counts the device opens per enumeration, and times
// lsblk reading the same tree. Prints figures; asserts nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "platform/linux/linux_disk_source.h"
#include "tests/discovery/boot_sectors.h"
#include "tests/discovery/fake_sysfs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDisks = 8;
constexpr int kPartitionsPerDisk = 3;

double Microseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

// Sorts its own copy, so the caller keeps the order of the rounds. For an even count it takes the
// upper of the two middle values: 200 rounds give index 100. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A node here is an ordinary file holding just this one sector; the sizes of disks and partitions
// come from the sysfs tree, not from the file's length.
void WriteNode(const fs::path& node, const quorvex::testing::Sector& sector0) {
  std::ofstream file(node, std::ios::binary);
  file.write(reinterpret_cast<const char*>(sector0.data()), static_cast<std::streamsize>(sector0.size()));
}

// 8 sticks sdb..sdi on USB, each with 3 FAT16 partitions of 1,000 MiB.
void BuildHost(const fs::path& root, const fs::path& dev) {
  std::vector<quorvex::testing::FakeBlockDisk> disks;
  fs::create_directories(dev);
  for (int d = 0; d < kDisks; ++d) {
    quorvex::testing::FakeBlockDisk disk;
    disk.name = std::string("sd") + static_cast<char>('b' + d);
    const int major = 8;
    // Sixteen minor numbers per disk: sdb gets 8:16 and its partitions 8:17 to 8:19, while sdi
    // starts at 8:128.
    const int first = 16 * (d + 1);
    disk.dev = std::to_string(major) + ":" + std::to_string(first);
    disk.diskSequence = 100 + static_cast<std::uint64_t>(d);
    // In 512-byte sectors: 2,048 ahead of the first partition and three of 2,048,000, which is
    // 6,146,048 in all.
    disk.size = 2048 + 3ull * 2'048'000;
    disk.hostPath = quorvex::testing::UsbHostPath(2, d + 1, d);
    WriteNode(dev / disk.name, quorvex::testing::PartitionTable({{0x06, 2048, 2'048'000}}));
    for (int p = 1; p <= kPartitionsPerDisk; ++p) {
      const std::string name = disk.name + std::to_string(p);
      // Partitions lie end to end, starting at 2,048, 2,050,048 and 4,098,048; the third ends
      // exactly at the disk's size.
      disk.partitions.push_back({name, static_cast<unsigned>(p), std::to_string(major) + ":" + std::to_string(first + p),
                                 2048 + (p - 1) * 2'048'000ull, 2'048'000});
      WriteNode(dev / name, quorvex::testing::FatBootSector(quorvex::testing::kFat16Volume));
    }
    disks.push_back(disk);
  }
  quorvex::testing::WriteFakeSysfs(root, disks);
}

// The strings are taken by value because argv needs writable pointers into them, and they must
// outlive the spawn call.
bool RunQuiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal counts as failed, just like a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1, so the median has at least one value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path base = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                        ("quorvex-discovery-bench-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path root = base / "host";
  const fs::path dev = base / "dev";
  BuildHost(root, dev);
  const quorvex::HostPaths paths = quorvex::testing::FakeHostPaths(root, dev);

  quorvex::DiskNumberRegistry numbers;
  quorvex::LinuxDiskSource source(paths, numbers);
  quorvex::DriveTable table{};

  // One enumeration watched: how often are the device nodes opened?
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(watch, dev.c_str(), IN_OPEN);
  quorvex::EnumerateRemovableDisks(table, source);
  int opens = 0;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    // Events vary in length: a fixed header, then len bytes of padded name. For "sdb1" that is 16
    // + 16, so the next event starts 32 bytes on.
    for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
      ++opens;
    }
  }
  close(watch);

  std::vector<double> ours;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    quorvex::EnumerateRemovableDisks(table, source);
    ours.push_back(Microseconds(Clock::now() - start));
  }
  std::printf("enumeration of %d volumes on %d disks (fake sysfs, %d rounds)\n", kDisks * kPartitionsPerDisk, kDisks,
              rounds);
  std::printf("  records made:               %zu\n", quorvex::CountRecordsInUse(table));
  std::printf("  device opens per round:     %d (one per disk for capacity, one per volume for its FAT type)\n",
              opens);
  std::printf("  quorvex, median:            %.1f us (%.1f us per volume)\n", Median(ours),
              Median(ours) / (kDisks * kPartitionsPerDisk));
  std::printf("  quorvex, fastest:           %.1f us\n", *std::min_element(ours.begin(), ours.end()));

  // lsblk reads the same tree (sysfs only) in a process of its own.
  const int lsblkRounds = std::min(rounds, 50);
  std::vector<double> theirs;
  for (int i = 0; i < lsblkRounds; ++i) {
    const auto start = Clock::now();
    if (!RunQuiet({"lsblk", "--sysroot", root.string(), "-o", "NAME,SIZE,VENDOR,MODEL"})) {
      // One failed run discards the earlier times too, and the empty list then selects the "not
      // run" line.
      theirs.clear();
      break;
    }
    theirs.push_back(Microseconds(Clock::now() - start));
  }
  if (theirs.empty()) {
    std::printf("  lsblk --sysroot:            not run (lsblk missing or without --sysroot)\n");
  } else {
    std::printf("  lsblk --sysroot, median:    %.1f us per run, process start included (%d rounds)\n",
                Median(theirs), lsblkRounds);
  }
  fs::remove_all(base);
  return 0;
}
