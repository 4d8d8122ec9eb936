// Fills an image with FillSectors and compares the time with dd writing the same bytes.
// Prints figures; asserts nothing.
#include <spawn.h>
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
#include "platform/image/image_backend.h"

// Creates two sparse images of equal size and, round by round, fills one through FillSectors in
// this process and has dd write zeros over the other. Each time goes into its own list, and the
// medians give the speeds and their ratio. Any failed step ends the program with status 1 before
// figures are printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// With conv=fsync dd flushes the file before it exits, so the time covers more than filling the
// page cache; notrunc keeps the image at its created size.
bool RunDd(const std::string& path, std::uint64_t mebibytes) {
  std::vector<std::string> args{"dd", "if=/dev/zero", "of=" + path, "bs=1M",
                                "count=" + std::to_string(mebibytes), "conv=fsync,notrunc", "status=none"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunFill(const std::string& path, std::uint64_t mebibytes) {
  quorvex::SectorDevice device(quorvex::OpenImageBackend(path), "bench");
  if (!device) return false;
  // 2,048 sectors of 512 bytes make one MiB, so the default 1,024 MiB is 2,097,152 sectors.
  const auto sectors = static_cast<std::uint32_t>(mebibytes * 2048);
  if (quorvex::FillSectors(device, 0, sectors, 0x00) != quorvex::SectorResult::Ok) return false;
  // The result of closing decides too, and since the caller's clock is still running, opening and
  // closing are part of the measured time.
  return quorvex::CloseSectorDevice(device) == quorvex::SectorResult::Ok;
}

// Works on a copy; 3 rounds give index 1, the true middle, and 4 give index 2, the upper of the
// two. Needs at least one value.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
  const std::string ours = (dir / "quorvex-fill-bench.img").string();
  const std::string theirs = (dir / "quorvex-fill-bench-dd.img").string();
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
  if (quorvex::CreateSparseImage(ours, mebibytes << 20) != 0 ||
      quorvex::CreateSparseImage(theirs, mebibytes << 20) != 0) {
    std::fprintf(stderr, "cannot create the benchmark images in %s\n", dir.c_str());
    return 1;
  }

  std::vector<double> fillTimes;
  std::vector<double> ddTimes;
  // The images are made once, before the loop: round 1 writes into fresh sparse files, later
  // rounds over what is already there. Both sides meet the same conditions.
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (!RunFill(ours, mebibytes)) {
      std::fprintf(stderr, "FillSectors failed\n");
      return 1;
    }
    fillTimes.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    if (!RunDd(theirs, mebibytes)) {
      std::fprintf(stderr, "dd failed\n");
      return 1;
    }
    ddTimes.push_back(Seconds(Clock::now() - start));
  }
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);

  const double fill = Median(fillTimes);
  const double dd = Median(ddTimes);
  std::printf("fill %llu MiB with FillSectors (40-sector chunks, fsync): median %.3f s over %d rounds (%.0f MiB/s)\n",
              static_cast<unsigned long long>(mebibytes), fill, rounds, mebibytes / fill);
  std::printf("dd bs=1M conv=fsync, same bytes:                 median %.3f s (%.0f MiB/s)\n", dd,
              mebibytes / dd);
  // Below 1 means FillSectors was the faster one.
  std::printf("ratio FillSectors / dd: %.3f (aim: at most 1.15)\n", fill / dd);
  return 0;
}
