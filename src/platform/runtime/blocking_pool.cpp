#include "platform/runtime/detail/blocking_pool.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace quillory::runtime_detail {

void run_guarded(const Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "runtime: a task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "runtime: a task ended with an unknown exception\n");
  }
}

void BlockingPool::spawn(Task task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Each idle thread will take one queued task; a task beyond those needs a
  // thread of its own (counting idle threads alone would let a burst of
  // tasks wait behind one sleeper).
  if (queue_.size() <= idle_ || threads_ >= kMaxThreads) {
    ready_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: the queued task runs on the next thread that frees up.
    std::fprintf(stderr, "runtime: cannot start a blocking thread: %s\n", e.what());
    std::lock_guard relock(mutex_);
    --threads_;
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woke = ready_.wait_for(lock, kIdleTimeout, [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) break;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // captured state is released outside the lock
    lock.lock();
  }
  --threads_;
}

}  // namespace quillory::runtime_detail
