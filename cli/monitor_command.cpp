// quorvex-cli monitor: block devices arriving and leaving, one line each, as the kernel
// reports them to the pages (the hotplug monitor), so a script can wait for a stick:
//   arrival<TAB>sdb<TAB>disk<TAB>/dev/sdb
//   removal<TAB>sdb1<TAB>partition<TAB>/dev/sdb1
// Events that were lost are one "arrival * - -" line: look at every disk again.
#include <CLI/CLI.hpp>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "cli/commands.h"
#include "disk/trace.h"
#include "platform/linux/hotplug_monitor.h"

namespace quorvex::cli {
namespace {

struct MonitorArguments {
  unsigned count = 0;    // 0: until a signal
  double timeout = 0.0;  // seconds; 0: none
};

class PrintingSink final : public DeviceNotificationSink {
 public:
  void DeviceArrived(const DeviceNotice& notice) override { Print("arrival", notice); }
  void DeviceRemoved(const DeviceNotice& notice) override { Print("removal", notice); }
  unsigned Printed() const { return printed_.load(); }

 private:
  void Print(const char* kind, const DeviceNotice& notice) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool lost = notice.kernelName.empty();
    std::cout << kind << '\t' << (lost ? "*" : notice.kernelName) << '\t'
              << (lost || notice.devType.empty() ? "-" : notice.devType) << '\t' << (lost ? "-" : notice.node)
              << std::endl;  // a script reads each line as it comes
    ++printed_;
  }

  std::mutex mutex_;
  std::atomic<unsigned> printed_{0};
};

int RunMonitor(const MonitorArguments& arguments) {
  // The monitor's thread inherits the mask, so only this thread takes the signals.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  PrintingSink sink;
  HotplugMonitor monitor(sink);
  if (!monitor.IsRunning()) {
    PrintError("cannot watch the kernel's device events: " + SystemErrorText(monitor.StartError()));
    return kExitFailure;
  }
  std::cerr << "quorvex-cli: watching block devices" << std::endl;

  constexpr auto kStep = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(arguments.timeout);
  for (;;) {
    if (arguments.count != 0 && sink.Printed() >= arguments.count) return kExitSuccess;
    if (arguments.timeout > 0 && std::chrono::steady_clock::now() - start >= limit) {
      if (arguments.count == 0) return kExitSuccess;
      PrintError("timed out after " + std::to_string(sink.Printed()) + " of " + std::to_string(arguments.count) +
                 " events");
      return kExitFailure;
    }
    const timespec wait{0, std::chrono::nanoseconds(kStep).count()};
    if (sigtimedwait(&stops, nullptr, &wait) >= 0) return kExitSuccess;
  }
}

}  // namespace

void AddMonitorCommand(CLI::App& app, Job& job) {
  auto arguments = std::make_shared<MonitorArguments>();
  CLI::App* command =
      app.add_subcommand("monitor", "Print block devices arriving and leaving, one line each, until interrupted");
  command->add_option("--count", arguments->count, "End after this many events")->check(CLI::PositiveNumber);
  command->add_option("--timeout", arguments->timeout, "End after this many seconds (a failure when --count is not reached)")
      ->check(CLI::PositiveNumber);
  command->footer(
      "Each line: arrival or removal, the kernel's name, disk or partition, the device node,\n"
      "separated by tabs. Lost events are one line \"arrival * - -\": look at every disk again.");
  command->callback([&job, arguments] { job = [arguments] { return RunMonitor(*arguments); }; });
}

}  // namespace quorvex::cli
