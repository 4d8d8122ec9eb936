// quorvex-cli files on hostile and crowded folders, each beside mtools on the same image:
//   ls of a folder whose chain runs over a whole 128 MiB FAT16 volume, every entry deleted
//     (refused as damaged once past FAT's 65,536 entries; mdir reads it all);
//   ls of a folder of 100,000 numbered short names (past the limit: refused the same way);
//   ls of the fullest folder FAT allows, 65,000 numbered names, and one put beside them
//     of a name that needs a numbered tail (the lowest free is ~65001), against mcopy
//     (given a minute: it tries tail after tail).
// Time and the child's peak resident memory (wait4's ru_maxrss) of every run. Prints
// figures; asserts nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat_fields.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kSector = 512;
constexpr int kMcopyLimit = 60;  // seconds

struct Figures {
  bool ok = false;
  double seconds = 0;
  long peakKib = 0;
};

// Runs argv with its output thrown away, through this program started afresh as a small
// go-between (see PeakOf): a child spawned from here would count this process's pages,
// which it shares until it starts its own program, in its peak.
Figures Run(const std::string& self, const std::vector<std::string>& args) {
  std::vector<std::string> all{self, "--peak-of"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int answer[2];
  Figures figures;
  if (::pipe(answer) != 0) return figures;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, answer[0]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(answer[1]);
  char text[128] = {};
  std::size_t got = 0;
  for (ssize_t n = 1; spawned == 0 && n > 0 && got + 1 < sizeof text; got += static_cast<std::size_t>(n)) {
    n = ::read(answer[0], text + got, sizeof text - 1 - got);
    if (n <= 0) break;
  }
  ::close(answer[0]);
  if (spawned != 0) return figures;
  int status = 0;
  waitpid(child, &status, 0);
  int exitCode = -1;
  if (std::sscanf(text, "%d %lf %ld", &exitCode, &figures.seconds, &figures.peakKib) == 3) figures.ok = exitCode == 0;
  return figures;
}

// The go-between: runs argv (forked from this small process, so the child's peak is its
// own) with its output thrown away, and prints its exit code, seconds and peak KiB.
int PeakOf(char** argv) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128, seconds, usage.ru_maxrss);
  return 0;
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-50s %8.3f s  %8.1f MiB peak  %s\n", what, f.seconds, f.peakKib / 1024.0,
              f.ok ? "done" : "refused or failed");
}

