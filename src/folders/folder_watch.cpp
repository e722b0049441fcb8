// start_watching_folder: the watcher's event loop for one folder.
#include <mutex>
#include <string>

#include "core/file_gone.h"
#include "core/log.h"
#include "core/utf8.h"
#include "folders/detail/check_common.h"
#include "folders/detail/count_query.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/known_files.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/mount_points.h"
#include "folders/detail/moved_files.h"
#include "folders/detail/vanished_rows.h"
#include "folders/folder_store.h"
#include "media/side_folders.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "start_watching_folder";

std::mutex options_mutex;
FsWatcherOptions watcher_options;
std::function<void(std::int64_t)> ready_hook;

FsWatcherOptions current_options() {
  std::lock_guard lock(options_mutex);
  return watcher_options;
}

// Sources moved aside by optimisation are never catalogued again.
bool is_original(const Folder& folder, const std::string& path) {
  return has_component_below(path, folder.path, kOriginalFolder);
}

void handle_deleted(const Folder& folder, const std::string& path, bool image) {
  log_info(kFoldersLog, "File deleted: " + path);
  auto done = image ? folder_media::deleted_image(path, folder.id)
                    : folder_media::deleted_video(path, folder.id);
  if (!done) {
    log_warn(kFoldersLog,
             "Failed to process deleted file " + path + ": " + done.error().display_message);
  }
}

std::optional<std::string> hash_or_warn(const std::string& path) {
  auto hash = folder_media::file_hash(path);
  if (!hash) {
    log_warn(kFoldersLog,
             "Failed to calculate hash for " + path + ": " + hash.error().display_message);
    return std::nullopt;
  }
  return std::move(*hash);
}

// What one batch found: rows whose files are gone and files without a row.
// A rename or move inside the folder is one of each, heard in this batch or
// another: the rows are kept aside a while for the files to take over.
struct BatchChanges {
  explicit BatchChanges(const Folder& folder) : moved(folder), away(folder.path, folder.id) {}
  MovedFiles moved;
  std::vector<ArrivedFile> arrived;
  UnmountedDisks away;
};

void handle_image(const Folder& folder, const std::string& path, BatchChanges& changes) {
  auto found = folder_media::find_image(path, folder.id);
  if (!found) return;  // the database failed: not a reason to add a second row
  if (const auto& row = *found) {
    const auto hash = hash_or_warn(path);
    if (!hash) return;
    if (*hash != row->hash)
      return changes.moved.add_changed(changed_file(folder, path, *row, *hash));
    if (due_for_optimisation(folder, path, *row)) process_change(folder, path, *row, *hash, true);
    folder_media::thumbnail(*row);
    return;
  }
  if (is_original(folder, path)) return;
  changes.arrived.push_back({path, true, folder_media::wants_optimization(path, folder.id)});
}

void handle_video(const Folder& folder, const std::string& path, BatchChanges& changes) {
  auto found = folder_media::find_video(path, folder.id);
  if (!found) return;
  if (const auto& row = *found) {
    const auto hash = hash_or_warn(path);
    if (!hash) return;
    if (*hash != row->hash)
      return changes.moved.add_changed(changed_file(folder, path, *row, *hash));
    folder_media::thumbnail(*row);
    return;
  }
  if (!is_original(folder, path)) changes.arrived.push_back({path, false, false});
}

// A vanished file with a row of this folder waits for the end of the batch,
// where a new file of the same content may take the row over; any other
// vanished path is handled at once.
void handle_vanished_file(const Folder& folder, const std::string& path, bool image,
                          BatchChanges& changes) {
  const auto row = [&]() -> Result<std::optional<VanishedRow>> {
    if (image) {
      auto found = folder_media::find_image(path, folder.id);
      if (!found) return std::unexpected(found.error());
      return *found ? std::optional(vanished_row(**found)) : std::nullopt;
    }
    auto found = folder_media::find_video(path, folder.id);
    if (!found) return std::unexpected(found.error());
    return *found ? std::optional(vanished_row(**found)) : std::nullopt;
  }();
  // A database that failed to answer is no reason to remove a row: the
  // folder's next check finds the file gone again.
  if (!row) return;
  if (*row) return changes.moved.add(std::move(**row));
  handle_deleted(folder, path, image);
}

