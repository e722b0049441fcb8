/*
 * Stores a folder's totals and measures the work still open in it. update_counts opens its own
 * connection and runs the UPDATE statements in turn, stopping at the first failure.
 * get_pending_work_counts writes nothing: it runs a table of count queries on the caller's
 * connection and collects the numbers in a PendingWorkCounts, from which add_missing_counts fills
 * a context for reporting. The two sides read the same tables but neither uses the other's result.
 */
#include "folders/detail/counters.h"

#include <chrono>
#include <string>

#include "core/log.h"
#include "folders/detail/count_query.h"

namespace quillory {
namespace {

// The counts shown are of rows whose file is there: a waiting row is out of
// them until it is claimed back (which raises them again).
constexpr std::string_view kCountStatements[] = {
    "UPDATE folders SET images_count = (SELECT COUNT(*) FROM images WHERE folder_id = ?1 "
    "AND vanished_at IS NULL) WHERE id = ?1",
    "UPDATE folders SET videos_count = (SELECT COUNT(*) FROM videos WHERE folder_id = ?1 "
    "AND vanished_at IS NULL) WHERE id = ?1",
    "UPDATE folders SET indexed_count = "
    "(SELECT COUNT(*) FROM images WHERE folder_id = ?1 AND vanished_at IS NULL AND id IN "
    "(SELECT id FROM image_embeddings))"
    " + (SELECT COUNT(*) FROM videos WHERE folder_id = ?1 AND vanished_at IS NULL AND id IN "
    "(SELECT video_id FROM video_embeddings)) WHERE id = ?1",
};

Status run_count_statement(const Connection& connection, std::string_view sql,
                           std::int64_t folder_id, const ContextMap& context) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), "update_counts", context,
                                        "Failed to prepare statement for updating folder status",
                                        "Could not prepare database query to update folder status",
                                        kActionRestartIfPersists));
  }
  // ?1 appears more than once in each statement but is a single parameter in SQLite, so one value
  // fills every place.
  auto ran = run_once(*statement, {folder_id});
  if (!ran) {
    return std::unexpected(to_app_error(ran.error(), "update_counts", context,
                                        "Failed to execute statement for updating folder status",
                                        "Could not update folder status in the database",
                                        "Verify the folder still exists and try again"));
  }
  return {};
}

// The join compares each group with its own folder's last check. The comparison is strict: with a
// last check at 100, groups updated at 90, 100 and 120 count as 1. A null last_checked_at makes
// the comparison null, so nothing is counted then.
constexpr CountQuery kUpdatedGroups{
    "SELECT count(*) FROM groups JOIN folders ON groups.folder_id = folders.id "
    "WHERE folders.id = ? AND groups.updated_at > folders.last_checked_at",
    "Failed to prepare statement to check for updated groups",
    "Could not check for group updates",
    "Failed to get count of updated groups",
    "Could not determine if any groups need updating",
    "Database might be corrupted, try repairing or recreating it"};
// The counterpart of the image part of indexed_count: with 10 visible images, 7 of them in
// image_embeddings, that part is 7 and this is 3. The two conditions have to change together.
constexpr CountQuery kMissingImageEmbeddings{
    "SELECT count(*) FROM images WHERE folder_id = ? AND vanished_at IS NULL AND id NOT IN "
    "(SELECT id FROM image_embeddings)",
    "Failed to prepare statement for checking missing embeddings",
    "Could not set up query to check for images needing analysis",
    "Failed to execute query for missing embeddings count",
    "Could not determine if images need analysis",
    kActionDatabaseCorrupt};
// Embeddings of videos are found by video_id, those of images by id. NOT IN is never true once its
// subquery yields a null, so this count relies on video_id holding none.
constexpr CountQuery kMissingVideoEmbeddings{
    "SELECT count(*) FROM videos WHERE folder_id = ? AND vanished_at IS NULL AND id NOT IN "
    "(SELECT video_id FROM video_embeddings)",
    "Failed to prepare statement for checking missing embeddings",
    "Could not set up query to check for videos needing analysis",
    "Failed to execute query for missing embeddings count",
    "Could not determine if videos need analysis",
    kActionDatabaseCorrupt};
