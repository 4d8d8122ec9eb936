#include "blocks/page_calls.h"

namespace quorvex {

namespace {
// How often a page thread that waits for a worker looks whether the worker has ended.
constexpr std::chrono::milliseconds kEndPoll{10};
}  // namespace

PageThreadCalls::PageThreadCalls(Post post)
    : post_(std::move(post)), pageThread_(std::this_thread::get_id()), shared_(std::make_shared<Shared>()) {}

void PageThreadCalls::Run(const std::function<void()>& call) {
  if (OnPageThread()) {
    call();
    return;
  }
  Waiting waiting{&call};
  {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting.push_back(&waiting);
  }
  shared_->changed.notify_all();
  post_([weak = std::weak_ptr<Shared>(shared_)] {
    if (const std::shared_ptr<Shared> shared = weak.lock()) RunWaitingOf(*shared);
  });
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&waiting] { return waiting.done; });
}

void PageThreadCalls::RunWaiting() { RunWaitingOf(*shared_); }

void PageThreadCalls::RunWaitingOf(Shared& shared) {
  for (;;) {
    Waiting* next = nullptr;
    {
      std::lock_guard lock(shared.mutex);
      if (shared.waiting.empty()) return;
      next = shared.waiting.front();
      shared.waiting.pop_front();
    }
    // Unlocked: the call may show a modal box whose event loop runs further calls.
    (*next->call)();
    {
      std::lock_guard lock(shared.mutex);
      next->done = true;
    }
    shared.changed.notify_all();
  }
}

void PageThreadCalls::RunUntil(const std::function<bool()>& done) {
  for (;;) {
    RunWaiting();
    if (done()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, kEndPoll, [this] { return !shared_->waiting.empty(); });
  }
}

}  // namespace quorvex
