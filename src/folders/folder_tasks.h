// The background work that keeps the library current.
//
// At start-up, start_folder_tasks sets every folder's watcher (on a thread
// of its own) and then scans the folders in turn; each folder whose scan
// succeeds keeps its watcher and gets a periodic check every check_interval
// seconds (3600 when the stored value is below 1). A folder added at run time
// gets its scan and its watcher. Watches are set before any scan walks a
// folder, so a file that arrives while an earlier folder is scanned, or
// during or right after its own folder's walk, is not missed; a watcher is
// stopped when its folder's scan fails. A watcher that
// fails to start or ends is started again after a growing delay (each step
// logged), until the folder is deleted. A folder's watcher and periodic check
// stop when the folder is deleted, and its watcher moves with it when its
// path changes.
//
// Thread-safety: any thread; the spawn functions return at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillory {

// The start-up task (runs check_folders in the background).
void start_folder_tasks();
// Body of the start-up task; blocks until every folder was scanned.
void check_folders();

void spawn_add_folder_task(std::int64_t folder_id);
void spawn_refresh_folder_task(std::int64_t folder_id);

// The period of a folder's periodic check for its stored check_interval.
std::chrono::seconds folder_check_period(std::int64_t check_interval);

void stop_folder_tasks(std::int64_t folder_id);
// Restarts the folder's watcher, if it has one, on the folder's current path.
void restart_folder_watcher(std::int64_t folder_id);

// The wait before a watcher is started again: `first` after it stopped,
// doubled for each restart in a row, at most `last` (tests shorten them).
struct WatcherRestartDelays {
  std::chrono::milliseconds first{5000};
  std::chrono::milliseconds last{300000};
};
void set_watcher_restart_delays(WatcherRestartDelays delays);

// Whether the folder has a watcher, running or waiting to start again (tests).
bool folder_has_watcher(std::int64_t folder_id);
// How often the folder's current watcher ended or failed to start (tests).
int folder_watcher_stops(std::int64_t folder_id);
// How many refresh checks of the folder were handed to the background pool
// (tests: counted before the task is queued, so a refresh that started
// nothing is seen at once).
int refresh_tasks_spawned(std::int64_t folder_id);

}  // namespace quillory
