// Every background task of a folder is tied to that folder's stop source, so
// deleting the folder ends its watcher and its periodic loop; the watcher has
// a stop source of its own so that it can be moved to a new path.
#include "folders/folder_tasks.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/rows_aside.h"
#include "folders/detail/vanished_rows.h"
#include "folders/folder_store.h"
#include "platform/runtime/immortal.h"
#include "platform/runtime/runtime.h"

namespace quillory {
namespace {

struct FolderHandles {
  std::stop_source tasks;
  std::stop_source watcher{std::nostopstate};
  bool watching = false;
  int watcher_stops = 0;  // of the current watcher: ends and failed starts
};

// Watchers and periodic loops run on pool threads that live until the
// process ends, so the state they share must outlive static destruction.
struct TaskState {
  std::mutex registry_mutex;
  std::unordered_map<std::int64_t, FolderHandles> registry;
  std::unordered_map<std::int64_t, int> refresh_tasks;  // spawned, per folder
  std::mutex delays_mutex;
  WatcherRestartDelays restart_delays;
};

TaskState& state() {
  static Immortal<TaskState> instance;
  return instance.get();
}

std::stop_token tasks_token(std::int64_t folder_id) {
  std::lock_guard lock(state().registry_mutex);
  return state().registry[folder_id].tasks.get_token();
}

// Forgets a watcher that is gone for good, unless another replaced it.
void forget_watcher(std::int64_t folder_id, const std::stop_token& token) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().registry.find(folder_id);
  if (it != state().registry.end() && it->second.watcher.get_token() == token) {
    it->second.watching = false;
  }
}

void count_watcher_stop(std::int64_t folder_id, const std::stop_token& token) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().registry.find(folder_id);
  if (it != state().registry.end() && it->second.watcher.get_token() == token) {
    ++it->second.watcher_stops;
  }
}

WatcherRestartDelays current_restart_delays() {
  std::lock_guard lock(state().delays_mutex);
  return state().restart_delays;
}

// The wait before start number `restarts` (1 for the first restart): the
// first delay, doubled for each restart in a row, at most the last.
std::chrono::milliseconds restart_delay(const WatcherRestartDelays& delays, int restarts) {
  auto delay = delays.first;
  for (int i = 1; i < restarts && delay < delays.last; ++i) delay *= 2;
  return std::min(delay, delays.last);
}

