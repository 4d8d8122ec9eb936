/*
 * Makes loop devices over image files for tests and takes them down again. Attach asks the kernel
 * for a free number, Configure binds the image to it, and the object then keeps the descriptor
 * open, because the autoclear flag detaches the device at its last close. What is attached is read
 * from sysfs, and since a detach can finish after the call that asks for it, the teardown polls
 * with WaitUntil. Stamped images give each sector contents that follow from its number, so a test
 * can tell which sector it has read.
 */
#include "tests/linux/loop_fixture.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStickTag = "quorvex-test-stick";

// A missing or empty file gives nothing, but a file that starts with a blank line gives an empty
// string.
std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream stream(file);
  std::string line;
  if (!stream || !std::getline(stream, line)) return std::nullopt;
  return line;
}

// Loop devices whose backing is `device`: only ever loop devices over one the test made.
std::vector<unsigned> LoopsOver(dev_t device) {
  std::vector<unsigned> numbers;
  std::error_code error;
  // With the error code given, a /sys/block that cannot be opened yields no entries, so the result
  // is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/block", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("loop")) continue;
    const auto backing = FirstLine(entry.path() / "loop" / "backing_file");
    struct stat status {};
    // A detached loop device has no backing_file, so it is skipped here.
    if (!backing || ::stat(backing->c_str(), &status) != 0) continue;
    // st_rdev is the device the backing node stands for; st_dev would be the filesystem holding
    // the node. Loop devices over ordinary files fail the block test. From "loop12", substr(4)
    // leaves "12".
    if (S_ISBLK(status.st_mode) && status.st_rdev == device) numbers.push_back(std::stoul(name.substr(4)));
  }
  return numbers;
}

// Configures loop device `loop` over `image`, tagged as a test stick.
bool Configure(int loop, const fs::path& image, std::uint32_t flags) {
  // Needed only until the ioctl returns: the kernel takes its own reference to the image.
  const UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!backing) return false;
  loop_config config{};
  config.fd = static_cast<std::uint32_t>(backing.Get());
  config.info.lo_flags = flags;
  // The zeroed struct and the limit of LO_NAME_SIZE - 1 keep the name terminated.
  std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), kStickTag, LO_NAME_SIZE - 1);
  return ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
}

}  // namespace

std::optional<std::string> LoopDevicesUnavailable() {
  if (::geteuid() != 0) return "not root: the block-view tests attach loop devices, which needs root";
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control) return std::string("no loop devices on this machine (/dev/loop-control: ") + std::strerror(errno) + ")";
  return std::nullopt;
}

std::array<std::uint8_t, 512> StampedSector(std::uint64_t sector) {
  std::array<std::uint8_t, 512> bytes{};
  // Lowest byte first: sector 258 (0x102) starts with 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(sector >> (8 * i));
  bytes.back() = 0x5A;  // never all zero, unlike a sector nobody wrote
  // Stops before the last byte to keep the 0x5A. Byte 8 is 29 for sector 3 (21 + 8) and 36 for
  // sector 4; the pattern repeats after 256 sectors, which bytes 0-7 still tell apart.
  for (std::size_t i = 8; i + 1 < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(sector * 7 + i);
  return bytes;
}

void WriteStampedImage(const fs::path& image, std::uint64_t sectors) {
  std::ofstream file(image, std::ios::binary | std::ios::trunc);
  for (std::uint64_t sector = 0; sector < sectors; ++sector) {
    const auto bytes = StampedSector(sector);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A failed write leaves the stream in a failed state, so this one check covers the whole loop.
  if (!file.flush()) throw std::runtime_error("cannot write " + image.string());
}

std::unique_ptr<TestLoopDevice> TestLoopDevice::Attach(const fs::path& image, std::string& why,
                                                       LoopAttachOptions options) {
  const bool readable = ::access(image.c_str(), R_OK | W_OK) == 0;
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!readable || !control) {
    why = std::string("cannot open the image or /dev/loop-control: ") + std::strerror(errno);
    return nullptr;
  }
  std::uint32_t flags = LO_FLAGS_AUTOCLEAR;
  if (options.partitionScan) flags |= LO_FLAGS_PARTSCAN;
  // LOOP_CTL_GET_FREE reports a number without reserving it, so another program can claim the
  // device before Configure does; each retry asks for a new number.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string node = "/dev/loop" + std::to_string(number);
    // The node can appear a little after the number is given out. A timeout is not checked here
    // because the open below then fails.
    WaitUntil([&] { return ::access(node.c_str(), F_OK) == 0; }, std::chrono::seconds(1));
    UniqueFd loop(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop) break;
    if (Configure(loop.Get(), image, flags)) {
      struct stat status {};
      ::fstat(loop.Get(), &status);
      // The constructor is private, so std::make_unique could not call it.
      return std::unique_ptr<TestLoopDevice>(
          new TestLoopDevice(std::move(loop), static_cast<unsigned>(number), status.st_rdev, flags));
    }
    if (errno != EBUSY) break;  // EBUSY: another program took that device first
  }
  why = std::string("cannot attach a loop device over the test image: ") + std::strerror(errno);
  return nullptr;
}

