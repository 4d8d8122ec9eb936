// Calls that a worker makes on the page's thread and waits for, as a window procedure's
// SendMessage would: the page's controls belong to that thread alone.
//
// A waiting call sits in a queue of this object; the page thread is only woken through the
// page's posting hook and then runs what waits. Because the queue is ours, the page thread
// can also run it while it waits for a worker to end, so a worker blocked on a call never
// keeps the page from closing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvex {

class PageThreadCalls {
 public:
  // Hands a call to the page thread's queue (PageView::PostToPage); any thread.
  using Post = std::function<void(std::function<void()> call)>;

  // Made on the page thread, which it then takes for the page's.
  explicit PageThreadCalls(Post post);
  PageThreadCalls(const PageThreadCalls&) = delete;
  PageThreadCalls& operator=(const PageThreadCalls&) = delete;

  bool OnPageThread() const { return std::this_thread::get_id() == pageThread_; }

  // On the page thread: runs `call` at once. On any other thread: queues it, wakes the page
  // thread and returns once the page thread has run it.
  void Run(const std::function<void()>& call);

  // Page thread: runs the calls that wait now.
  void RunWaiting();
  // Page thread: runs waiting calls as they come until `done` holds.
  void RunUntil(const std::function<bool()>& done);

 private:
  struct Waiting {
    const std::function<void()>* call = nullptr;
    bool done = false;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Waiting*> waiting;
  };
  static void RunWaitingOf(Shared& shared);

  Post post_;
  std::thread::id pageThread_;
  // Wake-ups still queued on the page thread hold it weakly: they do nothing once the
  // page has gone.
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvex
