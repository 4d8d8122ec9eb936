/*
 * Watches the kernel's uevents for block devices and tells a sink when a disk arrives or goes. The
 * constructor opens the netlink socket and an eventfd, then starts one thread. That thread drains
 * the socket, parses each datagram, weighs its action against the disk's size in sysfs and calls
 * the sink itself, so the sink must outlive the monitor. The record of which devices had a medium
 * is used on that thread alone and takes no lock. The destructor wakes the thread through the
 * eventfd and joins it.
 */
#include "platform/linux/hotplug_monitor.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string_view>

#include "disk/trace.h"

namespace quorvex {
namespace {

// The kernel's uevents go to multicast group 1 of NETLINK_KOBJECT_UEVENT.
constexpr unsigned kKernelUeventGroup = 1;
// A burst (a hub with several sticks) must not overflow the socket.
constexpr int kReceiveBufferBytes = 1 << 20;
// A longer datagram arrives with MSG_TRUNC set and is dropped whole, so a cut-off value is never
// parsed.
constexpr std::size_t kMessageBytes = 8192;
constexpr auto kNodePollStep = std::chrono::milliseconds(10);

}  // namespace

// Expects "add@/devices/x/block/sdb", a NUL, then KEY=value fields split by NULs. The header gives
// action and path first; ACTION and DEVPATH fields override them.
std::optional<Uevent> ParseUevent(std::span<const char> message) {
  const std::string_view text(message.data(), message.size());
  const std::size_t headerEnd = text.find('\0');
  const std::string_view header = text.substr(0, headerEnd);
  const std::size_t at = header.find('@');
  if (at == std::string_view::npos || at == 0 || header.starts_with("libudev")) return std::nullopt;
  Uevent event;
  event.action = std::string(header.substr(0, at));
  event.devPath = std::string(header.substr(at + 1));
  // With no fields the subsystem stays empty, so ClassifyBlockEvent later ignores the event.
  if (headerEnd == std::string_view::npos) return event;
  std::size_t position = headerEnd + 1;
  while (position < text.size()) {
    // A last field without its NUL ends at the end of the text; position then becomes size + 1,
    // which ends the loop.
    const std::size_t end = std::min(text.find('\0', position), text.size());
    const std::string_view line = text.substr(position, end - position);
    position = end + 1;
    // Only the first '=' splits, so a value may itself contain '='.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "ACTION") {
      event.action = std::string(value);
    } else if (key == "DEVPATH") {
      event.devPath = std::string(value);
    } else if (key == "SUBSYSTEM") {
      event.subsystem = std::string(value);
    } else if (key == "DEVNAME") {
      event.devName = std::string(value);
    } else if (key == "DEVTYPE") {
      event.devType = std::string(value);
    } else if (key == "RESIZE") {
      event.resize = value == "1";
    }
  }
  return event;
}

// For "change" the medium decides: present gives Arrival, even if one was there before; gone gives
// Removal. An unknown past counts as having had a medium, so the first "change" of an empty device
// reports Removal.
std::optional<DeviceEventKind> ClassifyBlockEvent(const Uevent& event, bool hasMedium,
                                                  std::optional<bool> hadMedium) {
  if (event.subsystem != "block") return std::nullopt;
  if (event.action == "add") return DeviceEventKind::Arrival;
  if (event.action == "remove") return DeviceEventKind::Removal;
  if (event.action != "change" || event.resize) return std::nullopt;
  if (hasMedium) return DeviceEventKind::Arrival;
  // An empty device that was empty before (an idle loop device) has nothing to report.
  if (hadMedium.value_or(true)) return DeviceEventKind::Removal;
  return std::nullopt;
}

