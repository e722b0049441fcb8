// One pass per folder at a time, with at most one refill waiting.
//
// A burst of edits (a hundred images moved one by one) would otherwise start
// a hundred passes, each holding the folder's vectors; the turn below keeps
// it to the running pass plus one that starts after it with fresh data.
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "groups/detail/refill.h"
#include "groups/groups.h"
#include "platform/runtime/runtime.h"

namespace quillory {
namespace {

struct FolderTurn {
  bool running = false;
  bool refill_waiting = false;
  bool non_repeating = false;  // of the waiting refill
  int sync_waiting = 0;        // post-processing calls waiting for the turn
};

std::mutex turns_mutex;
std::condition_variable turns_changed;
std::unordered_map<std::int64_t, FolderTurn> turns;
groups_detail::GroupPass pass_override;

Status run_pass(std::int64_t folder_id, bool non_repeating) {
  groups_detail::GroupPass pass;
  {
    std::lock_guard lock(turns_mutex);
    pass = pass_override;
  }
  return pass ? pass(folder_id, non_repeating) : extend_groups(folder_id, non_repeating);
}

void refill_loop(std::int64_t folder_id, bool non_repeating);

// Ends a pass of the folder. A waiting refill starts next unless a
// synchronous caller waits: that one goes first and starts the refill when
// it ends. Called with the lock held.
void end_turn(std::int64_t folder_id, std::unique_lock<std::mutex>& lock) {
  FolderTurn& turn = turns[folder_id];
  turn.running = false;
  if (turn.refill_waiting && turn.sync_waiting == 0) {
    turn.running = true;
    turn.refill_waiting = false;
    const bool non_repeating = turn.non_repeating;
    lock.unlock();
    spawn_background([folder_id, non_repeating] { refill_loop(folder_id, non_repeating); });
    lock.lock();
  } else if (!turn.refill_waiting && turn.sync_waiting == 0) {
    turns.erase(folder_id);
  }
  turns_changed.notify_all();
}

void refill_loop(std::int64_t folder_id, bool non_repeating) {
  (void)run_pass(folder_id, non_repeating);
  std::unique_lock lock(turns_mutex);
  end_turn(folder_id, lock);
}

}  // namespace

namespace groups_detail {

void request_group_refill(std::int64_t folder_id, bool non_repeating_groups) {
  std::unique_lock lock(turns_mutex);
  FolderTurn& turn = turns[folder_id];
  if (turn.running || turn.sync_waiting > 0) {
    turn.refill_waiting = true;
    turn.non_repeating = non_repeating_groups;
    return;
  }
  turn.running = true;
  lock.unlock();
  spawn_background(
      [folder_id, non_repeating_groups] { refill_loop(folder_id, non_repeating_groups); });
}

void wait_for_group_refills(std::int64_t folder_id) {
  std::unique_lock lock(turns_mutex);
  turns_changed.wait(lock, [&] { return !turns.contains(folder_id); });
}

void set_group_pass_for_testing(GroupPass pass) {
  std::lock_guard lock(turns_mutex);
  pass_override = std::move(pass);
}

}  // namespace groups_detail

Status run_group_pass(std::int64_t folder_id, bool non_repeating_groups) {
  std::unique_lock lock(turns_mutex);
  FolderTurn& turn = turns[folder_id];
  ++turn.sync_waiting;
  turns_changed.wait(lock, [&] { return !turns[folder_id].running; });
  FolderTurn& mine = turns[folder_id];
  --mine.sync_waiting;
  mine.running = true;
  lock.unlock();
  Status result = run_pass(folder_id, non_repeating_groups);
  lock.lock();
  end_turn(folder_id, lock);
  return result;
}

}  // namespace quillory
