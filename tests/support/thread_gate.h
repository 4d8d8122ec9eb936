// Holds a thread at a point until the test lets it go: a worker at its first write, a
// service inside a change. The held thread calls Reach; the test waits for it or asks,
// looks at what the page shows meanwhile, and opens the gate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvex::testing {

class ThreadGate {
 public:
  void Reach();  // waits until Open
  bool Reached();
  bool WaitUntilReached(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace quorvex::testing
