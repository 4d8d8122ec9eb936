/*
 * Parks a thread in Reach until Open is called, through one mutex, one condition variable and two
 * flags that stay set, so a later Reach passes straight through.
 */
#include "tests/support/thread_gate.h"

namespace quorvex::testing {

void ThreadGate::Reach() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
}

bool ThreadGate::Reached() {
  std::lock_guard lock(mutex_);
  return reached_;
}

bool ThreadGate::WaitUntilReached(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return reached_; });
}

void ThreadGate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

}  // namespace quorvex::testing
