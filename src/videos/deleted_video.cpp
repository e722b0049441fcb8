// process_deleted_video_file: a video file that has vanished (or that the
// deletion command is about to remove).
#include "core/db.h"
#include "core/log.h"
#include "videos/indexing.h"
#include "videos/lookups.h"
#include "videos/sql_step.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "process_deleted_video_file";
constexpr std::string_view kSetUp = "Could not set up database operation";
constexpr std::string_view kRetryAction = "Please try again or restart the application";
constexpr std::string_view kPartialAction = "The video may remain partially in the database";

struct Removal {
  std::string_view sql;
  std::string_view prepare_message;
  std::string_view run_message;  // the video id follows
  std::string_view run_display;
};

// Every row that refers to the video, removed before the video's own row.
constexpr Removal kRemovals[] = {
    {"DELETE FROM video_embeddings WHERE video_id = ?",
     "Failed to prepare embeddings deletion statement",
     "Failed to delete embeddings for video id: ", "Could not remove video analysis data"},
    {"DELETE FROM collection_videos WHERE video_id = ?",
     "Failed to prepare collections associations deletion statement",
     "Failed to delete collections associations for video id: ",
     "Could not remove video from collections"},
    {"DELETE FROM favorite_videos WHERE video_id = ?",
     "Failed to prepare favorites associations deletion statement",
     "Failed to delete favorites associations for video id: ",
     "Could not remove video from favorites"},
    {"DELETE FROM face_videos WHERE video_id = ?",
     "Failed to prepare people associations deletion statement",
     "Failed to delete people associations for video id: ",
     "Could not remove video from people"},
    {"DELETE FROM face_video_embeddings WHERE video_id = ?",
     "Failed to prepare face embeddings deletion statement",
     "Failed to delete face embeddings for video id: ", "Could not remove video face data"},
};

// Whether the video has a vector, read inside the deleting transaction: the
// folder's indexed count only counts videos that have one.
DbResult<std::int64_t> indexed_weight(const Connection& connection, std::int64_t video_id) {
  auto statement = Statement::prepare(
      connection, "SELECT EXISTS (SELECT 1 FROM video_embeddings WHERE video_id = ?)");
  if (!statement) return std::unexpected(statement.error());
  if (auto b = statement->bind_int64(1, video_id); !b) return std::unexpected(b.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  return *row ? statement->column_int64(0) : 0;
}

Status delete_rows(const Connection& connection, const Video& video, std::string_view path,
                   std::int64_t folder_id, const ContextMap& context) {
  auto weight = indexed_weight(connection, video.id);
  if (!weight) return std::unexpected(database_operation_error(weight.error().text()));
  const std::string id = std::to_string(video.id);
  const video_sql::Value by_id[] = {video.id};
  for (const Removal& removal : kRemovals) {
    if (auto done = video_sql::execute(connection, removal.sql, by_id, kMethod, context,
                                       {removal.prepare_message, kSetUp, kRetryAction,
                                        std::string(removal.run_message) + id,
                                        removal.run_display, kPartialAction});
        !done)
      return done;
  }
  const video_sql::Value row[] = {std::string(path), folder_id};
  if (auto done = video_sql::execute(
          connection, "DELETE FROM videos WHERE path = ? AND folder_id = ?", row, kMethod, context,
          {"Failed to prepare video deletion statement", kSetUp, kRetryAction,
           "Failed to delete video record for path: " + std::string(path),
           "Could not remove video from database",
           "The video may remain in the database, try reindexing the folder"});
      !done)
    return done;
  const video_sql::Value counts[] = {*weight, folder_id};
  return video_sql::execute(
      connection,
      "UPDATE folders SET videos_count = videos_count - 1, indexed_count = indexed_count - ? "
      "WHERE id = ?",
      counts, kMethod, context,
      {"Failed to prepare folder update statement", "Could not update folder information",
       "The video was deleted but folder statistics may be incorrect",
       "Failed to update indexed count for folder: " + std::to_string(folder_id),
       "Could not update folder statistics",
       "The video was deleted but folder statistics may be incorrect"});
}

}  // namespace

Status process_deleted_video_file(std::string_view path, std::int64_t folder_id) {
  ContextMap context{{"file_path", std::string(path)}, {"folder_id", std::to_string(folder_id)}};
  auto video = get_video_by_path(path);
  if (!video) {
    log_warn("client_lib::videos", "File not found in database, skipping: " + std::string(path));
    return {};
  }
  context["video_id"] = std::to_string(video->id);

  const video_sql::TransactionTexts tx_texts{
      "Could not begin deletion operation", "Could not complete deletion operation",
      "The video may not have been fully removed, please try again"};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto transaction = video_sql::begin(*connection, kMethod, context, tx_texts);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto deleted = delete_rows(*connection, *video, path, folder_id, context); !deleted)
    return deleted;
  if (auto c = video_sql::commit(*transaction, kMethod, context, tx_texts); !c) return c;
  return close_database(std::move(*connection));
}

}  // namespace quillory
