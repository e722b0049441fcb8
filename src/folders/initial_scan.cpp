// check_folder_initial: the full reconciliation of one folder with its tree.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "folders/check_common.h"
#include "folders/counters.h"
#include "folders/folder_checks.h"
#include "folders/folder_store.h"
#include "folders/folder_walk.h"
#include "folders/media_ops.h"
#include "folders/post_process.h"
#include "folders/store_util.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "check_folder_initial";

// The stored paths of one kind, found in constant time; a path met in the
// walk is marked, the ones left unmarked are candidates for removal.
class KnownPaths {
 public:
  explicit KnownPaths(std::vector<std::string> rows)
      : rows_(std::move(rows)), met_(rows_.size(), false) {
    by_path_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) by_path_.emplace(rows_[i], i);
  }
  // Marks the first unmarked row of this exact path as met.
  void meet(const std::string& path) {
    const auto it = by_path_.find(path);
    if (it != by_path_.end()) {
      met_[it->second] = true;
      by_path_.erase(it);
    }
  }
  std::vector<std::string> unmet() const {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!met_[i]) rows.push_back(rows_[i]);
    }
    return rows;
  }
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<std::string> rows_;
  std::vector<bool> met_;
  std::unordered_map<std::string, std::size_t> by_path_;
};

// Only a file that is really gone loses its row: a path that cannot be
// looked at for another reason (permissions, I/O) keeps it.
bool is_gone(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool root_is_empty_directory(const std::string& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return false;
  std::filesystem::directory_iterator it(root, ec);
  return !ec && it == std::filesystem::directory_iterator();
}

struct ScanState {
  const Folder& folder;
  ContextMap& context;
  KnownPaths images;
  KnownPaths videos;
  bool changed = false;
};

void scan_known_image(ScanState& state, const std::string& path, const Image& row) {
  state.context["image_id"] = std::to_string(row.id);
  if (!row.is_indexed) state.changed = true;
  if (!row.is_optimized && folder_media::wants_optimization(path, state.folder.id)) {
    state.changed = true;
    if (auto done = folder_media::changed_image(state.folder.id, "", row, true,
                                                state.folder.max_side_size);
        !done) {
      log_error(kFoldersLog, "Failed to process edited file " + path + ": " +
                                 done.error().display_message);
    }
  }
  folder_media::thumbnail(row);
}

void scan_known_video(ScanState& state, const std::string& path, const Video& row) {
  state.context["video_id"] = std::to_string(row.id);
  if (!row.is_indexed) state.changed = true;
  if (row.duration == 0) {
    state.changed = true;
    if (auto done = folder_media::changed_video(state.folder.id, "", row); !done) {
      log_error(kFoldersLog, "Failed to process edited file " + path + ": " +
                                 done.error().display_message);
    }
  }
  folder_media::thumbnail(row);
}

void scan_image(ScanState& state, const std::string& path) {
  auto row = folder_media::find_image(path);
  if (!row) return;  // the lookup failed: neither known nor new this time
  if (*row) return scan_known_image(state, path, **row);
  state.changed = true;
  if (path.find("_original") != std::string::npos) return;
  const bool optimize = folder_media::wants_optimization(path, state.folder.id);
  (void)folder_media::new_image(path, state.folder.id, optimize, state.folder.max_side_size);
}

void scan_video(ScanState& state, const std::string& path) {
  auto row = folder_media::find_video(path);
  if (!row) return;
  if (*row) return scan_known_video(state, path, **row);
  state.changed = true;
  if (path.find("_original") != std::string::npos) return;
  (void)folder_media::new_video(path, state.folder.id);
}

void scan_file(ScanState& state, const std::filesystem::path& file) {
  const std::string path = path_text(file);
  state.context["current_file"] = path;
  const bool image = folder_media::is_image(path, state.folder.id);
  if (!image && !folder_media::is_video(path, state.folder.id)) return;
  state.images.meet(path);
  state.videos.meet(path);
  if (image) {
    scan_image(state, path);
  } else {
    scan_video(state, path);
  }
}

template <class Remove>
void remove_vanished(ScanState& state, const KnownPaths& known, std::string_view count_key,
                     Remove&& remove) {
  const auto candidates = known.unmet();
  if (candidates.empty()) return;
  state.changed = true;
  state.context[std::string(count_key)] = std::to_string(candidates.size());
  for (const std::string& path : candidates) {
    if (!is_gone(path)) continue;
    state.context["deleted_file"] = path;
    (void)remove(path, state.folder.id);
  }
}

// The stored paths of the folder's rows in `table` (images or videos).
Result<std::vector<std::string>> stored_paths(std::string_view table, std::int64_t folder_id,
                                              const ContextMap& context) {
  return with_connection([&](const Connection& connection) -> Result<std::vector<std::string>> {
    const auto fail = [&](const DbFailure& failure) {
      return std::unexpected(to_app_error(failure, kMethod, context,
                                          "Failed to list the folder's " + std::string(table),
                                          "Could not read the folder's files from the database",
                                          kActionRetry));
    };
    auto statement = Statement::prepare(
        connection, "SELECT path FROM " + std::string(table) + " WHERE folder_id = ?");
    if (!statement) return fail(statement.error());
    if (auto bound = bind_all(*statement, folder_id); !bound) return fail(bound.error());
    std::vector<std::string> paths;
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (!*row) return paths;
      paths.push_back(statement->column_text(0).value_or(""));
    }
  });
}