std::string seconds_text(std::chrono::milliseconds delay) {
  const auto tenths = (delay.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

// Runs the folder's watcher until its stop is requested: a watcher that
// fails to start or ends is started again after a growing delay (a watcher
// that ran longer than the last delay starts the count afresh), so a
// transient failure (the database busy at start-up, a volume briefly gone)
// never leaves the folder unwatched until the program restarts. A refresh
// does not walk the folder, so nothing else would notice new files.
// `restarts`: the restarts in a row so far; log_failure: whether a failure of
// the first start is reported as such (a restart's always is). first_start,
// when given, hears whether the first start set its watches; a first start
// that fails then ends quietly, and its caller starts the watcher again the
// usual way once the folder's scan succeeded.
void run_watcher(std::int64_t folder_id, std::stop_token token, int restarts, bool log_failure,
                 const std::shared_ptr<std::promise<bool>>& first_start = nullptr) {
  const std::string folder = "folder " + std::to_string(folder_id);
  if (restarts > 0) log_info(kFoldersLog, "Starting the watcher of " + folder + " again");
  const auto started = std::chrono::steady_clock::now();
  // A restarted watcher missed what changed while it was down: once its
  // watches are set, the folder is walked as at start-up, in the background
  // so that the watcher follows new changes meanwhile.
  std::function<void()> on_watching;
  if (restarts > 0) {
    on_watching = [folder_id] {
      spawn_background([folder_id] {
        if (auto checked = check_folder_initial(folder_id); !checked) {
          log_error(kFoldersLog,
                    "Failed to catch up on folder " + std::to_string(folder_id) +
                        " after its watcher restarted: " + checked.error().display_message);
        }
      });
    };
  }
  bool watching = false;
  if (first_start) {
    on_watching = [&watching, &first_start] {
      watching = true;
      first_start->set_value(true);
    };
  }
  auto watched = start_watching_folder(folder_id, token, on_watching);
  if (first_start && !watching) {
    forget_watcher(folder_id, token);
    first_start->set_value(false);
    return;
  }
  if (token.stop_requested()) return;
  if (!watched && (log_failure || restarts > 0)) {
    log_error(kFoldersLog,
              "Failed to start watching " + folder + ": " + watched.error().display_message);
  }
  count_watcher_stop(folder_id, token);
  const WatcherRestartDelays delays = current_restart_delays();
  if (std::chrono::steady_clock::now() - started >= delays.last) restarts = 0;
  const auto delay = restart_delay(delays, restarts + 1);
  log_warn(kFoldersLog, "The watcher of " + folder + (watched ? " ended" : " is not running") +
                            "; starting it again in " + seconds_text(delay));
  spawn_after(
      delay, Pool::blocking,
      [folder_id, token, restarts, log_failure] {
        run_watcher(folder_id, token, restarts + 1, log_failure);
      },
      token);
}

// Starts the folder's watcher on the blocking pool, replacing a running one;
// false when the folder's tasks were stopped (the folder was deleted: its
// entry is gone, or going). log_failure: whether a failure of its first
// start is reported; first_start: see run_watcher.
bool launch_watcher(std::int64_t folder_id, bool log_failure,
                    std::shared_ptr<std::promise<bool>> first_start = nullptr) {
  std::stop_token token;
  {
    std::lock_guard lock(state().registry_mutex);
    const auto it = state().registry.find(folder_id);
    if (it == state().registry.end() || it->second.tasks.stop_requested()) return false;
    FolderHandles& handles = it->second;
    if (handles.watcher.stop_possible()) handles.watcher.request_stop();
    handles.watcher = std::stop_source();
    handles.watching = true;
    handles.watcher_stops = 0;
    token = handles.watcher.get_token();
  }
  spawn_blocking([folder_id, token, log_failure, first_start = std::move(first_start)] {
    run_watcher(folder_id, token, 0, log_failure, first_start);
  });
  return true;
}

// Starts the folder's watcher and waits until its watches are set, so that
// the folder's first scan walks it only then: a file that arrives during the
// walk, in a directory already listed, or after the walk, is reported by the
// watcher. A watcher started after the scan would leave such a file out of
// the library until the next start (a refresh does not walk the folder).
// False when the watcher did not start; then no watcher of the folder runs.
bool watch_before_scan(std::int64_t folder_id) {
  auto first_start = std::make_shared<std::promise<bool>>();
  auto watching = first_start->get_future();
  if (!launch_watcher(folder_id, false, std::move(first_start))) return false;
  return watching.get();
}

// The scan failed: the folder keeps no watcher.
void stop_watcher(std::int64_t folder_id) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().registry.find(folder_id);
  if (it == state().registry.end()) return;
  if (it->second.watcher.stop_possible()) it->second.watcher.request_stop();
  it->second.watching = false;
}

// The first scan of a folder whose watcher was set up before it (watching:
// whether that worked); the watcher is kept only when the scan succeeds.
// log_failure: whether a failure of a watcher started after the scan is
// reported.
Status scan_watched(std::int64_t folder_id, bool watching, bool log_failure) {
  auto scanned = check_folder_initial(folder_id);
  if (!scanned) {
    if (watching) stop_watcher(folder_id);
    return scanned;
  }
  if (!watching) launch_watcher(folder_id, log_failure);
  return scanned;
}

void folder_check_loop(std::int64_t folder_id, std::int64_t check_interval, std::stop_token stop) {
  spawn_after(
      folder_check_period(check_interval), Pool::background,
      [folder_id, check_interval, stop] {
        (void)check_folder_interval(folder_id);
        if (!stop.stop_requested()) folder_check_loop(folder_id, check_interval, stop);
      },
      stop);
}

void add_folder_task(std::int64_t folder_id) {
  if (auto scanned = scan_watched(folder_id, watch_before_scan(folder_id), true); !scanned) {
    log_error(kFoldersLog, "Failed to process new folder " + std::to_string(folder_id) + ": " +
                               scanned.error().display_message);
  }
}

}  // namespace

