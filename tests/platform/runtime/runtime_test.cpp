#include "platform/runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace quillory {
namespace {

using namespace std::chrono_literals;

// What a task hands back, waited for with a bound: a pool that never runs the
// task fails the test instead of hanging the suite. The state is shared, so
// a task that finishes after a failed wait writes to live memory.
template <class T>
class Handoff {
 public:
  std::shared_ptr<std::promise<T>> shared() { return {state_, &state_->promise}; }
  // nullopt (and a test failure) when nothing arrived within a minute.
  std::optional<T> wait() {
    if (future_.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not run within a minute";
      return std::nullopt;
    }
    return future_.get();
  }

 private:
  struct State {
    std::promise<T> promise;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<T> future_ = state_->promise.get_future();
};

struct Done {};

TEST(Runtime, EveryPoolRunsItsTasksOffTheCallingThread) {
  for (Pool pool : {Pool::async, Pool::background, Pool::blocking}) {
    Handoff<std::thread::id> ran;
    spawn_on(pool, [ran = ran.shared()] { ran->set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.wait(), std::this_thread::get_id());
  }
}

// Blocking work that waits on other blocking work must each get a thread:
// with a fixed pool the tasks would wait for each other for ever.
TEST(Runtime, BlockingPoolGivesEveryWaitingTaskItsOwnThread) {
  constexpr int kTasks = 40;
  struct Shared {
    std::latch all_started{kTasks};
    std::atomic<int> done{0};
  };
  auto shared = std::make_shared<Shared>();
  Handoff<Done> all_done;
  for (int i = 0; i < kTasks; ++i) {
    spawn_blocking([shared, finished = all_done.shared()] {
      shared->all_started.arrive_and_wait();
      if (++shared->done == kTasks) finished->set_value({});
    });
  }
  EXPECT_TRUE(all_done.wait().has_value());
}

TEST(Runtime, ThrowingTasksLeaveTheWorkersRunning) {
  for (Pool pool : {Pool::async, Pool::background, Pool::blocking}) {
    for (int i = 0; i < 16; ++i) {
      spawn_on(pool, [] { throw std::runtime_error("task failure"); });
    }
    Handoff<Done> after;
    spawn_on(pool, [after = after.shared()] { after->set_value({}); });
    EXPECT_TRUE(after.wait().has_value());
  }
}

TEST(Runtime, SpawnAfterRunsOnceTheDelayHasPassed) {
  const auto start = std::chrono::steady_clock::now();
  Handoff<std::chrono::steady_clock::time_point> ran;
  spawn_after(30ms, Pool::async,
              [ran = ran.shared()] { ran->set_value(std::chrono::steady_clock::now()); });
  const auto at = ran.wait();
  ASSERT_TRUE(at.has_value());
  EXPECT_GE(*at - start, 30ms);
}

TEST(Runtime, SpawnAfterDropsATaskWhoseStopWasRequested) {
  std::atomic<bool> stopped_ran{false};
  std::stop_source before, during;
  before.request_stop();
  spawn_after(
      1ms, Pool::async, [&] { stopped_ran = true; }, before.get_token());
  spawn_after(
      1h, Pool::background, [&] { stopped_ran = true; }, during.get_token());
  during.request_stop();

  // Timers fire in deadline order on one thread: once a later one has run,
  // the stopped ones have been handled.
  Handoff<Done> sentinel;
  spawn_after(50ms, Pool::async, [sentinel = sentinel.shared()] { sentinel->set_value({}); });
  ASSERT_TRUE(sentinel.wait().has_value());
  EXPECT_FALSE(stopped_ran);
}

TEST(Runtime, SleepForEndsEarlyOnStop) {
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    source.request_stop();
  });
  EXPECT_FALSE(sleep_for(1h, source.get_token()));
  EXPECT_TRUE(sleep_for(1ms, std::stop_token{}));
}

TEST(Runtime, RunBlockingHandsBackTheResultOrTheException) {
  EXPECT_EQ(run_blocking([] { return 41 + 1; }), 42);
  EXPECT_THROW(run_blocking([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
}  // namespace quillory
