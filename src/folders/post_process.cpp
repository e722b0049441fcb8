/*
 * Runs a folder's post-processing steps in a fixed order, one run per folder at a time. A request
 * takes the folder's slot in a shared map if it is free; otherwise it leads the next run or waits
 * on the leader's ticket. One mutex guards the installed steps, another the slots and tickets, and
 * neither is held while steps run.
 */
#include "folders/post_process.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "folders/detail/counters.h"

namespace quillory {
namespace {

struct RunArgs {
  bool detect_faces = false;
  bool non_repeating_groups = false;
};

std::mutex steps_mutex;
PostProcessSteps installed_steps;

PostProcessSteps current_steps() {
  std::lock_guard lock(steps_mutex);
  return installed_steps;
}

Status run_steps(std::int64_t folder_id, RunArgs args) {
  if (auto counted = update_counts(folder_id); !counted) return counted;
  // A copy, so the steps run without steps_mutex and a change made meanwhile counts from the next
  // run.
  const PostProcessSteps steps = current_steps();
  const auto faces_only = [&](const std::function<Status(std::int64_t)>& step) {
    return args.detect_faces ? step : std::function<Status(std::int64_t)>{};
  };
  const auto groups = [&](std::int64_t id) {
    return steps.extend_groups(id, args.non_repeating_groups);
  };
  // Empty entries are skipped below, so without detect_faces a run with every step installed calls
  // four of the eight.
  const std::function<Status(std::int64_t)> order[] = {
      steps.fill_image_embeddings,
      steps.fill_video_embeddings,
      faces_only(steps.fill_face_embeddings),
      faces_only(steps.fill_face_videos_embeddings),
      steps.update_image_clusters,
      steps.extend_groups ? std::function<Status(std::int64_t)>(groups) : nullptr,
      faces_only(steps.extend_image_faces),
      faces_only(steps.extend_video_faces),
  };
  for (const auto& step : order) {
    if (!step) continue;
    if (auto done = step(folder_id); !done) return done;
  }
  return {};
}

// The follow-up run that waiting requests share.
struct Ticket {
  RunArgs args;
  bool done = false;
  Status result;
};

struct FolderRuns {
  bool running = false;
  std::shared_ptr<Ticket> queued;
  int waiting = 0;
};

std::mutex runs_mutex;
std::condition_variable runs_changed;
std::unordered_map<std::int64_t, FolderRuns> runs;

// Runs one post-processing with the folder's slot held, then frees the slot.
Status run_exclusive(std::int64_t folder_id, RunArgs args) {
  Status result = run_steps(folder_id, args);
  std::lock_guard lock(runs_mutex);
  FolderRuns& slot = runs[folder_id];
  slot.running = false;
  if (!slot.queued) runs.erase(folder_id);
  // One condition variable serves every folder and both kinds of waiter, so all must wake to test
  // their own predicate.
  runs_changed.notify_all();
  return result;
}

}  // namespace

int post_process_waiting(std::int64_t folder_id) {
  std::lock_guard lock(runs_mutex);
  const auto it = runs.find(folder_id);
  return it == runs.end() ? 0 : it->second.waiting;
}

// The callback runs under steps_mutex, which is not recursive: it must not install steps or start
// a run itself.
void edit_post_process_steps(const std::function<void(PostProcessSteps&)>& edit) {
  std::lock_guard lock(steps_mutex);
  edit(installed_steps);
}

void set_post_process_steps(PostProcessSteps steps) {
  std::lock_guard lock(steps_mutex);
  installed_steps = std::move(steps);
}

Status post_process_folder(std::int64_t folder_id, bool detect_faces, bool non_repeating_groups) {
  const RunArgs args{detect_faces, non_repeating_groups};
  std::unique_lock lock(runs_mutex);
  FolderRuns& slot = runs[folder_id];
  if (!slot.running) {
    slot.running = true;
    lock.unlock();
    return run_exclusive(folder_id, args);
  }
  ++slot.waiting;
  if (slot.queued) {
    // Join the follow-up already waiting; the latest settings win.
    std::shared_ptr<Ticket> ticket = slot.queued;
    ticket->args = args;
    runs_changed.wait(lock, [&] { return ticket->done; });
    return ticket->result;
  }
  auto ticket = std::make_shared<Ticket>();
  ticket->args = args;
  slot.queued = ticket;
  // A new request may take the freed slot before this thread wakes; the wait then lasts through
  // that run too.
  runs_changed.wait(lock, [&] { return !runs[folder_id].running; });
  FolderRuns& freed = runs[folder_id];
  freed.running = true;
  // Detached before the run starts, so a later request queues a new ticket instead of joining a
  // run already under way. If B, C and D arrive during A's run, waiting reaches 3 and one run with
  // D's settings answers all three.
  freed.queued.reset();
  freed.waiting = 0;
  const RunArgs chosen = ticket->args;
  lock.unlock();
  Status result = run_exclusive(folder_id, chosen);
  lock.lock();
  ticket->result = result;
  ticket->done = true;
  runs_changed.notify_all();
  return result;
}

}  // namespace quillory
