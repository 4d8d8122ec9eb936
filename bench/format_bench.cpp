// Formats a 3.75 GiB sparse image (7,864,320 sectors, 65536-byte clusters: the largest
// size FAT16 takes) and compares, in the same run:
//   with the data fill: against dd bs=1M conv=fsync writing the same byte range;
//   without it: against mkfs.fat -F 16 -s 128 on the same image, over many runs.
// Prints figures, peak memory included; asserts nothing.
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

#include "disk/sector_device.h"
#include "fat16/fat16_formatter.h"
#include "platform/image/image_backend.h"

// Measures the formatter in two stages on images of one fixed size. The first formats with the
// data fill and has dd write the same byte range of a second image, both made afresh for each
// round; the second formats without the fill many times on one pair of images, beside quorvex-cli
// and mkfs.fat where they are found. Peak memory is read before, between and after the stages, so
// that growth can be assigned to one of them. The in-process format has no process start in its
// time, while the spawned programs do.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// At 512 bytes a sector this is 4,026,531,840 bytes. After the 497 sectors ahead of the data area,
// 128-sector clusters give 61,436 clusters, which is within what FAT16 can number.
constexpr std::uint32_t kSectors = 7864320;
// Has to select the same cluster size as "--cluster 65536" and "-s 128" further down (128 × 512 =
// 65,536), or the runs would compare different volumes.
constexpr std::uint32_t kClusterIndex = 7;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Sorts a copy and takes the upper middle value for an even count: 200 runs give index 100. The
// list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Peak resident set of this process so far, in KiB. (A spawned child's figure would start
// from this process's pages, which it shares until exec, so children are not reported.)
long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB, as a high-water mark that never falls: a later reading equal to an
  // earlier one means the stage between them set no new peak.
  return usage.ru_maxrss;
}

// False covers a program that cannot be started, a death by signal and a nonzero exit code alike,
// which lets main use it to probe for mkfs.fat as well as to time it.
bool Run(std::vector<std::string> args, bool quiet = true) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Formatting reports to a page; this one drops all of it, so no display work enters the times. The
// outcome reaches Format through its succeeded flag instead.
class NoPage : public quorvex::UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view) override {}
  void ShowMessageBox(std::string_view, std::string_view, quorvex::MessageIcon, quorvex::MessageButtons) override {}
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

quorvex::UsbFormatOptions BenchOptions(bool fill) {
  quorvex::UsbFormatOptions options;
  options.clusterSizeIndex = kClusterIndex;
  options.fatCount = 2;
  options.rootEntries = 256;
  options.fillDataArea = fill;
  options.fillByte = 0x00;  // the bytes dd copies from /dev/zero
  return options;
}

bool Format(const std::string& path, bool fill) {
  NoPage page;
  // Starts out false, so a format that returns without setting it counts as failed.
  bool succeeded = false;
  // The device is opened in the argument list, so opening the image belongs to the time the
  // callers measure.
  quorvex::FormatUsbDisk(quorvex::FormatDiskRecord{.sectorCount = kSectors}, BenchOptions(fill),
                         quorvex::SectorDevice(quorvex::OpenImageBackend(path), "bench"), page, succeeded);
  return succeeded;
}

bool FreshImage(const std::string& path) {
  // Removing the old file first drops the blocks earlier writes allocated, so the new image starts
  // out sparse again.
  std::filesystem::remove(path);
  return quorvex::CreateSparseImage(path, std::uint64_t{kSectors} * quorvex::kSectorSize) == 0;
}

std::string CliPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Two steps up from the program file: build/bench/format_bench leads to build/quorvex-cli.
  return error ? std::string() : (self.parent_path().parent_path() / "quorvex-cli").string();
}

}  // namespace

