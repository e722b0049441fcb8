// process_deleted_video_file: a video file that has vanished (or that the
// deletion command is about to remove).
#include "core/db.h"
#include "core/log.h"
#include "media/folder_counts.h"
#include "videos/indexing.h"
#include "videos/lookups.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "process_deleted_video_file";
constexpr std::string_view kSetUp = "Could not set up database operation";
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
  auto row = run_once(*statement, {video_id});
  if (!row) return std::unexpected(row.error());
  return *row ? statement->column_int64(0) : 0;
}

Status delete_rows(const Connection& connection, const Video& video, std::string_view path,
                   std::int64_t folder_id, const ContextMap& context) {
  auto weight = indexed_weight(connection, video.id);
  if (!weight) return std::unexpected(database_operation_error(weight.error().text()));
  const std::string id = std::to_string(video.id);
  for (const Removal& removal : kRemovals) {
    const std::string failed = std::string(removal.run_message) + id;
    const StatementTexts texts{{removal.prepare_message, kSetUp, kActionRetryOrRestart},
                               {failed, removal.run_display, kPartialAction}};
    if (auto done = execute(connection, removal.sql, {video.id}, kMethod, context, texts); !done)
      return done;
  }
  const std::string remove_failed = "Failed to delete video record for path: " + std::string(path);
  const StatementTexts remove{
      {"Failed to prepare video deletion statement", kSetUp, kActionRetryOrRestart},
      {remove_failed, "Could not remove video from database",
       "The video may remain in the database, try reindexing the folder"}};
  if (auto done = execute(connection, "DELETE FROM videos WHERE path = ? AND folder_id = ?",
                          {path, folder_id}, kMethod, context, remove);
      !done)
    return done;
  return update_folder_counts(
      connection,
      "UPDATE folders SET videos_count = videos_count - 1, indexed_count = indexed_count - ? "
      "WHERE id = ?",
      {*weight, folder_id}, folder_id, kMethod, context,
      "The video was deleted but folder statistics may be incorrect");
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

  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin deletion operation", "Could not complete deletion operation",
      "The video may not have been fully removed, please try again");
  return write_in_transaction(kTexts, context, [&](const Connection& connection) {
    return delete_rows(connection, *video, path, folder_id, context);
  });
}

}  // namespace quillory
