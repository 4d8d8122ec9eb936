// Taking a view's loop device off its disk, against scripted steps: no root needed. The
// same steps on real loop devices are in the block-view tests.
#include "platform/linux/loop_detach.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "disk/trace.h"
#include "filter/filter_service.h"

namespace quorvex {
namespace {

// Records each step and answers it from the fields. Only Open has a queue, because a detach may
// open twice with different outcomes; the other answers stay fixed for the whole run.
class ScriptedSteps final : public LoopDetachSteps {
 public:
  // With {EBUSY, ENXIO} the exclusive open gets EBUSY and the plain open after it ENXIO.
  std::deque<int> opens;  // per Open, in order; 0 once the script runs out
  bool ours = true;
  int sync = 0;
  int clear = 0;
  // Answers both StillOver and StillOverAfterWait; the recorded name shows which of them was
  // asked.
  bool over = false;
  std::vector<std::string> calls;

  int Open(bool exclusive) override {
    calls.push_back(exclusive ? "open exclusive" : "open");
    if (opens.empty()) return 0;
    const int code = opens.front();
    opens.pop_front();
    return code;
  }
  bool StillOurs() override {
    calls.push_back("status");
    return ours;
  }
  int Sync() override {
    calls.push_back("sync");
    return sync;
  }
  int Clear() override {
    calls.push_back("clear");
    return clear;
  }
  // Expected only after a clear that succeeded; rows that end earlier list no close.
  void Close() override { calls.push_back("close"); }
  bool StillOver() override {
    calls.push_back("still over");
    return over;
  }
  bool StillOverAfterWait() override {
    calls.push_back("wait");
    return over;
  }
};

TEST(DetachLoopTest, EachWayADetachGoes) {
  struct Case {
    const char* name;
    std::deque<int> opens;
    bool ours;
    int sync;
    int clear;
    bool over;
    FilterChangeResult expected;
    int error;  // the last system error a failure leaves
    std::vector<std::string> calls;
  };
  // The exclusive open picks the path. When it succeeds, the device is flushed before the clear,
  // and the result comes from the waiting check. On EBUSY or EAGAIN a plain open follows, with no
  // sync, and the result comes from the check without a wait. On both paths a device still over
  // the disk gives kFilterChangeLater, otherwise kFilterChangeDone. A device that is no longer
  // ours, or a plain open answered ENXIO, counts as done without a clear.
  const std::vector<Case> cases = {
      {"free: flushed, then cleared at once", {}, true, 0, 0, false, kFilterChangeDone, 0,
       {"open exclusive", "status", "sync", "clear", "close", "wait"}},
      {"free, but a plain opener keeps it a while", {}, true, 0, 0, true, kFilterChangeLater, 0,
       {"open exclusive", "status", "sync", "clear", "close", "wait"}},
      {"no longer ours once opened: nothing to do", {}, false, 0, 0, false, kFilterChangeDone, 0,
       {"open exclusive", "status"}},
      {"a failed flush keeps the window", {}, true, EIO, 0, false, kFilterDetachFailed, EIO,
       {"open exclusive", "status", "sync"}},
      {"a refused clear", {}, true, 0, EPERM, false, kFilterDetachFailed, EPERM,
       {"open exclusive", "status", "sync", "clear"}},
      {"mounted: marked to go at its last release", {EBUSY}, true, 0, 0, true, kFilterChangeLater, 0,
       {"open exclusive", "open", "status", "clear", "close", "still over"}},
      {"dirty pages answer EAGAIN: in use as well", {EAGAIN}, true, 0, 0, true, kFilterChangeLater, 0,
       {"open exclusive", "open", "status", "clear", "close", "still over"}},
      {"mounted, and let go meanwhile", {EBUSY}, true, 0, 0, false, kFilterChangeDone, 0,
       {"open exclusive", "open", "status", "clear", "close", "still over"}},
      {"mounted, detached itself before the plain open", {EBUSY, ENXIO}, true, 0, 0, false, kFilterChangeDone, 0,
       {"open exclusive", "open"}},
      {"mounted, and the plain open refused", {EBUSY, EACCES}, true, 0, 0, false, kFilterDetachFailed, EACCES,
       {"open exclusive", "open"}},
      {"mounted, and no longer ours", {EBUSY}, false, 0, 0, false, kFilterChangeDone, 0,
       {"open exclusive", "open", "status"}},
      {"mounted, and the mark refused", {EBUSY}, true, 0, EPERM, false, kFilterDetachFailed, EPERM,
       {"open exclusive", "open", "status", "clear"}},
      {"the exclusive open refused for another reason", {EACCES}, true, 0, 0, false, kFilterDetachFailed, EACCES,
       {"open exclusive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSteps steps;
    steps.opens = c.opens;
    steps.ours = c.ours;
    steps.sync = c.sync;
    steps.clear = c.clear;
    steps.over = c.over;
    // The last system error outlives a row. Reset, it cannot let a code left by an earlier row
    // pass for one this detach set.
    SetLastSystemError(0);
    EXPECT_EQ(DetachLoop(steps), c.expected);
    // Compares the order as well as the steps, so a clear ahead of the sync would fail the first
    // row.
    EXPECT_EQ(steps.calls, c.calls);
    // Rows that end in done or later hold 0 as their error, but it is not compared: only a failure
    // promises a code.
    if (c.expected == kFilterDetachFailed) {
      EXPECT_EQ(LastSystemError(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvex
