// Making a loop device over a disk, against a scripted kernel: no root, no loop devices.
// The real facility is covered by the block-view tests on loop devices of their own.
#include "platform/linux/loop_attach.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// Answers each call from its script (0 once the script runs out) and records the calls.
class ScriptedKernel final : public LoopKernel {
 public:
  // One queue of error codes per call, used up front to back: {EBUSY} fails the first call and
  // lets the second return 0.
  std::deque<int> configure, backing, status, clear;
  // Unlike the queues this is not used up: once set, every FindFree fails with it.
  int findError = 0;
  // Goes up with each successful FindFree, so the number in a recorded call tells the attempt: 3
  // is the first, 4 the second.
  unsigned nextFree = 3;
  std::vector<std::string> calls;

  // Not recorded in calls, which is why the row without a free device expects an empty list.
  int FindFree(unsigned& number) override {
    if (findError != 0) return findError;
    number = nextFree++;
    return 0;
  }
  // Recorded before the answer is taken, so a refused call shows up in the list too. The
  // descriptor is ignored.
  int Configure(unsigned number, int, const loop_info64& info) override {
    calls.push_back("configure " + std::to_string(number) + " " + Name(info));
    return Next(configure);
  }
  int SetBacking(unsigned number, int) override {
    calls.push_back("set backing " + std::to_string(number));
    return Next(backing);
  }
  int SetStatus(unsigned number, const loop_info64& info) override {
    calls.push_back("set status " + std::to_string(number) + " " + Name(info));
    return Next(status);
  }
  int Clear(unsigned number) override {
    calls.push_back("clear " + std::to_string(number));
    return Next(clear);
  }

 private:
  // Takes the queue by reference, so that the code handed out is gone for the next call.
  static int Next(std::deque<int>& script) {
    if (script.empty()) return 0;
    const int code = script.front();
    script.pop_front();
    return code;
  }
  // The name is a fixed array of bytes; strnlen keeps the read inside it even when no terminator
  // fits.
  static std::string Name(const loop_info64& info) {
    const auto* text = reinterpret_cast<const char*>(info.lo_file_name);
    return std::string(text, ::strnlen(text, sizeof info.lo_file_name));
  }
};

TEST(AttachLoopTest, ConfiguresFallsBackRollsBackAndRetries) {
  struct Case {
    const char* name;
    std::deque<int> configure, backing, status;
    int findError;
    std::optional<unsigned> number;
    int error;
    std::vector<std::string> calls;
  };
  // In the row taken between the two steps, configure 3 gets EINVAL, so the backing is set
  // separately and meets EBUSY. Device 3 never took the disk, so no clear is expected. Device 4
  // gets the second EINVAL, then finds the backing and status queues empty and succeeds. Only a
  // refused status, which comes after the backing was set, expects a clear.
  const std::vector<Case> cases = {
      {"one step", {}, {}, {}, 0, 3u, 0, {"configure 3 tag"}},
      {"a device another program took is given up for the next",
       {EBUSY}, {}, {}, 0, 4u, 0, {"configure 3 tag", "configure 4 tag"}},
      {"an older kernel: backing, then window and name",
       {EINVAL}, {}, {}, 0, 3u, 0, {"configure 3 tag", "set backing 3", "set status 3 tag"}},
      {"no such call at all is an older kernel too",
       {ENOTTY}, {}, {}, 0, 3u, 0, {"configure 3 tag", "set backing 3", "set status 3 tag"}},
      {"the status refused: the half-made device lets go of the disk",
       {EINVAL}, {}, {EIO}, 0, std::nullopt, EIO, {"configure 3 tag", "set backing 3", "set status 3 tag", "clear 3"}},
      {"taken between the two steps: the next device",
       {EINVAL, EINVAL}, {EBUSY}, {}, 0, 4u, 0,
       {"configure 3 tag", "set backing 3", "configure 4 tag", "set backing 4", "set status 4 tag"}},
      {"the backing refused for another reason", {EINVAL}, {EACCES}, {}, 0, std::nullopt, EACCES,
       {"configure 3 tag", "set backing 3"}},
      {"a refusal other than busy or unknown ends it", {EACCES}, {}, {}, 0, std::nullopt, EACCES, {"configure 3 tag"}},
      {"no free device", {}, {}, {}, ENOENT, std::nullopt, ENOENT, {}},
  };
  loop_info64 info{};
  std::memcpy(info.lo_file_name, "tag", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new kernel for each row, so numbering starts at 3 again and no call carries over.
    ScriptedKernel kernel;
    kernel.configure = c.configure;
    kernel.backing = c.backing;
    kernel.status = c.status;
    kernel.findError = c.findError;
    // 42 is a mere number here: the scripted kernel never opens or reads it.
    const LoopAttachResult result = AttachLoop(kernel, 42, info);
    EXPECT_EQ(result.number, c.number);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(kernel.calls, c.calls);
  }
}

TEST(AttachLoopTest, GivesUpBusyAfterTheLastFreeDevice) {
  ScriptedKernel kernel;
  // Exactly as many refusals as attempts allowed: one attempt more would find the queue empty,
  // succeed and return a number.
  kernel.configure = std::deque<int>(kFreeLoopAttempts, EBUSY);
  const LoopAttachResult result = AttachLoop(kernel, 42, loop_info64{});
  EXPECT_FALSE(result.number);
  EXPECT_EQ(result.error, EBUSY);
  EXPECT_EQ(kernel.calls.size(), static_cast<std::size_t>(kFreeLoopAttempts));
  EXPECT_EQ(kernel.nextFree, 3u + kFreeLoopAttempts) << "each attempt asked for a free device afresh";
}

}  // namespace
}  // namespace quorvex
