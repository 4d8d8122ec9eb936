/*
 * Runs jobs one at a time on a worker thread and passes their events to the page's thread.
 */
#include "app/job_runner.h"

#include <system_error>

namespace quorvex {

bool ThreadJobRunner::Start(Body body) {
  Wait();
  try {
    worker_ = std::jthread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ThreadJobRunner::Wait() {
  // Before the first job, or once joined, the thread is not joinable and join would throw.
  if (worker_.joinable()) worker_.join();
}

PageEvents::PageEvents(Poster post) : post_(std::move(post)), pageThread_(std::this_thread::get_id()) {}

void PageEvents::Post(std::function<void()> event) {
  if (OnPageThread()) {
    event();
    return;
  }
  post_([alive = std::weak_ptr<int>(alive_), event = std::move(event)] {
    if (alive.lock()) event();
  });
}

}  // namespace quorvex
