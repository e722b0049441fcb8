// check_folder_initial: the full reconciliation of one folder with its tree.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/file_gone.h"
#include "core/log.h"
#include "folders/detail/check_common.h"
#include "folders/detail/count_query.h"
#include "folders/detail/counters.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/folder_walk.h"
#include "folders/detail/known_files.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/mount_points.h"
#include "folders/detail/moved_files.h"
#include "folders/folder_store.h"
#include "folders/post_process.h"
#include "images/listing.h"
#include "media/side_folders.h"
#include "media/staged_file.h"
#include "videos/listing.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "check_folder_initial";
constexpr std::int64_t kAllRows = 10000000;

// The folder's rows of one kind, found by path in constant time. A row met
// in the walk is taken out; the rows left are candidates for removal.
template <class Row>
class KnownRows {
 public:
  explicit KnownRows(std::vector<Row> rows) : rows_(std::move(rows)), met_(rows_.size(), false) {
    by_path_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) by_path_.emplace(rows_[i].path, i);
  }
  // The first row not yet met with exactly this path.
  std::optional<Row> take(const std::string& path) {
    const auto it = by_path_.find(path);
    if (it == by_path_.end()) return std::nullopt;
    met_[it->second] = true;
    const std::size_t index = it->second;
    by_path_.erase(it);
    return rows_[index];
  }
  std::vector<Row> unmet() const {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!met_[i]) rows.push_back(rows_[i]);
    }
    return rows;
  }
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<Row> rows_;
  std::vector<bool> met_;
  std::unordered_map<std::string, std::size_t> by_path_;
};

struct ScanState {
  const Folder& folder;
  ContextMap& context;
  KnownRows<Image> images;
  KnownRows<Video> videos;
  // What the rows keep of their files' sizes and times.
  StoredStamps image_stamps;
  StoredStamps video_stamps;
  FileIdentities identities;
  std::vector<ArrivedFile> new_files;
  std::vector<ChangedFile> changed_files;
  bool changed = false;
  UnmountedDisks away{folder.path, folder.id};
};

// Indexing a new file is hashing, decoding and a thumbnail: independent per
// file and almost all CPU, so the files found by the walk are indexed on
// every core, one file per thread at a time (memory stays at one decoded
// picture per core). Each insert runs on its own connection; the database
// orders the writers, whose transactions are short.
void on_every_core(std::size_t count, const std::function<void(std::size_t)>& work) {
  const std::size_t threads =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next = 0;
  const auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
}

// A known file edited while no watcher heard it is told by the stat the
// walk made anyway (see known_files.h); its new content may be another
// row's (a rename over it, swapped names), so it waits for the end of the
// walk, where MovedFiles decides.
void scan_known_image(ScanState& state, const std::string& path, const Image& row,
                      const FileStamp& now) {
  state.context["image_id"] = std::to_string(row.id);
  if (!row.is_indexed) state.changed = true;
  if (auto hash = changed_content(path, row, stamp_of(state.image_stamps, row.id), now,
                                  state.identities)) {
    state.changed = true;
    state.changed_files.push_back(changed_file(state.folder, path, row, std::move(*hash)));
    return;
  }
  // The folder read at the start says whether it optimises at all; only
  // then is the per-file answer worth a lookup.
  if (due_for_optimisation(state.folder, path, row, state.folder.to_optimize)) {
    state.changed = true;
    process_change(state.folder, path, row, "", true);
  }
  folder_media::thumbnail(row);
}

void scan_known_video(ScanState& state, const std::string& path, const Video& row,
                      const FileStamp& now) {
  state.context["video_id"] = std::to_string(row.id);
  if (!row.is_indexed) state.changed = true;
  if (auto hash = changed_content(path, row, stamp_of(state.video_stamps, row.id), now,
                                  state.identities)) {
    state.changed = true;
    state.changed_files.push_back(changed_file(state.folder, path, row, std::move(*hash)));
    return;
  }
  if (row.duration == 0) {
    state.changed = true;
    process_change(state.folder, path, row, "");
  }
  folder_media::thumbnail(row);
}

// A file without a row of this folder. The folder's own rows decide what is
// known: a row of another (overlapping) folder with the same path is not this
// folder's, and the image pipeline never adds a second row for a path the
// folder already has.
void scan_new_image(ScanState& state, const std::string& path) {
  state.changed = true;
  if (has_component_below(path, state.folder.path, kOriginalFolder)) return;
  const bool optimize = folder_media::wants_optimization(path, state.folder.id);
  state.new_files.push_back({path, true, optimize});
}