// Everything between "processing" and the closing bookkeeping; returns the
// connection the bookkeeping runs on.
Result<Connection> scan(const Folder& folder, ContextMap& context) {
  if (auto exists = require_folder_path(folder, kMethod, context); !exists) {
    return std::unexpected(exists.error());
  }
  auto images = stored_paths("images", folder.id, context);
  if (!images) return std::unexpected(images.error());
  auto videos = stored_paths("videos", folder.id, context);
  if (!videos) return std::unexpected(videos.error());
  ScanState state{folder, context, KnownPaths(std::move(*images)),
                  KnownPaths(std::move(*videos))};
  if ((!state.images.empty() || !state.videos.empty()) && root_is_empty_directory(folder.path)) {
    // What an unmounted volume looks like: keep every row until it is back.
    return std::unexpected(to_app_error(
        "Folder is empty", kMethod, context, "Folder path is empty while files are indexed",
        "The specified folder could not be found", "Please verify the folder path and try again"));
  }
  walk_folder_tree(
      folder.path, [&](const std::filesystem::path& file) { scan_file(state, file); },
      log_walk_error);
  remove_vanished(state, state.images, "missing_images_count", folder_media::deleted_image);
  remove_vanished(state, state.videos, "missing_videos_count", folder_media::deleted_video);

  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto pending =
      get_pending_work_counts(*connection, folder.id, folder.detect_faces, kMethod, context);
  if (!pending) return std::unexpected(pending.error());
  add_missing_counts(context, *pending);
  const bool changed = state.changed || pending->any();
  context["folder_changed"] = changed ? "true" : "false";
  if (changed) {
    if (auto done = post_process_folder(folder.id, folder.detect_faces, folder.non_repeating_groups);
        !done) {
      return std::unexpected(done.error());
    }
  }
  return std::move(*connection);
}

}  // namespace

Status check_folder_initial(std::int64_t folder_id) {
  ContextMap context{{"folder_id", std::to_string(folder_id)}};
  if (auto started = update_folder_status(folder_id, kStatusProcessing); !started) return started;
  const auto start = std::chrono::steady_clock::now();
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(fail_check(folder_id, folder.error()));
  context["folder_path"] = folder->path;
  context["max_side_size"] = std::to_string(folder->max_side_size);

  auto connection = scan(*folder, context);
  if (!connection) return std::unexpected(fail_check(folder_id, connection.error()));
  if (auto finished = finish_check(std::move(*connection), folder_id, kMethod, context);
      !finished) {
    return finished;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  log_info(kFoldersLog, "Folder '" + folder->path + "' check completed in " +
                            format_elapsed(elapsed.count()));
  return {};
}

}  // namespace quillory
