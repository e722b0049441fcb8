#include "platform/runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace quillory {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, EveryPoolRunsItsTasksOffTheCallingThread) {
  for (Pool pool : {Pool::async, Pool::background, Pool::blocking}) {
    std::promise<std::thread::id> ran;
    spawn_on(pool, [&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  }
}

// Blocking work that waits on other blocking work must each get a thread:
// with a fixed pool this test would never finish.
TEST(Runtime, BlockingPoolGivesEveryWaitingTaskItsOwnThread) {
  constexpr int kTasks = 40;
  std::latch all_started(kTasks);
  std::latch all_done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    spawn_blocking([&] {
      all_started.arrive_and_wait();
      all_done.count_down();
    });
  }
  all_done.wait();
}

TEST(Runtime, ThrowingTasksLeaveTheWorkersRunning) {
  for (Pool pool : {Pool::async, Pool::background, Pool::blocking}) {
    for (int i = 0; i < 16; ++i) {
      spawn_on(pool, [] { throw std::runtime_error("task failure"); });
    }
    std::promise<void> after;
    spawn_on(pool, [&] { after.set_value(); });
    after.get_future().get();
  }
}

TEST(Runtime, SpawnAfterRunsOnceTheDelayHasPassed) {
  const auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::time_point> ran;
  spawn_after(30ms, Pool::async, [&] { ran.set_value(std::chrono::steady_clock::now()); });
  EXPECT_GE(ran.get_future().get() - start, 30ms);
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
  std::promise<void> sentinel;
  spawn_after(50ms, Pool::async, [&] { sentinel.set_value(); });
  sentinel.get_future().get();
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
