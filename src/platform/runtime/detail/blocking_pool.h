// The elastic pool behind spawn_blocking: a task never waits for a busy
// thread. A thread is started whenever a task arrives and none is idle; a
// thread idle for kIdleTimeout ends. kMaxThreads only guards against a
// runaway; tasks past it queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/runtime/runtime.h"

namespace quillory::runtime_detail {

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kIdleTimeout{10};

  void spawn(Task task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// Runs one task, reporting an escaped exception instead of ending the worker.
void run_guarded(const Task& task) noexcept;

}  // namespace quillory::runtime_detail
