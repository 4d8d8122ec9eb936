// How a page runs its long jobs. The page fills a request on its own thread (the disk
// chosen, the question answered, the settings read), hands only that to a worker, and hears
// of the worker's progress and end as events posted back to its thread. The worker never
// reads or waits for the page.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace quorvex {

// Starts a page's workers: on a thread of their own by default, inline in tests.
class JobRunner {
 public:
  using Body = std::function<void()>;
  virtual ~JobRunner() = default;

  // Runs `body`; false when it could not be started, and then it has not run (the page
  // reports that on its own thread).
  [[nodiscard]] virtual bool Start(Body body) = 0;
};

// Each job on a new thread, the last one held: starting the next, or destroying the runner,
// waits for it first.
class ThreadJobRunner final : public JobRunner {
 public:
  ThreadJobRunner() = default;
  ThreadJobRunner(const ThreadJobRunner&) = delete;
  ThreadJobRunner& operator=(const ThreadJobRunner&) = delete;

  [[nodiscard]] bool Start(Body body) override;
  // Waits for the last job.
  void Wait();

 private:
  std::jthread worker_;
};

// Each job on the calling thread, before Start returns.
class InlineJobRunner final : public JobRunner {
 public:
  [[nodiscard]] bool Start(Body body) override {
    body();
    return true;
  }
};

// A page's own runner when it was given none: held by the page, joined when it goes.
class PageJobs {
 public:
  // `runner` may be null: the page's jobs then run on threads of its own.
  explicit PageJobs(JobRunner* runner) : runner_(runner) {}
  [[nodiscard]] bool Start(JobRunner::Body body) {
    return runner_ != nullptr ? runner_->Start(std::move(body)) : own_.Start(std::move(body));
  }
  // Null: threads of the page's own again.
  void SetRunner(JobRunner* runner) { runner_ = runner; }
  // Waits for a job started on a thread of the page's own.
  void Wait() { own_.Wait(); }

 private:
  JobRunner* runner_;
  ThreadJobRunner own_;
};

// A worker's events on their way to the page's thread. An event posted from the page's
// thread itself (a job run inline) runs at once; from any other thread it is queued through
// `post` and runs later on the page's thread, in order, unless the page has gone by then.
class PageEvents {
 public:
  using Poster = std::function<void(std::function<void()> call)>;

  // Made on the page's thread, which it then takes for the page's.
  explicit PageEvents(Poster post);
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  bool OnPageThread() const { return std::this_thread::get_id() == pageThread_; }
  // Any thread.
  void Post(std::function<void()> event);

 private:
  Poster post_;
  std::thread::id pageThread_;
  // Queued events hold it weakly: once the page (and with it this) has gone they do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvex
