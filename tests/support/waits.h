// Bounded waits for tests. Every wait for another thread, a pool or a child
// process ends within a generous bound and then fails the test with a
// message, so a deadlock or a lost signal shows as a failure instead of a
// suite that hangs until CTest's timeout. None of them measures time: the
// bound is far beyond any healthy run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace quillory::test {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `done` until it holds; false when the patience ran out first (the
// caller asserts). Only for state that offers no signal to wait on: rows
// another thread writes, a file a child process writes.
template <class Done>
[[nodiscard]] bool eventually(Done done, std::chrono::steady_clock::duration patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Stops the test program with `what`: work that never ended may still hold
// references to the test's locals, so the test cannot go on safely.
[[noreturn]] inline void stop_waiting(std::string_view what) {
  std::fprintf(stderr, "\n%.*s did not end within %lld s (a deadlock or a lost signal)\n",
               static_cast<int>(what.size()), what.data(),
               static_cast<long long>(kPatience.count()));
  std::fflush(stderr);
  std::abort();
}

// The result of `future` once it is ready; stops the program (see
// stop_waiting) when it is not ready within the patience.
template <class Future>
decltype(auto) await(Future&& future, std::string_view what) {
  if (future.wait_for(kPatience) != std::future_status::ready) stop_waiting(what);
  return std::forward<Future>(future).get();
}

// Joins `thread` (std::thread or std::jthread), or stops the program when it
// does not end in time.
template <class Thread>
void join_in_time(Thread& thread, std::string_view what) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> joined = ended->get_future();
  std::thread joiner([&thread, ended] {
    thread.join();
    ended->set_value();
  });
  if (joined.wait_for(kPatience) != std::future_status::ready) stop_waiting(what);
  joiner.join();
}

// A value another thread hands back, waited for with a bound. The state is
// shared, so a thread that hands its value after a failed wait still writes
// to live memory and the test can go on to report.
template <class T>
class Handoff {
 public:
  std::shared_ptr<std::promise<T>> shared() { return {state_, &state_->promise}; }
  // nullopt (and a test failure) when nothing arrived in time.
  std::optional<T> wait() {
    if (future_.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "nothing was handed back within " << kPatience.count() << " s";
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

}  // namespace quillory::test