int main(int argc, char** argv) {
  const int fillRounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int plainRuns = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::filesystem::path dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
  const std::string ours = (dir / "quorvex-format-bench.img").string();
  const std::string theirs = (dir / "quorvex-format-bench-ref.img").string();
  const long startKib = PeakKib();

  // The byte range the fill covers: from the first data sector up to, not including, the
  // volume's last sector. 1 + 2 × 240 + 16 = 497.
  const std::uint64_t fillOffset = std::uint64_t{497} * quorvex::kSectorSize;
  // Leaves out the 497 sectors ahead of the data and the last sector: 7,863,822 sectors, or
  // 4,026,276,864 bytes.
  const std::uint64_t fillBytes = std::uint64_t{kSectors - 497 - 1} * quorvex::kSectorSize;

  std::vector<double> fillTimes;
  std::vector<double> ddTimes;
  for (int round = 0; round < fillRounds; ++round) {
    // Fresh images each round make both sides allocate their blocks anew; making them happens
    // before the clock starts.
    if (!FreshImage(ours) || !FreshImage(theirs)) {
      std::fprintf(stderr, "cannot create the benchmark images in %s\n", dir.c_str());
      return 1;
    }
    auto start = Clock::now();
    if (!Format(ours, true)) {
      std::fprintf(stderr, "the format with fill failed\n");
      return 1;
    }
    fillTimes.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    // The seek_bytes and count_bytes flags make dd take seek and count as bytes. Otherwise they
    // would be in 1 MiB blocks, and the start, 254,464 bytes in, is not a whole number of those.
    if (!Run({"dd", "if=/dev/zero", "of=" + theirs, "bs=1M", "seek=" + std::to_string(fillOffset), "oflag=seek_bytes",
              "count=" + std::to_string(fillBytes), "iflag=count_bytes", "conv=fsync,notrunc", "status=none"})) {
      std::fprintf(stderr, "dd failed\n");
      return 1;
    }
    ddTimes.push_back(Seconds(Clock::now() - start));
  }
  const long afterFillKib = PeakKib();

  const std::string cli = CliPath();
  const bool haveCli = std::filesystem::exists(cli);
  // A zero exit status from --help is taken to mean that mkfs.fat is installed.
  const bool haveMkfs = Run({"mkfs.fat", "--help"});
  std::vector<double> plainTimes;
  std::vector<double> cliTimes;
  std::vector<double> mkfsTimes;
  // Made once for the whole stage: the runs after the first format over the volume the one before
  // left. The in-process format and quorvex-cli share one image, and mkfs.fat has the other.
  if (!FreshImage(ours) || !FreshImage(theirs)) return 1;
  for (int run = 0; run < plainRuns; ++run) {
    auto start = Clock::now();
    if (!Format(ours, false)) {
      std::fprintf(stderr, "the format without fill failed\n");
      return 1;
    }
    plainTimes.push_back(Seconds(Clock::now() - start));
    if (haveCli) {
      start = Clock::now();
      if (!Run({cli, "format", ours, "--cluster", "65536", "--yes"})) {
        std::fprintf(stderr, "quorvex-cli format failed\n");
        return 1;
      }
      cliTimes.push_back(Seconds(Clock::now() - start));
    }
    if (haveMkfs) {
      start = Clock::now();
      if (!Run({"mkfs.fat", "-F", "16", "-s", "128", theirs})) {
        std::fprintf(stderr, "mkfs.fat failed\n");
        return 1;
      }
      mkfsTimes.push_back(Seconds(Clock::now() - start));
    }
  }
  // Read before the medians and printing, so it covers the runs without fill and what came before
  // them.
  const long afterPlainKib = PeakKib();
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);

  const double mib = static_cast<double>(fillBytes) / (1 << 20);
  const double fill = Median(fillTimes);
  const double dd = Median(ddTimes);
  std::printf("3.75 GiB image, 65536-byte clusters, 2 FATs, 256 root entries (%u sectors)\n", kSectors);
  std::printf("with data fill (%.0f MiB), median of %d rounds, fresh sparse images:\n", mib, fillRounds);
  std::printf("  FormatUsbDisk with fill:  %.3f s (%.0f MiB/s)\n", fill, mib / fill);
  std::printf("  dd bs=1M conv=fsync:      %.3f s (%.0f MiB/s)\n", dd, mib / dd);
  std::printf("  ratio format / dd:        %.3f (aim: at most 1.15)\n", fill / dd);
  std::printf("without fill, median of %d runs:\n", plainRuns);
  const double plain = Median(plainTimes);
  std::printf("  FormatUsbDisk in process: %.3f ms\n", plain * 1e3);
  if (haveCli) std::printf("  quorvex-cli format:       %.3f ms (process start included)\n", Median(cliTimes) * 1e3);
  if (haveMkfs) {
    const double mkfs = Median(mkfsTimes);
    std::printf("  mkfs.fat -F 16 -s 128:    %.3f ms (process start included)\n", mkfs * 1e3);
    // Without quorvex-cli there is no second ratio, and 0.000 is printed in its place.
    std::printf("  ratio in process / mkfs.fat: %.3f; quorvex-cli / mkfs.fat: %.3f (aim: at most 1.0)\n", plain / mkfs,
                haveCli ? Median(cliTimes) / mkfs : 0.0);
  } else {
    std::printf("  mkfs.fat not installed: no comparison\n");
  }
  std::printf("peak memory of this process: %ld KiB at start, %ld KiB after the 3.75 GiB fills, %ld KiB after "
              "the runs without fill\n",
              startKib, afterFillKib, afterPlainKib);
  return 0;
}
