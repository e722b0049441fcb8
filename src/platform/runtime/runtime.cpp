#include "platform/runtime/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <malloc.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "platform/runtime/detail/blocking_pool.h"
#include "platform/runtime/immortal.h"

namespace quillory {
namespace {

using runtime_detail::BlockingPool;
using runtime_detail::run_guarded;

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Command tasks do their database and network work in place, so a machine
// with two cores still gets four threads: one slow request must not hold up
// every other command.
asio::thread_pool& async_pool() {
  static Immortal<asio::thread_pool> pool(std::max<std::size_t>(4, cores()));
  return pool.get();
}

asio::thread_pool& background_pool() {
  static Immortal<asio::thread_pool> pool(std::max<std::size_t>(2, cores()));
  return pool.get();
}

BlockingPool& blocking_pool() {
  static Immortal<BlockingPool> pool;
  return pool.get();
}

// Timers wait on a thread of their own so that a pool full of long tasks
// never delays a wake-up; the task itself then runs on its pool.
class TimerService {
 public:
  TimerService() : thread_([this] { context_.run(); }) { thread_.detach(); }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ =
      asio::make_work_guard(context_);
  std::thread thread_;
};

TimerService& timers() {
  static Immortal<TimerService> service;
  return service.get();
}

}  // namespace

void spawn_async(Task task) {
  asio::post(async_pool(), [task = std::move(task)] { run_guarded(task); });
}

void spawn_background(Task task) {
  asio::post(background_pool(), [task = std::move(task)] { run_guarded(task); });
}

void spawn_blocking(Task task) { blocking_pool().spawn(std::move(task)); }

void spawn_on(Pool pool, Task task) {
  switch (pool) {
    case Pool::async:
      return spawn_async(std::move(task));
    case Pool::background:
      return spawn_background(std::move(task));
    case Pool::blocking:
      return spawn_blocking(std::move(task));
  }
}

void spawn_after(std::chrono::steady_clock::duration delay, Pool pool, Task task,
                 std::stop_token stop) {
  struct Pending {
    Pending(asio::io_context& context, std::chrono::steady_clock::duration delay,
            std::stop_token token)
        : timer(context, delay), stop(std::move(token)) {}
    asio::steady_timer timer;
    std::stop_token stop;
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
  };
  // Every touch of the timer happens on the timer thread: asio timers are not
  // thread-safe, and a stop request may come from any thread.
  auto& context = timers().context();
  asio::post(context,
             [&context, delay, pool, task = std::move(task), stop = std::move(stop)]() mutable {
               auto pending = std::make_shared<Pending>(context, delay, std::move(stop));
               if (pending->stop.stop_possible()) {
                 std::weak_ptr<Pending> weak = pending;
                 pending->on_stop.emplace(pending->stop, std::function<void()>([weak, &context] {
                                            asio::post(context, [weak] {
                                              if (auto p = weak.lock()) p->timer.cancel();
                                            });
                                          }));
               }
               pending->timer.async_wait(
                   [pending, pool, task = std::move(task)](const std::error_code&) mutable {
                     const bool stopped = pending->stop.stop_requested();
                     pending->on_stop.reset();
                     if (!stopped) spawn_on(pool, std::move(task));
                   });
             });
}

bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

// Blocks smaller than this are a few pages: mapping each would cost more
// system calls than it saves.
constexpr int kOwnMappingBytes = 256 * 1024;

void map_large_allocations_apart() { mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes); }

namespace {

void release_and_rearm(std::chrono::steady_clock::duration period) {
  malloc_trim(0);
  spawn_after(period, Pool::background, [period] { release_and_rearm(period); });
}

}  // namespace

void release_free_memory_every(std::chrono::steady_clock::duration period) {
  // Trimming takes each heap's lock in turn: on the background pool it never
  // holds up a command, and other work waits at most as long as one heap takes.
  spawn_background([period] { release_and_rearm(period); });
}

}  // namespace quillory