// Tests a flag on the image, not whether face rows exist, so an image in which no face was found
// can still count as done.
constexpr CountQuery kMissingImageFaces{
    "SELECT count(*) FROM images WHERE folder_id = ? AND vanished_at IS NULL AND "
    "face_processed = 0",
    "Failed to prepare statement for checking missing faces",
    "Could not set up query to check for images needing analysis",
    "Failed to execute query for missing faces count",
    "Could not determine if images need analysis",
    kActionDatabaseCorrupt};
constexpr CountQuery kMissingVideoFaces{
    "SELECT count(*) FROM videos WHERE folder_id = ? AND vanished_at IS NULL AND "
    "face_processed = 0",
    "Failed to prepare statement for checking missing faces",
    "Could not set up query to check for videos needing analysis",
    "Failed to execute query for missing faces count",
    "Could not determine if videos need analysis",
    kActionDatabaseCorrupt};

}  // namespace

// Recomputes the totals from the rows instead of adjusting them, so a repeated call does no harm
// and a total that has drifted is put right.
Status update_counts(std::int64_t folder_id) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  // A steady clock is not moved by changes to the system time, so the duration cannot come out
  // negative.
  const auto start = std::chrono::steady_clock::now();
  auto counted = with_connection([&](const Connection& connection) -> Status {
    for (std::string_view sql : kCountStatements) {
      // Totals written before a failure stay, and the later ones keep their old values until the
      // next successful call.
      if (auto done = run_count_statement(connection, sql, folder_id, context); !done) return done;
    }
    return {};
  });
  // On failure the error goes straight to the caller and no duration is logged.
  if (!counted) return counted;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  log_info(
      "client_lib::folders",
      "Images count updated in " +
          format_elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  return {};
}

// Counts what is left to do, one query after another. The first failure ends the call, and the
// numbers found so far are not returned.
Result<PendingWorkCounts> get_pending_work_counts(const Connection& connection,
                                                  std::int64_t folder_id, bool detect_faces,
                                                  std::string_view method_name,
                                                  const ContextMap& context) {
  PendingWorkCounts counts;
  // Ties a query to the field it fills. The target is a reference into counts, so a value stored
  // through a slot lands directly in the result.
  struct Slot {
    const CountQuery& query;
    std::int64_t& target;
    bool run;
  };
  // A new kind of pending work needs a row here, a field in PendingWorkCounts and a place in its
  // any().
  const Slot slots[] = {
      {kUpdatedGroups, counts.updated_groups, true},
      {kMissingImageEmbeddings, counts.missing_image_embeddings, true},
      {kMissingVideoEmbeddings, counts.missing_video_embeddings, true},
      {kMissingImageFaces, counts.missing_image_faces, detect_faces},
      {kMissingVideoFaces, counts.missing_video_faces, detect_faces},
  };
  for (const Slot& slot : slots) {
    // A skipped count keeps its initial 0. With detect_faces off, 12 images without face
    // processing still give missing_image_faces 0, so any() does not report work that nobody asked
    // for.
    if (!slot.run) continue;
    auto value = run_count_query(connection, slot.query, folder_id, method_name, context);
    if (!value) return std::unexpected(value.error());
    slot.target = *value;
  }
  return counts;
}

// Assigning by key replaces an earlier value, so a context can be filled again with newer counts.
// Zeros are written too; for the two face keys, 0 can also mean that face detection was off.
void add_missing_counts(ContextMap& context, const PendingWorkCounts& counts) {
  context["missing_image_embeddings_count"] = std::to_string(counts.missing_image_embeddings);
  context["missing_video_embeddings_count"] = std::to_string(counts.missing_video_embeddings);
  context["missing_image_faces_count"] = std::to_string(counts.missing_image_faces);
  context["missing_video_faces_count"] = std::to_string(counts.missing_video_faces);
}

}  // namespace quillory
