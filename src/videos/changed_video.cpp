// process_changed_video_file: an indexed video whose content changed.
#include "core/db.h"
#include "media/catalogue.h"
#include "media/stale_faces.h"
#include "videos/detail/file_facts.h"
#include "videos/detail/handler_steps.h"
#include "videos/detail/video_tables.h"
#include "videos/indexing.h"

namespace quillory {
namespace {

// Passed to the error and database helpers below, so a failure in a helper such as
// modification_seconds is reported under the handler's name.
constexpr std::string_view kMethod = "process_changed_video_file";
constexpr std::string_view kSearchLimitedAction =
    "The video was updated but search functionality may be limited";

// Gives the file's modification time in whole seconds since 1970, or the Error that ends the
// handler before anything is written. An unreadable file, a time the file system does not report
// and a negative time each get their own text.
Result<std::int64_t> modification_seconds(const std::string& path, const ContextMap& context) {
  auto dates = read_file_dates(path);
  if (!dates)
    return std::unexpected(to_app_error(dates.error(), kMethod, context,
                                        "Failed to get metadata for file: " + path,
                                        "Could not read file information",
                                        "Please check file permissions and try again"));
  if (!dates->modified)
    return std::unexpected(
        to_app_error("modification time not reported", kMethod, context,
                     "Failed to get modification time",
                     "Could not determine when the file was last modified",
                     "This might affect file organization, but processing will continue"));
  // Zero, the first second of 1970, is accepted; -1 is refused.
  if (*dates->modified < 0)
    return std::unexpected(to_app_error("time is before 1970", kMethod, context,
                                        "Failed to calculate modification timestamp",
                                        "Invalid file modification date",
                                        "Your system clock may need to be adjusted"));
  return *dates->modified;
}

// Swaps the stored vectors by deleting all of the video's rows and inserting the new ones, without
// comparing old and new. It opens no transaction of its own, so it must run inside the caller's:
// between its statements the video has no vectors or only some of them. The first failing
// statement ends it.
Status replace_vectors(const Connection& connection, const Video& video,
                       const std::vector<std::vector<float>>& vectors, const ContextMap& context) {
  const std::string id = std::to_string(video.id);
  const std::string delete_failed = "Failed to delete embeddings for video: " + id;
  const StatementTexts remove{{"Failed to prepare embeddings deletion statement",
                               "Could not set up database operation for video analysis",
                               kSearchLimitedAction},
                              {delete_failed, "Could not delete video analysis data",
                               kSearchLimitedAction}};
  // Both tables are cleared together. A row left in indexed_videos would still mark the video as
  // indexed when the new list turns out to be empty.
  for (const std::string_view sql : {"DELETE FROM video_embeddings WHERE video_id = ?",
                                     "DELETE FROM indexed_videos WHERE video_id = ?"}) {
    if (auto deleted = execute(connection, sql, {video.id}, kMethod, context, remove); !deleted)
      return deleted;
  }
  const std::string insert_failed = "Failed to update embeddings for video: " + id;
  const StatementTexts insert{{"Failed to prepare embeddings update statement",
                               "Could not set up database operation for video analysis",
                               kSearchLimitedAction},
                              {insert_failed, "Could not update video analysis data",
                               kSearchLimitedAction}};
  // One row per vector, all under the same video_id: three vectors give three rows.
  for (const auto& vector : vectors) {
    if (auto inserted =
            execute(connection, "INSERT INTO video_embeddings (video_id, vector) VALUES (?, ?)",
                    {video.id, vector_to_blob(vector)}, kMethod, context, insert);
        !inserted)
      return inserted;
  }
  // An empty list leaves the video with neither vectors nor an indexed_videos row, so it does not
  // count as indexed.
  if (vectors.empty()) return {};
  return execute(connection, "INSERT OR IGNORE INTO indexed_videos (video_id) VALUES (?)",
                 {video.id}, kMethod, context, insert);
}

}  // namespace

// Gathers everything first (modification time, duration, hash, stale faces, new vectors), then
// writes it in one transaction, then makes the thumbnail. A failure while gathering returns before
// the transaction opens, so the catalogue keeps its old row, faces and vectors. The video argument
// holds the row as it was before the change; its hash is the one the new hash is compared with.
Status process_changed_video_file(std::int64_t folder_id, std::string_view hash,
                                  const Video& video, const ChangedVideoVectorSource& vectors) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)},
                           {"video_id", std::to_string(video.id)},
                           {"file_path", video.path}};
  auto modified = modification_seconds(video.path, context);
  if (!modified) return std::unexpected(modified.error());
  // Unlike the modification time and the hash, an unreadable duration does not stop the update: 0
  // is stored instead.
  const std::int64_t duration = video_steps::duration_or_zero(video.path);
  // A caller that already knows the hash passes it, and an empty one has it computed here. The
  // stamp returned beside it fills the size, time, device and inode columns of the same UPDATE.
  auto file_hash = video_steps::hash_or_compute(hash, video.path);
  if (!file_hash) return std::unexpected(file_hash.error());

  // New content: the faces of the old picture go with it.
  const bool new_content = file_hash->hash != video.hash;
  // The lookup runs even when the hash is unchanged, with new_content false, so the transaction
  // below has a result to hand to drop_stale_faces in both cases.
  auto stale = find_stale_faces(new_content, video_tables(), folder_id, kMethod, context);
  if (!stale) return std::unexpected(stale.error());

  // Only these four fields are filled, so a vector source can rely on nothing else in the request.
  // The hash is the new one, while video.hash is still the old.
  Video request;
  request.id = video.id;
  request.path = video.path;
  request.folder_id = folder_id;
  request.hash = file_hash->hash;
  // Asked before the write transaction opens: a write lock held across
  // decoding and a network round trip would make every other writer fail.
  auto new_vectors = vectors(request);
  if (!new_vectors) return std::unexpected(new_vectors.error());

  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin update operation", "Could not complete update operation",
      "The video may not have been properly updated, please try again");
  // The row, the faces and the vectors change in one transaction, so a reader does not find the
  // new hash beside the old faces. The lambda's first failed step becomes the result.
  auto written = write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    const std::string update_failed = "Failed to update video record for: " + video.path;
    const StatementTexts update{{"Failed to prepare video update statement",
                                 "Could not set up database operation", kActionRetryOrRestart},
                                {update_failed, "Could not update video information in database",
                                 kActionRetryOrRestart}};
    // Values bind by position: nine columns take a placeholder and the id comes tenth, for the
    // WHERE clause. updated_at has no placeholder, so a column added here needs its value at the
    // same place in the list.
    if (auto updated = execute(
            connection,
            "UPDATE videos SET path = ?, hash = ?, video_modified_at = ?, "
            "duration = ?, updated_at = CURRENT_TIMESTAMP, file_size = ?, "
            "file_modified_ns = ?, file_device = ?, file_inode = ?, link_target = ? WHERE id = ?",
            {video.path, file_hash->hash, *modified, duration, stored_size_value(file_hash->stamp),
             stored_modified_value(file_hash->stamp), stored_device_value(file_hash->stamp),
             stored_inode_value(file_hash->stamp), link_target_value(file_hash->link_target),
             video.id},
            kMethod, context, update);
        !updated)
      return updated;
    // A row removed meanwhile takes nothing: the change did not happen.
    if (auto changed = require_changed_row(connection, kMethod, context, update_failed,
                                           "Could not update video information in database");
        !changed)
      return changed;
    // Comes after the row check, so a video whose row has vanished ends the work before its faces
    // are touched.
    if (auto dropped =
            drop_stale_faces(connection, video_tables(), *stale, video.id, kMethod, context);
        !dropped) {
      return dropped;
    }
    // The source has three answers: a failure, handled above; no list, which keeps the stored
    // vectors; and a list, which replaces them even when it is empty.
    if (!*new_vectors) return {};
    return replace_vectors(connection, video, **new_vectors, context);
  });
  // Thumbnails are touched only once the write has succeeded, so a failed update leaves the old
  // picture in place.
  if (!written) return written;
  // New content, new thumbnail; failures are logged and the change stands.
  (void)(new_content ? remake_video_thumbnail(video) : make_video_thumbnail(video));
  return {};
}

}  // namespace quillory
