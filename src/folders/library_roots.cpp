/*
 * Keeps an atomic change counter and one mutex-guarded listener slot; the counter moves first, so
 * a listener that reads it sees the change.
 */
#include "folders/library_roots.h"

#include <atomic>
#include <mutex>

namespace quillory {
namespace {

std::atomic<std::uint64_t> generation{0};
std::mutex listener_mutex;
std::function<void()> listener_slot;

}  // namespace

std::uint64_t library_roots_generation() { return generation.load(std::memory_order_acquire); }

void note_library_roots_changed() {
  generation.fetch_add(1, std::memory_order_acq_rel);
  std::function<void()> listener;
  {
    // Copy under the lock, call after it: a listener may then replace itself without deadlocking.
    std::lock_guard lock(listener_mutex);
    listener = listener_slot;
  }
  if (listener) listener();
}

void set_library_roots_listener(std::function<void()> listener) {
  std::lock_guard lock(listener_mutex);
  listener_slot = std::move(listener);
}

}  // namespace quillory
