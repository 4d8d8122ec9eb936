/*
 * Runs a disk image in a headless QEMU process and watches it from outside until there is
 * something to judge. BootImage clears the previous run's files, starts the emulator as a child
 * process and then polls: the debug console file gives the verdict, and a QMP connection has the
 * emulator dump its text screen to a file that is decoded into plain rows. One deadline covers
 * connecting and polling. The two functions at the end access image files directly and take no
 * part in a run.
 */
#include "tests/boot/boot_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace quorvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(40);
// A screen that stays the same this long, without a verdict, ends the run: the boot code
// is waiting for a key or has stopped.
constexpr auto kStillScreen = std::chrono::seconds(3);
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// A file that is missing or cannot be opened reads as an empty string, which the polling relies on
// while the emulator has not created its output yet.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string DriveOption(const std::filesystem::path& image, const char* placement) {
  return "file=" + image.string() + "," + placement + ",format=raw,snapshot=on";
}

std::vector<std::string> QemuArguments(const std::filesystem::path& image, const Machine& machine,
                                       const std::filesystem::path& socket,
                                       const std::filesystem::path& debugConsole) {
  // With wait=off the guest starts without waiting for a QMP client. With -no-reboot a guest reset
  // ends the emulator instead of booting again. A guest write of v to port F4h ends it with exit
  // status 2v + 1, so 10h gives 33, and BootImage recognises the guest's exit by the odd number.
  std::vector<std::string> args = {kQemu,       "-display",
                                   "none",      "-vga",
                                   "std",       "-nic",
                                   "none",      "-no-reboot",
                                   "-m",        "16",
                                   "-qmp",      "unix:" + socket.string() + ",server=on,wait=off",
                                   "-debugcon", "file:" + debugConsole.string(),
                                   "-device",   "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  switch (machine.attachment) {
    case Attachment::Floppy:
      args.insert(args.end(), {"-boot", "a", "-drive", DriveOption(image, "if=floppy")});
      break;
    case Attachment::IdeDisk: {
      std::string device = "ide-hd,drive=disk,bus=ide.0";
      if (machine.ideGeometry) {
        device += ",lcyls=" + std::to_string(machine.ideGeometry->cylinders) +
                  ",lheads=" + std::to_string(machine.ideGeometry->heads) +
                  ",lsecs=" + std::to_string(machine.ideGeometry->sectorsPerTrack);
      }
      args.insert(args.end(), {"-boot", "c", "-drive", "id=disk," + DriveOption(image, "if=none"),
                               "-device", device});
      break;
    }
    case Attachment::UsbXhci:
    case Attachment::UsbEhci: {
      const bool xhci = machine.attachment == Attachment::UsbXhci;
      // The controller's id, usb, makes its first bus usb.0, which the stick names. No -boot
      // option is given here: bootindex=0 puts the stick first in the boot order.
      args.insert(args.end(), {"-device", xhci ? "qemu-xhci,id=usb" : "usb-ehci,id=usb", "-drive",
                               "id=disk," + DriveOption(image, "if=none"), "-device",
                               "usb-storage,bus=usb.0,drive=disk,bootindex=0"});
      break;
    }
  }
  return args;
}

// A QMP connection: newline-separated JSON, answers found by their "return" or "error".
class Qmp {
 public:
  ~Qmp() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connect(const std::filesystem::path& socketPath, pid_t qemu, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path and its terminating null must fit in sun_path, 108 bytes on Linux, so 107
    // characters is the longest path accepted.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    while (Clock::now() < deadline) {
      // A failed connect leaves a socket in an unspecified state, so each attempt makes a new one.
      // fd_ goes back to -1 after the close, or the destructor would close the same number again.
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return false;
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // QEMU greets with a line containing QMP and refuses other commands until qmp_capabilities
        // has been accepted, hence the order.
        return ReadAnswer(deadline, "QMP") &&
               Command("{\"execute\":\"qmp_capabilities\"}", deadline);
      }
      ::close(fd_);
      fd_ = -1;
      int status = 0;
      if (::waitpid(qemu, &status, WNOHANG) == qemu) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends one command and waits for its answer; false on an error answer or a timeout.
  bool Command(const std::string& json, Clock::time_point deadline) {
    const std::string line = json + "\n";
    // MSG_NOSIGNAL: an emulator that has just ended must not take the test down with SIGPIPE.
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return false;
    return ReadAnswer(deadline, "\"return\"");
  }

 private:
  // Takes complete lines from buffer_ before reading more, since one read can bring several
  // messages or part of one; the rest stays for the next call. Lines with neither the wanted text
  // nor an error are dropped.
  bool ReadAnswer(Clock::time_point deadline, const char* wanted) {
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        const std::string message = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (message.find(wanted) != std::string::npos) return true;
        if (message.find("\"error\"") != std::string::npos) return false;
        continue;  // an event
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // A negative timeout would make poll wait without limit. Less than a millisecond left rounds
      // down to 0 and counts as expired.
      if (left.count() <= 0) return false;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof(chunk));
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  int fd_ = -1;
  std::string buffer_;
};

// A cell is a character byte followed by an attribute byte, so row 1, column 0 is at (1 * 80 + 0)
// * 2 = 160 and a full page takes 4000 bytes. Cells beyond a short or empty page become blanks,
// and a wholly blank page becomes an empty string.
std::string DecodeTextPage(const std::string& page) {
  std::string screen;
  for (int row = 0; row < kScreenRows; ++row) {
    std::string line;
    for (int column = 0; column < kScreenColumns; ++column) {
      const std::size_t at = static_cast<std::size_t>((row * kScreenColumns + column) * 2);
      const char c = at < page.size() ? page[at] : ' ';
      line += (c >= 0x20 && c < 0x7F) ? c : ' ';
    }
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
    // erased. The same holds for the newlines below.
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + "\n";
  }
  screen.erase(screen.find_last_not_of('\n') + 1);
  return screen;
}

// Asks for the line end too, so that a verdict still being written is not taken.
bool HasVerdict(const std::string& debugConsole) {
  return debugConsole.find("PASS\r\n") != std::string::npos ||
         debugConsole.find("FAIL\r\n") != std::string::npos;
}

pid_t StartQemu(const std::vector<std::string>& args, const std::filesystem::path& log) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // no emulator outlives a test that died
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (logFd >= 0) {
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
  }
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull >= 0) ::dup2(devNull, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

std::string BootResult::Describe() const {
  std::ostringstream text;
  text << "after " << seconds << " s" << (timedOut ? " (timed out)" : "")
       << (guestExited ? " (guest ended the emulator)" : "") << "\n";
  if (!error.empty()) text << "error: " << error << "\n";
  text << "debug console:\n" << debugConsole << "\nscreen:\n" << screen << "\n";
  return text.str();
}

BootResult BootImage(const std::filesystem::path& image, const Machine& machine,
                     const std::filesystem::path& workDirectory, std::string_view screenText,
                     std::chrono::milliseconds deadline) {
  BootResult result;
  const auto socket = workDirectory / "qmp.sock";
  const auto debugConsole = workDirectory / "debugcon.txt";
  const auto screenDump = workDirectory / "screen.bin";
  const auto log = workDirectory / "qemu.log";
  std::filesystem::remove(socket);
  // A verdict left by an earlier run would end this one at its first poll.
  std::filesystem::remove(debugConsole);
  std::filesystem::remove(screenDump);

  const auto start = Clock::now();
  const auto end = start + deadline;
  const pid_t qemu = StartQemu(QemuArguments(image, machine, socket, debugConsole), log);
  if (qemu < 0) {
    result.error = "fork failed";
    return result;
  }

  Qmp qmp;
  const bool connected = qmp.Connect(socket, qemu, end);
  // Colour text memory starts at B8000h. The file name is quoted for the monitor's command line,
  // which is itself a JSON string, hence the two levels of escapes.
  const std::string dumpCommand =
      "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":"
      "\"pmemsave 0xb8000 4000 \\\"" +
      screenDump.string() + "\\\"\"}}";
  bool finished = false;
  int status = 0;
  auto screenChanged = start;
  while (!finished) {
    if (::waitpid(qemu, &status, WNOHANG) == qemu) {
      finished = true;
      result.guestExited = WIFEXITED(status) && (WEXITSTATUS(status) & 1) == 1;
      break;
    }
    result.debugConsole = ReadText(debugConsole);
    if (HasVerdict(result.debugConsole)) break;
    if (connected && qmp.Command(dumpCommand, end)) {
      std::string screen = DecodeTextPage(ReadText(screenDump));
      // result.screen starts empty, just as a blank page decodes, so a screen that stays blank
      // counts as still from the start of the run.
      if (screen != result.screen) {
        result.screen = std::move(screen);
        screenChanged = Clock::now();
      }
      if (!screenText.empty() && result.screen.find(screenText) != std::string::npos) break;
      if (Clock::now() - screenChanged >= kStillScreen) break;
    }
    if (Clock::now() >= end) {
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!finished) {
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, &status, 0);
  }
  // Read again after the emulator has ended, to catch what it wrote after the last poll.
  result.debugConsole = ReadText(debugConsole);
  if (!connected && result.screen.empty()) {
    result.error = "no QMP connection; emulator log:\n" + ReadText(log);
  }
  return result;
}

std::vector<std::uint8_t> ReadImageSector(const std::filesystem::path& image,
                                          std::uint64_t sector) {
  // Zero-filled, so what lies past the end of the image reads as zeros.
  std::vector<std::uint8_t> bytes(512);
  std::ifstream file(image, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(sector * 512));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteImageBytes(const std::filesystem::path& image, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
  // Opening for input as well keeps the existing contents; output alone would truncate the image.
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quorvex::testing