// A failed step leaves its errno in startError_ and no thread running. The thread starts last
// because Run uses both descriptors at once.
HotplugMonitor::HotplugMonitor(DeviceNotificationSink& sink, HotplugOptions options)
    : sink_(sink), options_(std::move(options)) {
  socket_.Reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!socket_) {
    startError_ = errno;
    return;
  }
  // A privileged process may grow the buffer past the system's limit; others get the limit.
  if (::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0) {
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  if (::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    startError_ = errno;
    socket_.Reset();
    return;
  }
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    startError_ = errno;
    socket_.Reset();
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

// No thread means construction failed and there is nothing to wake. Must not run on the monitor's
// own thread, for instance from inside the sink, since a thread cannot join itself.
HotplugMonitor::~HotplugMonitor() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Nobody reads the eventfd, so one write keeps it readable for both polls, the one in Run and
  // the one in WaitForNode.
  while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void HotplugMonitor::Run() {
  std::array<char, kMessageBytes> buffer{};
  for (;;) {
    std::array<pollfd, 2> waits{{{socket_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      SetLastSystemError(errno);
      TraceLastError("poll");
      return;
    }
    // Checked before the socket, so events still queued at shutdown are left unread.
    if (waits[1].revents != 0) return;
    for (;;) {
      sockaddr_nl sender{};
      iovec vector{buffer.data(), buffer.size()};
      msghdr header{};
      header.msg_name = &sender;
      header.msg_namelen = sizeof sender;
      header.msg_iov = &vector;
      header.msg_iovlen = 1;
      const ssize_t got = ::recvmsg(socket_.Get(), &header, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {
          // Events were lost: whatever they were, the pages must look again.
          Notify(DeviceEventKind::Arrival, DeviceNotice{DeviceEventKind::Arrival, "", "", "lost", ""});
          continue;
        }
        break;  // EAGAIN: drained
      }
      // Only the kernel (port 0) speaks for the devices; anything else is ignored.
      if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) continue;
      // The buffer is reused without clearing; only the first `got` bytes belong to this message.
      if (const auto event = ParseUevent(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)))) {
        Handle(*event);
      }
    }
  }
}

void HotplugMonitor::Handle(const Uevent& event) {
  if (event.subsystem != "block") return;
  bool hasMedium = false;
  {
    // The device path starts with '/', and joining an absolute path would discard sysfsRoot, hence
    // relative_path().
    std::ifstream size(options_.sysfsRoot / std::filesystem::path(event.devPath).relative_path() / "size");
    std::uint64_t sectors = 0;
    // A size that cannot be read, as when the device is already gone, counts as no medium.
    hasMedium = static_cast<bool>(size >> sectors) && sectors > 0;
  }
  const auto known = hadMedium_.find(event.devPath);
  const std::optional<bool> hadMedium = known == hadMedium_.end() ? std::nullopt : std::optional<bool>(known->second);
  // Must come before the record is updated below, or the old state would be lost.
  const std::optional<DeviceEventKind> kind = ClassifyBlockEvent(event, hasMedium, hadMedium);
  if (event.action == "remove") {
    // A device that later reuses this path starts with an unknown past.
    hadMedium_.erase(event.devPath);
  } else if (!event.resize) {
    hadMedium_[event.devPath] = hasMedium;
  }
  if (!kind) return;

  DeviceNotice notice;
  notice.kind = *kind;
  notice.kernelName = !event.devName.empty() ? event.devName : std::filesystem::path(event.devPath).filename().string();
  notice.node = (options_.devRoot / notice.kernelName).string();
  notice.action = event.action;
  notice.devType = event.devType;
  // Without a udev daemon the kernel's devtmpfs makes the node, a moment after the event.
  if (*kind == DeviceEventKind::Arrival && !WaitForNode(notice.node)) return;
  Notify(*kind, notice);
}

// False only when the destructor's wake cuts the wait short; a timeout still returns true. The
// node is looked for before the deadline is checked, so even a zero nodeWait gets one look.
bool HotplugMonitor::WaitForNode(const std::filesystem::path& node) {
  const auto deadline = std::chrono::steady_clock::now() + options_.nodeWait;
  struct stat status {};
  while (::stat(node.c_str(), &status) != 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      DebugTrace("Device node %s did not appear; reporting its arrival all the same", node.c_str());
      return true;
    }
    // Serves as a 10 ms sleep that shutdown can interrupt.
    pollfd wake{wake_.Get(), POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(kNodePollStep.count())) > 0) return false;
  }
  return true;
}

// An exception leaving the thread's function would terminate the whole process.
void HotplugMonitor::Notify(DeviceEventKind kind, const DeviceNotice& notice) {
  try {
    if (kind == DeviceEventKind::Arrival) {
      sink_.DeviceArrived(notice);
    } else {
      sink_.DeviceRemoved(notice);
    }
  } catch (...) {
    // A sink's failure must not end the monitor.
    DebugTrace("Device notification for %s failed", notice.kernelName.c_str());
  }
}

}  // namespace quorvex