// A directory moved out of the folder or deleted is reported by its own path
// only (as is one renamed inside it, beside the new name's files): the rows
// of the files that were inside go with it, unless those files came back
// elsewhere in the folder in the same batch.
void handle_vanished_directory(const Folder& folder, const std::string& path,
                               BatchChanges& changes) {
  auto rows = vanished_rows_below(folder, path);
  if (!rows) {
    log_warn(kFoldersLog,
             "Failed to process deleted file " + path + ": " + rows.error().display_message);
    return;
  }
  for (VanishedRow& row : *rows) changes.moved.add(std::move(row));
}

void handle_event(const Folder& folder, const std::filesystem::path& event_path,
                  BatchChanges& changes) {
  if (!is_valid_utf8(event_path.native())) {
    log_warn(kFoldersLog, "Invalid path encoding: " + quoted_with_escapes(event_path.native()));
    return;
  }
  const std::string& path = event_path.native();
  const bool image = folder_media::is_image(path, folder.id);
  const bool video = !image && folder_media::is_video(path, folder.id);
  // Only a path that is really gone loses rows; one that cannot be looked
  // at (permissions, a link loop) keeps them.
  if (file_is_gone(path)) {
    // Where changes are found by polling, an unmounted disk's files are
    // reported one by one as removed: they are away, not gone.
    if ((image || video) && !changes.away.holds(path)) {
      handle_vanished_file(folder, path, image, changes);
    }
    return handle_vanished_directory(folder, path, changes);
  }
  if (image) return handle_image(folder, path, changes);
  if (video) handle_video(folder, path, changes);
}

// The watcher missed changes (its kernel queue overflowed): files that went
// meanwhile are found by looking at every row, as the start-up scan would.
void handle_missed_changes(const Folder& folder) {
  if (auto removed = set_aside_vanished_rows(folder); !removed) {
    log_warn(kFoldersLog, "Failed to remove the rows of vanished files of folder '" + folder.path +
                              "': " + removed.error().display_message);
  }
}

// One batch; a connection is opened around it as a health check of the
// database, as every batch's work needs it.
Status handle_batch(const Folder& folder, const std::vector<std::filesystem::path>& paths) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  BatchChanges changes(folder);
  for (const auto& path : paths) handle_event(folder, path, changes);
  (void)changes.moved.catalogue(changes.arrived, [](std::size_t count, const auto& work) {
    for (std::size_t i = 0; i < count; ++i) work(i);
  });
  return close_database(std::move(*connection));
}

}  // namespace

void set_folder_watcher_options(FsWatcherOptions options) {
  std::lock_guard lock(options_mutex);
  watcher_options = options;
}

void set_folder_watch_ready_hook(std::function<void(std::int64_t folder_id)> hook) {
  std::lock_guard lock(options_mutex);
  ready_hook = std::move(hook);
}

Status start_watching_folder(std::int64_t folder_id, std::stop_token stop,
                             const std::function<void()>& on_watching) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto watcher = FsWatcher::create(current_options());
  if (!watcher) {
    return std::unexpected(
        to_app_error(watcher.error(), kMethod, context, "Failed to create file system watcher",
                     "Could not set up automatic folder monitoring",
                     "Try using manual refresh instead of automatic monitoring"));
  }
  if (auto watching = (*watcher)->watch(folder->path); !watching) {
    return std::unexpected(
        to_app_error(watching.error(), kMethod, context,
                     "Failed to start watching folder at path " + folder->path,
                     "Could not monitor folder for changes",
                     "Check if the folder exists and you have access permissions"));
  }
  FsWatcher& events = **watcher;
  std::stop_callback on_stop(stop, [&events] { events.stop(); });
  if (auto ready = [] {
        std::lock_guard lock(options_mutex);
        return ready_hook;
      }()) {
    ready(folder_id);
  }
  if (on_watching) on_watching();
  while (auto batch = events.next()) {
    for (const auto& directory : batch->unmounted) remember_unmount(directory.native());
    if (!batch->unmounted.empty()) continue;
    if (!batch->error.empty()) {
      log_error(kFoldersLog, "Error in file watcher: " + batch->error);
      if (batch->missed_changes) handle_missed_changes(*folder);
      continue;
    }
    if (auto handled = handle_batch(*folder, batch->paths); !handled) return handled;
  }
  return {};
}

}  // namespace quillory
