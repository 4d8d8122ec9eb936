// The job runner and the events a worker posts to its page: where each runs, in what
// order, and that nothing reaches a page that has gone.
#include "app/job_runner.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

// The page's queue, run by the test as the page's thread would.
struct PageQueue {
  std::deque<std::function<void()>> calls;
  std::mutex mutex;
  void Post(std::function<void()> call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Each call is taken out under the lock but run after it is released, so a call may itself Post
  // without deadlocking on the mutex. Whatever it posts is run in the same loop before RunAll
  // returns.
  void RunAll() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex);
        if (calls.empty()) return;
        call = std::move(calls.front());
        calls.pop_front();
      }
      call();
    }
  }
};

TEST(JobRunnerTest, EachRunnerRunsTheBodyWhereItSays) {
  const std::thread::id here = std::this_thread::get_id();
  {
    SCOPED_TRACE("inline");
    InlineJobRunner runner;
    std::optional<std::thread::id> ran;
    ASSERT_TRUE(runner.Start([&] { ran = std::this_thread::get_id(); }));
    EXPECT_EQ(ran, here) << "before Start returned";
  }
  {
    SCOPED_TRACE("a thread of its own, the next waiting for the last");
    ThreadJobRunner runner;
    std::vector<std::thread::id> ran(2);
    ASSERT_TRUE(runner.Start([&] {
      // The sleep keeps the first body busy while the second Start is called, so a runner that did
      // not wait would leave ran[0] at its default id below.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran[0] = std::this_thread::get_id();
    }));
    ASSERT_TRUE(runner.Start([&] { ran[1] = std::this_thread::get_id(); }));
    // Reading ran[0] here without a lock relies on the second Start having waited for the first
    // body to end.
    EXPECT_NE(ran[0], std::thread::id()) << "the first had ended before the second started";
    runner.Wait();
    EXPECT_NE(ran[0], here);
    EXPECT_NE(ran[1], here);
  }
}

TEST(JobRunnerTest, APageUsesTheRunnerItWasGivenOrThreadsOfItsOwn) {
  struct Counting final : JobRunner {
    int starts = 0;
    // The comma counts the call and then answers false; the body is dropped unrun, which is why
    // `ran` must stay false.
    bool Start(Body) override { return ++starts, false; }
  };
  Counting counting;
  PageJobs given(&counting);
  bool ran = false;
  EXPECT_FALSE(given.Start([&] { ran = true; })) << "the runner's answer";
  EXPECT_EQ(counting.starts, 1);
  EXPECT_FALSE(ran);

  PageJobs own(nullptr);
  ASSERT_TRUE(own.Start([&] { ran = true; }));
  own.Wait();
  EXPECT_TRUE(ran);
}

TEST(PageEventsTest, EventsRunAtOnceOnThePageThreadAndInOrderFromWorkers) {
  PageQueue queue;
  std::vector<std::string> seen;
  {
    // The events object is made on the test's thread, which it then treats as the page's thread.
    PageEvents events([&queue](std::function<void()> call) { queue.Post(std::move(call)); });
    events.Post([&] { seen.push_back("inline"); });
    EXPECT_EQ(seen, std::vector<std::string>{"inline"}) << "posted on the page's thread: run at once";

    ThreadJobRunner runner;
    ASSERT_TRUE(runner.Start([&] {
      EXPECT_FALSE(events.OnPageThread());
      // `step` is captured by value because it changes with each turn of the loop, long before the
      // queue is run.
      for (const char* step : {"one", "two", "three"}) events.Post([&seen, step] { seen.emplace_back(step); });
    }));
    runner.Wait();
    EXPECT_EQ(seen.size(), 1u) << "a worker's events wait for the page's thread";
    queue.RunAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"inline", "one", "two", "three"}));

    // The body uses `events` by reference, so Wait must come before the scope ends. The posted
    // call stays in `queue`, which outlives `events`.
    ASSERT_TRUE(runner.Start([&] { events.Post([&] { seen.emplace_back("too late"); }); }));
    runner.Wait();
  }
  // The page (and its events) went before the queue ran: the event does nothing.
  queue.RunAll();
  EXPECT_EQ(seen.back(), "three");
}

}  // namespace
}  // namespace quorvex
