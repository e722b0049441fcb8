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

#include "support/waits.h"

namespace quillory {
namespace {

using namespace std::chrono_literals;

using test::Handoff;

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
  Handoff<bool> slept;
  std::thread([token = source.get_token(), slept = slept.shared()] {
    slept->set_value(sleep_for(1h, token));
  }).detach();
  // Not a synchronisation: a stop before the sleep must end it too. The
  // pause only makes a stop during the sleep the usual case.
  std::this_thread::sleep_for(10ms);
  source.request_stop();
  EXPECT_EQ(slept.wait(), std::optional<bool>(false));
  EXPECT_TRUE(sleep_for(1ms, std::stop_token{}));
}

TEST(Runtime, RunBlockingHandsBackTheResultOrTheException) {
  const auto bounded = [](auto work) {
    return test::await(std::async(std::launch::async, [work] { return run_blocking(work); }),
                       "run_blocking");
  };
  EXPECT_EQ(bounded([] { return 41 + 1; }), 42);
  EXPECT_THROW(bounded([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
}  // namespace quillory
