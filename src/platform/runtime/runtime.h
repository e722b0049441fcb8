// The task runtime: three pools of worker threads and timers.
//
// spawn_async runs command tasks and other short work on a fixed pool sized
// to the machine; spawn_background runs the folder library's scans and
// post-processing on a pool of its own, so a long scan never delays a
// command; spawn_blocking runs work that may hold a thread for a long time
// (exports, previews, loops that wait on the file system) on an elastic pool
// that starts a thread whenever none is idle, so such work can never starve
// the other pools or each other.
//
// Threads are created lazily, on the first task of each pool, and live until
// the process ends (pools are never torn down: joining at exit would wait on
// loops that never end). A task must not throw; one that does is reported on
// standard error and dropped, and the worker goes on.
//
// Thread-safety: every function may be called from any thread, including
// from inside a task.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace quillory {

using Task = std::function<void()>;

enum class Pool { async, background, blocking };

void spawn_async(Task task);
void spawn_background(Task task);
void spawn_blocking(Task task);
void spawn_on(Pool pool, Task task);

// Runs `task` on `pool` once `delay` has passed, without holding a thread
// while waiting. When `stop` is requested before then the task is dropped
// (the wait ends at once). Periodic loops re-arm themselves from their task.
void spawn_after(std::chrono::steady_clock::duration delay, Pool pool, Task task,
                 std::stop_token stop = {});

// Blocks the calling thread for `duration` or until `stop` is requested,
// whichever comes first. Returns false when woken by the stop request. For
// loops that own their thread (blocking pool, std::jthread).
bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop = {});

// Runs `work` on the blocking pool and waits for its result: how a command
// task hands heavy work (an export, a preview) to the blocking pool and
// awaits it. An exception thrown by `work` is rethrown here.
template <class F>
std::invoke_result_t<F&> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
  std::future<R> result = job->get_future();
  spawn_blocking([job] { (*job)(); });
  return result.get();
}

// Makes the allocator map every large block (decoded pictures, request
// pictures, file buffers: a quarter of a megabyte and more) on its own and
// unmap it when it is freed. By default the threshold for that rises to
// the largest block freed so far, after which such blocks come from the
// threads' heaps and, once freed, stay resident as scattered free space (a
// folder's indexing left 200 MB so). Call first, before any thread starts.
void map_large_allocations_apart();

// Hands the memory the allocator holds free back to the system once now and
// then every `period`, for the rest of the run. The allocator keeps a heap
// per busy thread and returns little of what is freed in them: after a
// folder's indexing a hundred megabytes or more stay resident although
// nothing uses them, in a program that stays in the tray for weeks.
// Start it once.
void release_free_memory_every(std::chrono::steady_clock::duration period);

}  // namespace quillory