std::chrono::seconds folder_check_period(std::int64_t check_interval) {
  // No command sets the interval; a stored value below one second would make
  // the loop spin, so it counts as the default.
  return std::chrono::seconds(check_interval >= 1 ? check_interval : kDefaultCheckInterval);
}

// Every folder's watches are set before the first scan starts: the scans run
// one after another and the first may take minutes, and a folder watched
// only after its turn came would miss what changed meanwhile (its own scan
// may have passed the file already when a later one walks it, or the change
// falls between its walk and its watcher).
//
// Before that, the rows of every folder whose files went while the program
// was closed are set aside, so that a file its watcher or another folder's
// scan meets first finds its row waiting rather than making a second; and
// no waiting row is removed until every folder's scan has offered its files.
void check_folders() {
  auto folders = list_folders_internal();
  if (!folders) return;
  rows_aside::hold_removals();
  for (const Folder& folder : *folders) {
    if (auto set_aside = set_aside_vanished_rows(folder); !set_aside) {
      log_warn(kFoldersLog, "Failed to set aside the rows of vanished files of folder '" +
                                folder.path + "': " + set_aside.error().display_message);
    }
  }
  std::vector<std::pair<std::stop_token, bool>> started;  // per folder: tasks, watching
  started.reserve(folders->size());
  for (const Folder& folder : *folders) {
    std::stop_token stop = tasks_token(folder.id);
    started.emplace_back(std::move(stop), watch_before_scan(folder.id));
  }
  std::vector<bool> scanned(folders->size(), false);
  for (std::size_t i = 0; i < folders->size(); ++i) {
    scanned[i] = scan_watched((*folders)[i].id, started[i].second, false).has_value();
  }
  rows_aside::release_removals();
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const Folder& folder = (*folders)[i];
    if (scanned[i]) folder_check_loop(folder.id, folder.check_interval, started[i].first);
  }
}

void start_folder_tasks() { spawn_background(check_folders); }

void spawn_add_folder_task(std::int64_t folder_id) {
  (void)tasks_token(folder_id);  // the folder's entry, which its deletion removes
  spawn_background([folder_id] { add_folder_task(folder_id); });
}

void spawn_refresh_folder_task(std::int64_t folder_id) {
  {
    std::lock_guard lock(state().registry_mutex);
    ++state().refresh_tasks[folder_id];
  }
  spawn_background([folder_id] { (void)check_folder_interval(folder_id); });
}

void stop_folder_tasks(std::int64_t folder_id) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().registry.find(folder_id);
  if (it == state().registry.end()) return;
  it->second.tasks.request_stop();
  if (it->second.watcher.stop_possible()) it->second.watcher.request_stop();
  state().registry.erase(it);
}

void restart_folder_watcher(std::int64_t folder_id) {
  {
    std::lock_guard lock(state().registry_mutex);
    const auto it = state().registry.find(folder_id);
    if (it == state().registry.end() || !it->second.watching) return;
  }
  launch_watcher(folder_id, false);
}

void set_watcher_restart_delays(WatcherRestartDelays delays) {
  std::lock_guard lock(state().delays_mutex);
  state().restart_delays = delays;
}

int refresh_tasks_spawned(std::int64_t folder_id) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().refresh_tasks.find(folder_id);
  return it == state().refresh_tasks.end() ? 0 : it->second;
}

int folder_watcher_stops(std::int64_t folder_id) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().registry.find(folder_id);
  return it == state().registry.end() ? 0 : it->second.watcher_stops;
}

bool folder_has_watcher(std::int64_t folder_id) {
  std::lock_guard lock(state().registry_mutex);
  const auto it = state().registry.find(folder_id);
  return it != state().registry.end() && it->second.watching;
}

}  // namespace quillory
