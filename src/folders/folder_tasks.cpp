// Every background task of a folder is tied to that folder's stop source, so
// deleting the folder ends its watcher and its periodic loop; the watcher has
// a stop source of its own so that it can be moved to a new path.
#include "folders/folder_tasks.h"

#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "core/log.h"
#include "folders/folder_checks.h"
#include "folders/folder_store.h"
#include "folders/detail/count_query.h"
#include "platform/runtime/runtime.h"

namespace quillory {
namespace {

struct FolderHandles {
  std::stop_source tasks;
  std::stop_source watcher{std::nostopstate};
  std::uint64_t watcher_generation = 0;
  bool watching = false;
};

std::mutex registry_mutex;
std::unordered_map<std::int64_t, FolderHandles> registry;

std::stop_token tasks_token(std::int64_t folder_id) {
  std::lock_guard lock(registry_mutex);
  return registry[folder_id].tasks.get_token();
}

void watcher_ended(std::int64_t folder_id, std::uint64_t generation) {
  std::lock_guard lock(registry_mutex);
  const auto it = registry.find(folder_id);
  if (it != registry.end() && it->second.watcher_generation == generation) {
    it->second.watching = false;
  }
}

// Starts the folder's watcher on the blocking pool, replacing a running one.
// log_failure: whether a failed or ended watcher is reported.
void launch_watcher(std::int64_t folder_id, bool log_failure) {
  std::stop_token token;
  std::uint64_t generation;
  {
    std::lock_guard lock(registry_mutex);
    FolderHandles& handles = registry[folder_id];
    if (handles.tasks.stop_requested()) return;
    if (handles.watcher.stop_possible()) handles.watcher.request_stop();
    handles.watcher = std::stop_source();
    handles.watching = true;
    generation = ++handles.watcher_generation;
    token = handles.watcher.get_token();
  }
  spawn_blocking([folder_id, token, generation, log_failure] {
    auto watched = start_watching_folder(folder_id, token);
    watcher_ended(folder_id, generation);
    if (!watched && log_failure) {
      log_error(kFoldersLog, "Failed to start watching folder " + std::to_string(folder_id) + ": " +
                                 watched.error().display_message);
    }
  });
}

void folder_check_loop(std::int64_t folder_id, std::int64_t check_interval,
                       std::stop_token stop) {
  spawn_after(
      folder_check_period(check_interval), Pool::background,
      [folder_id, check_interval, stop] {
        (void)check_folder_interval(folder_id);
        if (!stop.stop_requested()) folder_check_loop(folder_id, check_interval, stop);
      },
      stop);
}

void add_folder_task(std::int64_t folder_id, std::stop_token stop) {
  if (auto scanned = check_folder_initial(folder_id); !scanned) {
    log_error(kFoldersLog, "Failed to process new folder " + std::to_string(folder_id) + ": " +
                               scanned.error().display_message);
    return;
  }
  if (!stop.stop_requested()) launch_watcher(folder_id, true);
}

}  // namespace

std::chrono::seconds folder_check_period(std::int64_t check_interval) {
  // No command sets the interval; a stored value below one second would make
  // the loop spin, so it counts as the default.
  return std::chrono::seconds(check_interval >= 1 ? check_interval : kDefaultCheckInterval);
}

void check_folders() {
  auto folders = list_folders_internal();
  if (!folders) return;
  for (const Folder& folder : *folders) {
    const std::stop_token stop = tasks_token(folder.id);
    if (!check_folder_initial(folder.id)) continue;
    launch_watcher(folder.id, false);
    folder_check_loop(folder.id, folder.check_interval, stop);
  }
}

void start_folder_tasks() { spawn_background(check_folders); }

void spawn_add_folder_task(std::int64_t folder_id) {
  const std::stop_token stop = tasks_token(folder_id);
  spawn_background([folder_id, stop] { add_folder_task(folder_id, stop); });
}

void spawn_refresh_folder_task(std::int64_t folder_id) {
  spawn_background([folder_id] { (void)check_folder_interval(folder_id); });
}

void stop_folder_tasks(std::int64_t folder_id) {
  std::lock_guard lock(registry_mutex);
  const auto it = registry.find(folder_id);
  if (it == registry.end()) return;
  it->second.tasks.request_stop();
  if (it->second.watcher.stop_possible()) it->second.watcher.request_stop();
  registry.erase(it);
}

void restart_folder_watcher(std::int64_t folder_id) {
  {
    std::lock_guard lock(registry_mutex);
    const auto it = registry.find(folder_id);
    if (it == registry.end() || !it->second.watching) return;
  }
  launch_watcher(folder_id, false);
}

bool folder_has_watcher(std::int64_t folder_id) {
  std::lock_guard lock(registry_mutex);
  const auto it = registry.find(folder_id);
  return it != registry.end() && it->second.watching;
}

}  // namespace quillory