void scan_new_video(ScanState& state, const std::string& path) {
  state.changed = true;
  if (has_component_below(path, state.folder.path, kOriginalFolder)) return;
  state.new_files.push_back({path, false, false});
}

void scan_file(ScanState& state, const std::filesystem::path& file, const struct stat& info) {
  if (remove_leftover_staged_file(file)) return;
  const auto text = path_text(file);
  if (!text) return log_skipped_name(file);
  const std::string& path = *text;
  state.context["current_file"] = path;
  const bool image = folder_media::is_image(path, state.folder.id);
  if (!image && !folder_media::is_video(path, state.folder.id)) return;
  const auto known_image = state.images.take(path);
  const auto known_video = state.videos.take(path);
  if (image) {
    known_image ? scan_known_image(state, path, *known_image, file_stamp_of(info))
                : scan_new_image(state, path);
  } else {
    known_video ? scan_known_video(state, path, *known_video, file_stamp_of(info))
                : scan_new_video(state, path);
  }
}

// The rows whose files were not met; those whose files are really gone are
// offered to the new files, and kept aside after.
template <class Row>
void note_vanished(ScanState& state, const KnownRows<Row>& known, std::string_view count_key,
                   MovedFiles& moved) {
  const auto candidates = known.unmet();
  if (candidates.empty()) return;
  state.changed = true;
  state.context[std::string(count_key)] = std::to_string(candidates.size());
  for (const Row& row : candidates) {
    // A row on a disk that is only unmounted is neither gone nor moved.
    if (file_is_gone(row.path) && !state.away.holds(row.path)) {
      state.context["deleted_file"] = row.path;
      moved.add(vanished_row(row));
    }
  }
}

// Everything between "processing" and the closing bookkeeping; returns the
// connection the bookkeeping runs on.
Result<Connection> scan(const Folder& folder, ContextMap& context) {
  if (auto exists = require_folder_path(folder, kMethod, context); !exists) {
    return std::unexpected(exists.error());
  }
  auto images =
      list_images_simple(folder.id, 0, kAllRows, std::nullopt, std::nullopt, std::nullopt);
  if (!images) return std::unexpected(images.error());
  auto videos = list_videos_simple(folder.id, 0, kAllRows, VideoFilters{});
  if (!videos) return std::unexpected(videos.error());
  auto image_stamps = folder_media::image_stamps(folder.id);
  if (!image_stamps) return std::unexpected(image_stamps.error());
  auto video_stamps = folder_media::video_stamps(folder.id);
  if (!video_stamps) return std::unexpected(video_stamps.error());
  ScanState state{folder,
                  context,
                  KnownRows<Image>(std::move(*images)),
                  KnownRows<Video>(std::move(*videos)),
                  std::move(*image_stamps),
                  std::move(*video_stamps)};
  if ((!state.images.empty() || !state.videos.empty()) && root_is_empty_directory(folder.path)) {
    // What an unmounted volume looks like: keep every row until it is back.
    return std::unexpected(to_app_error(
        "Folder is empty", kMethod, context, "Folder path is empty while files are indexed",
        "The specified folder could not be found", "Please verify the folder path and try again"));
  }
  walk_folder_tree(
      folder.path,
      [&](const std::filesystem::path& file, const struct stat& info) {
        scan_file(state, file, info);
      },
      log_walk_error);
  state.identities.store();
  MovedFiles moved(folder);
  for (ChangedFile& file : state.changed_files) moved.add_changed(std::move(file));
  note_vanished(state, state.images, "missing_images_count", moved);
  note_vanished(state, state.videos, "missing_videos_count", moved);
  // A file that is a vanished row's, moved while the application was closed,
  // takes that row over; the rows no file took over wait a while longer for
  // the watcher's next batches.
  (void)moved.catalogue(state.new_files, on_every_core);

  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto pending =
      get_pending_work_counts(*connection, folder.id, folder.detect_faces, kMethod, context);
  if (!pending) return std::unexpected(pending.error());
  add_missing_counts(context, *pending);
  const bool changed = state.changed || pending->any();
  context["folder_changed"] = changed ? "true" : "false";
  if (changed) {
    if (auto done =
            post_process_folder(folder.id, folder.detect_faces, folder.non_repeating_groups);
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
  log_info(kFoldersLog,
           "Folder '" + folder->path + "' check completed in " + format_elapsed(elapsed.count()));
  return {};
}

}  // namespace quillory