TestLoopDevice::TestLoopDevice(UniqueFd fd, unsigned number, dev_t device, std::uint32_t flags)
    : fd_(std::move(fd)), flags_(flags), number_(number), node_("/dev/loop" + std::to_string(number)), device_(device) {}

TestLoopDevice::~TestLoopDevice() {
  // Views go first: each holds this device open as its backing, which would put off its own
  // detach.
  for (const unsigned view : LoopsOver(device_)) {
    const UniqueFd fd(::open(("/dev/loop" + std::to_string(view)).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) ::ioctl(fd.Get(), LOOP_CLR_FD, 0);
  }
  // Goes on after the default limit even if a view is still there, so a stuck view cannot hang the
  // test run.
  WaitUntil([&] { return LoopsOver(device_).empty(); });
  ::ioctl(fd_.Get(), LOOP_CLR_FD, 0);
  fd_.Reset();
  WaitUntil([&] { return !LoopAttached(number_); });
}

// The old image is gone once the first ioctl succeeds, so a false after that leaves the object
// without a descriptor. The flags from Attach are used again, which keeps partition scanning as it
// was.
bool TestLoopDevice::Reattach(const fs::path& image) {
  if (::ioctl(fd_.Get(), LOOP_CLR_FD, 0) != 0) return false;
  fd_.Reset();
  // About half a second in all: 50 tries, 10 ms apart. Each try's descriptor closes at the end of
  // its pass, so a failed try does not itself keep the old image attached.
  for (int attempt = 0; attempt < 50; ++attempt) {
    UniqueFd loop(::open(node_.c_str(), O_RDWR | O_CLOEXEC));
    if (loop && Configure(loop.Get(), image, flags_)) {
      fd_ = std::move(loop);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::array<std::uint8_t, 512> TestLoopDevice::ReadSector(std::uint64_t sector) const {
  std::array<std::uint8_t, 512> bytes{};
  const UniqueFd fd(::open(node_.c_str(), O_RDONLY | O_CLOEXEC));
  // A short read counts as a failure too. The failure is recorded without ending the test, and the
  // caller still gets the buffer, zero wherever nothing was read.
  if (!fd || ::pread(fd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(sector * 512)) != 512) {
    ADD_FAILURE() << "cannot read sector " << sector << " of " << node_;
  }
  return bytes;
}

bool LoopAttached(unsigned number) {
  std::error_code error;
  return fs::exists(fs::path("/sys/block") / ("loop" + std::to_string(number)) / "loop" / "backing_file", error);
}

// The condition is tested before the deadline, so it runs at least once even with a limit of zero,
// and once more after the last sleep. The limit does not interrupt a slow `done`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvex::testing