// An image's bytes in and out by position.
class Image {
 public:
  explicit Image(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
    std::vector<std::uint8_t> boot(kSector);
    if (fd_ < 0 || ::pread(fd_, boot.data(), kSector, 0) != static_cast<ssize_t>(kSector)) return;
    const quorvex::BiosParameterBlock bpb = *quorvex::ParseBootSector(boot);
    perCluster_ = bpb.sectorsPerCluster;
    reserved_ = bpb.reservedSectors;
    fats_ = bpb.fatCount;
    fatSectors_ = bpb.FatSectors();
    dataFirst_ = static_cast<std::uint32_t>(bpb.FirstDataSector());
    clusters_ = bpb.ClusterCount();
  }
  ~Image() {
    if (fd_ >= 0) ::close(fd_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  bool Valid() const { return fd_ >= 0 && perCluster_ != 0; }
  std::uint32_t Clusters() const { return clusters_; }
  std::size_t ClusterBytes() const { return std::size_t{perCluster_} * kSector; }

  // Clusters 2 onwards linked into one chain of `count` (FAT16, every copy).
  bool Chain(std::uint32_t count) {
    std::vector<std::uint8_t> fat(std::size_t{fatSectors_} * kSector);
    const off_t first = static_cast<off_t>(reserved_) * kSector;
    if (::pread(fd_, fat.data(), fat.size(), first) != static_cast<ssize_t>(fat.size())) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      quorvex::PutLe16(fat, std::size_t{2 + i} * 2, static_cast<std::uint16_t>(i + 1 < count ? 3 + i : 0xFFFF));
    }
    for (std::uint32_t copy = 0; copy < fats_; ++copy) {
      if (::pwrite(fd_, fat.data(), fat.size(), first + static_cast<off_t>(copy) * fat.size()) !=
          static_cast<ssize_t>(fat.size())) {
        return false;
      }
    }
    return true;
  }
  // The bytes of clusters 2 onwards, from the start of cluster 2.
  bool WriteClusters(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    const off_t at = static_cast<off_t>(std::uint64_t{dataFirst_} * kSector + offset);
    return ::pwrite(fd_, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_ = -1;
  std::uint32_t perCluster_ = 0, reserved_ = 0, fats_ = 0, fatSectors_ = 0, dataFirst_ = 0, clusters_ = 0;
};

// "FILE~7.TXT", "FIL~1000.TXT", "FI~10000.TXT": the numbered names of FILE.TXT, the base
// cut as the tail grows.
std::string Numbered(std::uint32_t n) {
  const std::string tail = "~" + std::to_string(n);
  return std::string("FILE").substr(0, std::min<std::size_t>(4, 8 - tail.size())) + tail;
}

// A folder's entries: its dots (the folder at cluster 2, in the root), then `names`
// numbered files, then zeros.
std::vector<std::uint8_t> NumberedFolder(std::size_t bytes, std::uint32_t names) {
  std::vector<std::uint8_t> folder(bytes, 0);
  auto put = [&folder](std::size_t index, const std::string& base, const std::string& extension, std::uint8_t attributes,
                       std::uint16_t cluster) {
    std::uint8_t* entry = folder.data() + index * 32;
    std::fill_n(entry, 11, ' ');
    std::copy(base.begin(), base.end(), entry);
    std::copy(extension.begin(), extension.end(), entry + 8);
    entry[11] = attributes;
    entry[24] = 0x69;  // 2024-03-09
    entry[25] = 0x58;
    entry[26] = static_cast<std::uint8_t>(cluster);
  };
  put(0, ".", "", quorvex::kAttrDirectory, 2);
  put(1, "..", "", quorvex::kAttrDirectory, 0);
  for (std::uint32_t n = 1; n <= names; ++n) put(1 + n, Numbered(n), "TXT", quorvex::kAttrArchive, 0);
  return folder;
}

// A FAT16 image of `mib` MiB with 2 KiB clusters and a folder NUM (or BIG) at cluster 2,
// made by mkfs.fat and quorvex-cli, its chain and entries then laid down raw.
bool MakeImage(const std::string& self, const std::string& cli, const std::string& path, std::uint32_t mib,
               const std::string& folder) {
  fs::remove(path);
  if (!Run(self, {"mkfs.fat", "-C", "-F", "16", "-s", "4", path, std::to_string(mib * 1024)}).ok) return false;
  return Run(self, {cli, "files", "mkdir", path, "--volume", folder}).ok;
}

bool Copy(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--peak-of") return PeakOf(argv + 2);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const auto run = [&self](const std::vector<std::string>& args) { return Run(self.string(), args); };
  const std::string cli = (self.parent_path().parent_path() / "quorvex-cli").string();
  if (error || ::access(cli.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "quorvex-cli is not built beside the benchmarks\n");
    return 1;
  }
  for (const char* tool : {"mkfs.fat", "mdir", "mcopy"}) {
    if (!run({"sh", "-c", std::string("command -v ") + tool}).ok) {
      std::printf("files benchmark: not run (%s is not installed)\n", tool);
      return 0;
    }
  }
  std::string base = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "quorvex-files-bench-XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder for the benchmark images\n");
    return 1;
  }
  const fs::path dir = base;
  const std::string mtools = "MTOOLS_SKIP_CHECK=1";
  auto mdir = [&mtools, &run](const std::string& image, const std::string& folder) {
    return run({"env", mtools, "mdir", "-i", image, "::/" + folder});
  };
  bool failed = false;

  // 1. A folder whose chain runs over the whole volume, every entry after the dots deleted.
  const std::string whole = (dir / "whole-volume-folder.img").string();
  if (MakeImage(self.string(), cli, whole, 128, "BIG")) {
    Image image(whole);
    const std::uint32_t clusters = image.Clusters();
    std::vector<std::uint8_t> deleted(std::size_t{4} << 20, 0);
    for (std::size_t e = 0; e < deleted.size(); e += 32) deleted[e] = 0xE5;
    std::vector<std::uint8_t> first = NumberedFolder(deleted.size(), 0);
    for (std::size_t e = 64; e < first.size(); e += 32) first[e] = 0xE5;
    bool laid = image.Valid() && image.Chain(clusters) && image.WriteClusters(0, first);
    const std::uint64_t bytes = std::uint64_t{clusters} * image.ClusterBytes();
    for (std::uint64_t at = deleted.size(); laid && at < bytes; at += deleted.size()) {
      std::vector<std::uint8_t> part(deleted.begin(), deleted.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(deleted.size(), bytes - at)));
      laid = image.WriteClusters(at, part);
    }
    if (laid) {
      std::printf("A folder whose chain runs over the whole volume (%u clusters of 2 KiB, %.0f MiB of entries):\n",
                  clusters, bytes / 1048576.0);
      Print("quorvex-cli files ls /BIG", run({cli, "files", "ls", whole, "--volume", "/BIG"}));
      Print("quorvex-cli files ls / (the root beside it)", run({cli, "files", "ls", whole, "--volume", "/"}));
      Print("mdir ::/BIG", mdir(whole, "BIG"));
    } else {
      failed = true;
    }
  } else {
    failed = true;
  }

