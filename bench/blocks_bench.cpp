// Makes 100 blank 1.44M floppy blocks on an image with MakeFloppyBlocks and compares the
// time with dd writing the same bytes, and with a shell loop of mkfs.fat --offset over the
// same 100 blocks (which writes no data fill); then times a scan of the 100 blocks. Each
// round drops the images' cached pages first, so that every writer starts alike, and also
// times the same 100 runs as plain positioned writes: the layout's own floor. Then the
// same for the 1000-floppy layout: 1000 blocks in slots of 3200 sectors from sector 0
// (about 1.4 GiB written) against dd of the same bytes, and a scan of the 1000 blocks
// (aim: at most 50 ms). Prints figures; asserts nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "disk/sector_device.h"
#include "filter/block_filter.h"
#include "platform/image/image_backend.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using quorvex::FloppyType;

constexpr std::uint32_t kBlocks = 100;
constexpr std::uint32_t kStride = 3072;
// Sectors of a 1.44M floppy that the writer puts down: all but the last.
constexpr std::uint64_t kWrittenSectors = 2879;
constexpr const char* kDeviceName = "benchdisk";

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

bool Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeBlocks(const std::string& path, quorvex::LayoutKind layout = quorvex::LayoutKind::Hundred,
                std::uint32_t blocks = kBlocks) {
  const quorvex::SectorDeviceRegistration registered = quorvex::RegisterImageDevice(kDeviceName, path);
  quorvex::NoBlockFilter filter;
  std::uint32_t count = blocks;
  quorvex::BlockJobSettings settings{FloppyType::Size1440K, "", {}};
  settings.layout = layout;
  const int made = quorvex::MakeFloppyBlocks(filter, kDeviceName, 0, 0, count, 1, settings, {});
  return made == 1 && count == blocks;
}

bool RunDd(const std::string& path, std::uint64_t bytes) {
  return Spawn({"dd", "if=/dev/zero", "of=" + path, "bs=1M", "count=" + std::to_string(bytes), "iflag=count_bytes",
                "conv=fsync,notrunc", "status=none"});
}

bool RunMkfsLoop(const std::string& path) {
  const std::string loop = "for i in $(seq 0 " + std::to_string(kBlocks - 1) +
                           "); do mkfs.fat -F 12 --offset=$((i * " + std::to_string(kStride) +
                           ")) -i 84730668 -n FLPPY$i \"$1\" 1440 >/dev/null 2>&1 || exit 1; done; sync \"$1\"";
  return Spawn({"sh", "-c", loop, "sh", path});
}

// The layout's own floor: the same 100 runs of 2879 sectors as plain positioned writes and
// one fsync. Each run ends half-way into a 4 KiB page (a floppy's last sector is left as
// it was), which a file system must read before it can write it when it is not cached;
// dd's one contiguous run has no such pages.
bool WriteLayoutRuns(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::vector<std::uint8_t> run(kWrittenSectors * 512, 0xF6);
  bool written = true;
  for (std::uint32_t k = 0; k < kBlocks && written; ++k) {
    const off_t position = static_cast<off_t>(std::uint64_t{k} * kStride * 512);
    written = ::pwrite(fd, run.data(), run.size(), position) == static_cast<ssize_t>(run.size());
  }
  written = ::fsync(fd) == 0 && written;
  return ::close(fd) == 0 && written;
}

// Drops an image's pages from the page cache, so that the scan reads the medium.
void DropCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// One round of a make against dd of the same bytes. The two take turns going first, so that
// neither always meets the other's writeback. False after saying which of them failed.
bool TimeMakeAndDd(int round, const std::function<bool()>& make, const char* makeName, const std::string& dd,
                   std::uint64_t bytes, std::vector<double>& makeTimes, std::vector<double>& ddTimes) {
  for (const bool makeNow : {round % 2 == 0, round % 2 != 0}) {
    const auto began = Clock::now();
    if (!(makeNow ? make() : RunDd(dd, bytes))) {
      std::fprintf(stderr, "%s failed\n", makeNow ? makeName : "dd");
      return false;
    }
    (makeNow ? makeTimes : ddTimes).push_back(Seconds(Clock::now() - began));
  }
  return true;
}

