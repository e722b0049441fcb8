// check_folder_interval and its optimisation pass.
#include <string>

#include "folders/detail/check_common.h"
#include "folders/detail/count_query.h"
#include "folders/detail/counters.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/folder_walk.h"
#include "folders/detail/known_files.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/vanished_rows.h"
#include "folders/folder_store.h"
#include "folders/post_process.h"
#include "media/staged_file.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "check_folder_interval";
// The comparison is strict, and a NULL last_checked_at makes it not true for any row, so the count
// is then 0.
constexpr CountQuery kUpdatedImages{
    "SELECT count(*) FROM images JOIN folders ON images.folder_id = folders.id "
    "WHERE folders.id = ? AND images.updated_at > folders.last_checked_at",
    "Failed to prepare statement for checking updated images",
    "Could not set up query to check for image updates",
    "Failed to execute query for updated images count",
    "Could not determine if images have been updated",
    kActionDatabaseCorrupt};
constexpr CountQuery kUpdatedVideos{
    "SELECT count(*) FROM videos JOIN folders ON videos.folder_id = folders.id "
    "WHERE folders.id = ? AND videos.updated_at > folders.last_checked_at",
    "Failed to prepare statement for checking updated videos",
    "Could not set up query to check for video updates",
    "Failed to execute query for updated videos count",
    "Could not determine if videos have been updated",
    kActionDatabaseCorrupt};

// Does the work on files first and counts afterwards, so that the queries see what
// set_aside_vanished_rows and follow_changed_files did to the rows. The connection is returned
// still open, because the caller hands it on to finish_check.
Result<Connection> check(const Folder& folder, ContextMap& context) {
  if (auto exists = require_folder_path(folder, kMethod, context); !exists) {
    return std::unexpected(exists.error());
  }
  // The watcher hears a moved or deleted directory only by its own path: rows
  // of the files that were inside are found here at the latest, and wait
  // aside for the watcher's next batches before they go.
  auto vanished = set_aside_vanished_rows(folder);
  if (!vanished) return std::unexpected(vanished.error());
  // And a file edited while no watcher heard it is processed as changed; its
  // row then counts as updated below.
  if (auto followed = follow_changed_files(folder); !followed) {
    return std::unexpected(followed.error());
  }
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto images = run_count_query(*connection, kUpdatedImages, folder.id, kMethod, context);
  if (!images) return std::unexpected(images.error());
  context["updated_images_count"] = std::to_string(*images);
  auto videos = run_count_query(*connection, kUpdatedVideos, folder.id, kMethod, context);
  if (!videos) return std::unexpected(videos.error());
  context["updated_videos_count"] = std::to_string(*videos);
  auto pending =
      get_pending_work_counts(*connection, folder.id, folder.detect_faces, kMethod, context);
  if (!pending) return std::unexpected(pending.error());
  context["updated_groups_count"] = std::to_string(pending->updated_groups);
  add_missing_counts(context, *pending);
  // One source is enough: 0 vanished rows, 0 updated images and 1 updated video still give true.
  // With all of them at zero and no pending work, post-processing is skipped.
  const bool changed = *vanished > 0 || *images > 0 || *videos > 0 || pending->any();
  context["folder_changed"] = changed ? "true" : "false";
  if (changed) {
    if (auto done =
            post_process_folder(folder.id, folder.detect_faces, folder.non_repeating_groups);
        !done) {
      // Leaving here also skips the optimisation pass below.
      return std::unexpected(done.error());
    }
  }
  // The pass runs whether or not anything changed, and its Status is dropped, so a failure in it
  // does not fail the check. It sets the folder's status to processing again, so it has to come
  // before the caller reaches finish_check.
  if (folder.to_optimize) (void)optimize_folder_images(folder.id);
  return std::move(*connection);
}

// Called for each file the walk reports, and leaves at the first test that rules the file out. The
// row is looked up only once the path is known to be readable text and an image of this folder.
void optimize_file(const Folder& folder, const std::filesystem::path& file) {
  if (remove_leftover_staged_file(file)) return;
  const auto text = path_text(file);
  if (!text) return;  // never catalogued: the scan logs it
  const std::string& path = *text;
  if (!folder_media::is_image(path, folder.id)) return;
  const auto row = folder_media::find_image(path, folder.id);
  // A failed lookup, a file without a row and an image that is not due all end the same way, with
  // nothing done. A row already marked is_optimized is not due, which keeps repeated passes from
  // processing it again.
  if (!row || !*row || !due_for_optimisation(folder, path, **row)) return;
  // A failure is logged inside process_change and not returned, so one bad image does not stop the
  // walk.
  process_change(folder, path, **row, "", true);
}

}  // namespace

// Takes an id and reads the folder itself, so it does not depend on the caller's copy. When
// check() calls it, that function's connection is still open and the one opened here is a second
// one, closed at the end.
Status optimize_folder_images(std::int64_t folder_id) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  if (auto marked = update_folder_status(folder_id, kStatusProcessing); !marked) return marked;
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(folder.error());
  // Walk errors are only logged, so the returned Status tells of the database steps and not of
  // directories that could not be read.
  walk_folder_tree(
      folder->path,
      [&](const std::filesystem::path& file, const struct stat&) { optimize_file(*folder, file); },
      log_walk_error);
  return close_database(std::move(*connection));
}

// A failure to set the processing status is returned as it is; from then on failures go through
// fail_check with the folder's id. The context is shared by reference with check(), which adds
// each count as it learns it, so later steps and finish_check receive what was gathered before
// them.
Status check_folder_interval(std::int64_t folder_id) {
  ContextMap context{{"folder_id", std::to_string(folder_id)}};
  if (auto started = update_folder_status(folder_id, kStatusProcessing); !started) return started;
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(fail_check(folder_id, folder.error()));
  context["folder_path"] = folder->path;
  context["to_optimize"] = folder->to_optimize ? "true" : "false";
  context["max_side_size"] = std::to_string(folder->max_side_size);
  auto connection = check(*folder, context);
  if (!connection) return std::unexpected(fail_check(folder_id, connection.error()));
  return finish_check(std::move(*connection), folder_id, kMethod, context);
}

}  // namespace quillory