  // 2. 100,000 numbered names in one folder: past FAT's limit.
  const std::string crowded = (dir / "hundred-thousand-names.img").string();
  if (MakeImage(self.string(), cli, crowded, 128, "NUM")) {
    Image image(crowded);
    constexpr std::uint32_t kNames = 100000;
    const auto clusters = static_cast<std::uint32_t>(((kNames + 2) * 32 + image.ClusterBytes() - 1) / image.ClusterBytes());
    if (image.Valid() && image.Chain(clusters) &&
        image.WriteClusters(0, NumberedFolder(clusters * image.ClusterBytes(), kNames))) {
      std::printf("A folder of %u numbered names (%u clusters, past the 65,536 entries FAT allows):\n", kNames, clusters);
      Print("quorvex-cli files ls /NUM", run({cli, "files", "ls", crowded, "--volume", "/NUM"}));
      Print("mdir ::/NUM", mdir(crowded, "NUM"));
    } else {
      failed = true;
    }
  } else {
    failed = true;
  }

  // 3. The fullest folder FAT allows: 65,536 entries, 65,000 of them numbered names.
  const std::string full = (dir / "fullest-folder.img").string();
  const std::string put = (dir / "put.img").string();
  const std::string source = (dir / "fi le.txt").string();
  if (MakeImage(self.string(), cli, full, 128, "NUM")) {
    Image image(full);
    constexpr std::uint32_t kNames = 65000;
    const auto clusters = static_cast<std::uint32_t>(quorvex::kDirEntrySize * 65536 / image.ClusterBytes());
    FILE* file = std::fopen(source.c_str(), "wb");
    const bool written = file != nullptr && std::fputs("a file beside 65,000 numbered names\n", file) >= 0;
    if (file != nullptr) std::fclose(file);
    if (written && image.Valid() && image.Chain(clusters) &&
        image.WriteClusters(0, NumberedFolder(clusters * image.ClusterBytes(), kNames))) {
      std::printf("The fullest folder FAT allows (65,536 entries), %u numbered names of FILE.TXT:\n", kNames);
      Print("quorvex-cli files ls /NUM", run({cli, "files", "ls", full, "--volume", "/NUM"}));
      Print("mdir ::/NUM", mdir(full, "NUM"));
      std::vector<double> ours;
      Figures last;
      for (int round = 0; round < 3 && Copy(full, put); ++round) {
        last = run({cli, "files", "put", put, "--volume", source, "/NUM"});
        ours.push_back(last.seconds);
      }
      if (!ours.empty()) {
        std::sort(ours.begin(), ours.end());
        last.seconds = ours[ours.size() / 2];
        Print("quorvex-cli files put \"fi le.txt\" (median of 3)", last);
      }
      // mcopy looks for its numbered name by trying tail after tail: it is given a limit
      // (and killed: it waits out a plain termination signal).
      if (Copy(full, put)) {
        const Figures theirs =
            run({"timeout", "-s", "KILL", std::to_string(kMcopyLimit), "env", mtools, "mcopy", "-i", put, source, "::/NUM/"});
        if (theirs.ok) {
          Print("mcopy \"fi le.txt\"", theirs);
        } else {
          std::printf("  %-50s not finished in %d s\n", "mcopy \"fi le.txt\"", kMcopyLimit);
        }
      }
    } else {
      failed = true;
    }
  } else {
    failed = true;
  }

  fs::remove_all(dir, error);
  if (failed) {
    std::fprintf(stderr, "the benchmark images could not be made\n");
    return 1;
  }
  return 0;
}