double TimeScan(const std::string& path, std::uint32_t& valid,
                const quorvex::FloppyBlockLayout& layout = quorvex::HundredBlockLayout(FloppyType::Size1440K),
                std::uint32_t blocks = kBlocks) {
  const quorvex::SectorDeviceRegistration registered = quorvex::RegisterImageDevice(kDeviceName, path);
  const auto start = Clock::now();
  const quorvex::BlockListing listing = quorvex::JudgeLayoutBlocks(kDeviceName, layout, 0, blocks);
  const double seconds = Seconds(Clock::now() - start);
  valid = listing.validBlocks;
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The 1000-floppy layout: MakeFloppyBlocks and dd of the same bytes, taking turns as above,
// then the scan of the 1000 blocks, cold and cached. Needs room for two images of 1.6 GB.
int ThousandLayoutFigures(const std::filesystem::path& dir, int rounds) {
  constexpr std::uint32_t kThousand = quorvex::kMaxThousandBlocks;
  const std::uint64_t slot = quorvex::kThousandBlockLayout.slotSectors;
  const std::uint64_t imageBytes = std::uint64_t{kThousand} * slot * 512;
  const std::uint64_t writtenBytes = std::uint64_t{kThousand} * kWrittenSectors * 512;
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(dir, error);
  if (error || space.available < 2 * imageBytes + (512ull << 20)) {
    std::printf("1000-floppy layout: not run (needs %.1f GiB free in %s)\n",
                static_cast<double>(2 * imageBytes) / (1 << 30), dir.c_str());
    return 0;
  }
  const std::string ours = (dir / "quorvex-blocks-bench-1000.img").string();
  const std::string dd = (dir / "quorvex-blocks-bench-1000-dd.img").string();
  for (const std::string& path : {ours, dd}) {
    std::filesystem::remove(path);
    if (quorvex::CreateSparseImage(path, imageBytes) != 0) {
      std::fprintf(stderr, "cannot create the 1000-floppy benchmark images in %s\n", dir.c_str());
      return 1;
    }
  }
  std::vector<double> makeTimes, ddTimes, roundRatios, coldScans, warmScans;
  std::uint32_t valid = 0;
  for (int round = 0; round < rounds; ++round) {
    DropCachedPages(ours);
    DropCachedPages(dd);
    if (!TimeMakeAndDd(round, [&] { return MakeBlocks(ours, quorvex::LayoutKind::Thousand, kThousand); },
                       "MakeFloppyBlocks of the 1000-floppy layout", dd, writtenBytes, makeTimes, ddTimes)) {
      return 1;
    }
    roundRatios.push_back(makeTimes.back() / ddTimes.back());
    DropCachedPages(ours);
    coldScans.push_back(TimeScan(ours, valid, quorvex::kThousandBlockLayout, kThousand));
    warmScans.push_back(TimeScan(ours, valid, quorvex::kThousandBlockLayout, kThousand));
  }
  for (const std::string& path : {ours, dd}) std::filesystem::remove(path);
  const double make = Median(makeTimes);
  const double ddTime = Median(ddTimes);
  const double mebibytes = static_cast<double>(writtenBytes) / (1 << 20);
  std::printf(
      "1000-floppy layout: make %u x 1.44M blocks in 3200-sector slots (%.1f MiB written, fsync): median "
      "%.3f s over %d rounds (%.0f MiB/s)\n",
      kThousand, mebibytes, make, rounds, mebibytes / make);
  std::printf("1000-floppy layout: dd bs=1M conv=fsync, same bytes: median %.3f s (%.0f MiB/s)\n", ddTime,
              mebibytes / ddTime);
  std::printf(
      "1000-floppy layout: ratio MakeFloppyBlocks / dd: %.3f of the medians, %.3f the median of each "
      "round's (aim: at most 1.05)\n",
      make / ddTime, Median(roundRatios));
  std::printf(
      "1000-floppy layout: scan of %u blocks (%u sector reads, %u valid): median %.3f ms after dropping "
      "cached pages, %.3f ms cached (aim: at most 50 ms)\n",
      kThousand, 2 * kThousand, valid, Median(coldScans) * 1e3, Median(warmScans) * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  const std::string ours = (dir / "quorvex-blocks-bench.img").string();
  const std::string dd = (dir / "quorvex-blocks-bench-dd.img").string();
  const std::string mkfs = (dir / "quorvex-blocks-bench-mkfs.img").string();
  const std::string runs = (dir / "quorvex-blocks-bench-runs.img").string();
  const std::uint64_t imageBytes = std::uint64_t{kBlocks} * kStride * 512;
  const std::uint64_t writtenBytes = kBlocks * kWrittenSectors * 512;
  for (const std::string& path : {ours, dd, mkfs, runs}) {
    std::filesystem::remove(path);
    if (quorvex::CreateSparseImage(path, imageBytes) != 0) {
      std::fprintf(stderr, "cannot create the benchmark images in %s\n", dir.c_str());
      return 1;
    }
  }

  std::vector<double> makeTimes, ddTimes, roundRatios, runTimes, mkfsTimes, coldScans, warmScans;
  bool mkfsRan = true;
  std::uint32_t valid = 0;
  for (int round = 0; round < rounds; ++round) {
    // Both writers start from the same page cache: the scan below drops our image's pages,
    // and writing into dropped pages costs more than writing over cached ones.
    DropCachedPages(ours);
    DropCachedPages(dd);
    if (!TimeMakeAndDd(round, [&] { return MakeBlocks(ours); }, "MakeFloppyBlocks", dd, writtenBytes, makeTimes,
                       ddTimes)) {
      return 1;
    }
    roundRatios.push_back(makeTimes.back() / ddTimes.back());
    DropCachedPages(runs);
    const auto runsBegan = Clock::now();
    if (!WriteLayoutRuns(runs)) {
      std::fprintf(stderr, "writing the layout's runs failed\n");
      return 1;
    }
    runTimes.push_back(Seconds(Clock::now() - runsBegan));
    auto start = Clock::now();
    if (mkfsRan) {
      start = Clock::now();
      mkfsRan = RunMkfsLoop(mkfs);
      mkfsTimes.push_back(Seconds(Clock::now() - start));
    }
    DropCachedPages(ours);
    coldScans.push_back(TimeScan(ours, valid));
    warmScans.push_back(TimeScan(ours, valid));
  }
  for (const std::string& path : {ours, dd, mkfs, runs}) std::filesystem::remove(path);

  const double make = Median(makeTimes);
  const double ddTime = Median(ddTimes);
  const double mebibytes = static_cast<double>(writtenBytes) / (1 << 20);
  std::printf("make %u x 1.44M blocks (%.1f MiB written, fsync): median %.3f s over %d rounds (%.0f MiB/s)\n", kBlocks,
              mebibytes, make, rounds, mebibytes / make);
  std::printf("dd bs=1M conv=fsync, same bytes:              median %.3f s (%.0f MiB/s)\n", ddTime, mebibytes / ddTime);
  std::printf("ratio MakeFloppyBlocks / dd: %.3f of the medians, %.3f the median of each round's (aim: at most "
              "1.05)\n",
              make / ddTime, Median(roundRatios));
  std::printf("the same 100 runs as plain pwrite + fsync (the layout's floor): median %.3f s; ratio "
              "MakeFloppyBlocks / runs: %.3f\n",
              Median(runTimes), make / Median(runTimes));
  if (mkfsRan) {
    const double mkfsTime = Median(mkfsTimes);
    std::printf("mkfs.fat -F 12 --offset loop over the same blocks (no data fill): median %.3f s\n", mkfsTime);
    std::printf("ratio MakeFloppyBlocks / mkfs.fat loop: %.3f\n", make / mkfsTime);
  } else {
    std::printf("mkfs.fat loop: not run (mkfs.fat missing or failed)\n");
  }
  std::printf("scan of %u blocks (%u sector reads, %u valid): median %.3f ms after dropping cached pages, %.3f ms "
              "cached\n",
              kBlocks, 2 * kBlocks, valid, Median(coldScans) * 1e3, Median(warmScans) * 1e3);
  return ThousandLayoutFigures(dir, rounds);
}
