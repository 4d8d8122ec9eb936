/*
 * Finds a free loop device and binds it to an open backing descriptor together with its window and
 * name. AttachLoop decides the order of the steps and the retries, working through the LoopKernel
 * interface, while SystemLoopKernel carries out each step as one ioctl on a node opened for that
 * call and closed after it. Errors travel as errno values in the results, with 0 for success.
 */
#include "platform/linux/loop_attach.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/unique_fd.h"

namespace quorvex {
namespace {

std::string NodeOf(unsigned number) { return "/dev/loop" + std::to_string(number); }

// A node the kernel just made may show up in /dev a moment later.
UniqueFd OpenNode(unsigned number) {
  const std::string node = NodeOf(number);
  // Looks every 10 ms for up to one second. When the time runs out the open is tried all the same,
  // so the caller gets its errno, such as ENOENT.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  struct stat status {};
  while (::stat(node.c_str(), &status) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return UniqueFd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
}

template <typename Argument>
int OnNode(unsigned number, unsigned long request, Argument argument) {
  const UniqueFd loop = OpenNode(number);
  if (!loop) return errno;
  // The result is worked out before the destructor of loop closes the node, so errno is still that
  // of the ioctl.
  return ::ioctl(loop.Get(), request, argument) == 0 ? 0 : errno;
}

}  // namespace

int SystemLoopKernel::FindFree(unsigned& number) {
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control) return errno;
  const int free = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
  if (free < 0) return errno;
  number = static_cast<unsigned>(free);
  return 0;
}

int SystemLoopKernel::Configure(unsigned number, int backing, const loop_info64& info) {
  loop_config config{};
  config.fd = static_cast<std::uint32_t>(backing);
  config.info = info;
  return OnNode(number, LOOP_CONFIGURE, &config);
}

int SystemLoopKernel::SetBacking(unsigned number, int backing) { return OnNode(number, LOOP_SET_FD, backing); }

int SystemLoopKernel::SetStatus(unsigned number, const loop_info64& info) {
  return OnNode(number, LOOP_SET_STATUS64, &info);
}

int SystemLoopKernel::Clear(unsigned number) { return OnNode(number, LOOP_CLR_FD, 0); }

LoopAttachResult AttachLoop(LoopKernel& kernel, int backing, const loop_info64& info) {
  for (int attempt = 0; attempt < kFreeLoopAttempts; ++attempt) {
    unsigned number = 0;
    if (const int code = kernel.FindFree(number); code != 0) return {.number = std::nullopt, .error = code};
    const int configured = kernel.Configure(number, backing, info);
    if (configured == 0) return {.number = number, .error = 0};
    // Another program took this number after FindFree gave it out, so a new one is asked for;
    // after 16 such losses the caller gets EBUSY.
    if (configured == EBUSY) continue;
    if (configured != EINVAL && configured != ENOTTY) return {.number = std::nullopt, .error = configured};
    // Kernels before LOOP_CONFIGURE: the same in two steps.
    const int backed = kernel.SetBacking(number, backing);
    if (backed == EBUSY) continue;
    if (backed != 0) return {.number = std::nullopt, .error = backed};
    if (const int status = kernel.SetStatus(number, info); status != 0) {
      // The device is already bound here but has no name or window yet. The error from SetStatus
      // is the one reported, whatever Clear answers.
      kernel.Clear(number);
      return {.number = std::nullopt, .error = status};
    }
    return {.number = number, .error = 0};
  }
  return {.number = std::nullopt, .error = EBUSY};
}

}  // namespace quorvex
