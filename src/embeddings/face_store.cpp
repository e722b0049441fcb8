/*
 * Writes the faces found in images or in one video to the database and marks each item as
 * processed, all inside one transaction per call. A constant FaceTable supplies the SQL, table
 * names and error texts, so both public functions share the same preparing and storing code. For
 * each item the order is fixed: check that the row still holds the content the faces came from,
 * insert the boxes, put held labels back on them, then set the mark. An item whose content has
 * changed is passed over without an error and without a mark.
 */
#include <algorithm>
#include <functional>
#include <string>

#include "core/db.h"
#include "embeddings/detail/current_content.h"
#include "embeddings/detail/faces.h"
#include "media/face_boxes.h"

namespace quillory {
namespace {

// The face_id of -1 is fixed in the SQL, so a face id carried by the FaceInfo record is not
// written.
constexpr std::string_view kInsertImageFace =
    "INSERT INTO face_image_embeddings (face_id, image_id, x_start, y_start, x_end, y_end, vector) "
    "VALUES (-1, ?, ?, ?, ?, ?, ?)";
// The fill phases select rows with face_processed = 0, so this is what takes an item out of the
// next selection.
constexpr std::string_view kMarkImage = "UPDATE images SET face_processed = 1 WHERE id = ?";
// The fixed frame_idx of -1 has to agree with the frame given to settle_held_labels in
// store_item_faces, because same_place refuses boxes of different frames.
constexpr std::string_view kInsertVideoFace =
    "INSERT INTO face_video_embeddings (face_id, video_id, x_start, y_start, x_end, y_end, vector, "
    "frame_idx) VALUES (-1, ?, ?, ?, ?, ?, ?, -1)";
constexpr std::string_view kMarkVideo = "UPDATE videos SET face_processed = 1 WHERE id = ?";

constexpr std::string_view kInsertAction = "The database may be full or locked - try again later";

// The texts that differ between the image and the video store.
struct FaceTable {
  FaceBoxTables boxes;
  std::string_view rows;  // the owners' own table
  // Bind order is part of the contract: the insert takes the owner id, the four box edges and the
  // vector; the mark takes only the owner id.
  std::string_view insert_sql, mark_sql;
  TransactionTexts transaction;
  std::string_view prepare_insert_display;
  // Also used when the content check cannot be prepared, as that check has no texts of its own.
  std::string_view prepare_mark_dev, prepare_mark_display;
  std::string_view insert_dev_prefix;
  // Also reported when the content check itself fails to run.
  std::string_view mark_dev, mark_display, mark_action;
};

// The values are matched to the fields by position. Nearly all are strings, so two of them in the
// wrong order would still compile; keep this list and kVideoFaces in step with the struct when a
// field is added or moved.
constexpr FaceTable kImageFaces{
    kImageFaceBoxes,
    "images",
    kInsertImageFace,
    kMarkImage,
    transaction_texts("add_face_image_embeddings_to_db",
                      "Could not begin saving image analysis data",
                      "Could not finalize saving image analysis data",
                      "Some image analysis may not have been saved properly"),
    "Could not set up database operation to save image analysis",
    "Failed to prepare database statement for updating image face processed status",
    "Could not set up database operation to update image face processed status",
    "Failed to insert face embedding for image ID ",
    "Failed to execute database statement for updating image face processed status",
    "Could not update image face processed status in the database",
    "Verify the image still exists and try again"};

constexpr FaceTable kVideoFaces{
    kVideoFaceBoxes,
    "videos",
    kInsertVideoFace,
    kMarkVideo,
    transaction_texts("add_face_video_embeddings_to_db",
                      "Could not begin saving video analysis data",
                      "Could not finalize saving video analysis data",
                      "Some video analysis may not have been saved properly"),
    "Could not set up database operation to save video analysis",
    "Failed to prepare database statement for updating video face processed status",
    "Could not set up database operation to update video face processed status",
    "Failed to insert face embedding for video ID ",
    "Failed to execute database statement for updating video face processed status",
    "Could not update video face processed status in the database",
    "Verify the video still exists and try again"};

// Prepared once per transaction and reused for every item in it. The statements belong to the
// connection they were prepared on and must not outlive it.
struct FaceStatements {
  Statement insert;
  Statement mark;
  embeddings_detail::CurrentContent current;
};

// Prepares everything before the first item is written, so an SQL or schema error shows up before
// any row of this call is inserted.
Result<FaceStatements> prepare_face_statements(const FaceTable& table, const Connection& connection,
                                               const ContextMap& context) {
  const std::string_view method = table.transaction.method;
  auto insert = prepare(connection, table.insert_sql, method, context, {"Failed to prepare database statement for inserting embeddings", table.prepare_insert_display, kActionRetryOrRestart});
  if (!insert) return std::unexpected(insert.error());
  auto mark = prepare(connection, table.mark_sql, method, context, {table.prepare_mark_dev, table.prepare_mark_display, kActionRetryOrRestart});
  if (!mark) return std::unexpected(mark.error());
  auto current = embeddings_detail::CurrentContent::prepare(connection, table.rows);
  if (!current) {
    return std::unexpected(to_app_error(current.error(), method, context, table.prepare_mark_dev,
                                        table.prepare_mark_display, kActionRetryOrRestart));
  }
  return FaceStatements{std::move(*insert), std::move(*mark), std::move(*current)};
}

// The item's faces, the labels held for it, then its mark; the owner id is
// the item's, never the record's image_id field. Nothing, when the item's
// row no longer holds the content `hash` the faces were found in.
Status store_item_faces(const FaceTable& table, const Connection& connection,
                        FaceStatements& statements, std::int64_t owner_id, std::string_view hash,
                        const std::vector<FaceInfo>& faces, const ContextMap& context,
                        const std::function<void()>& before_each_face) {
  const std::string_view method = table.transaction.method;
  // The faces were computed while no selection connection was open, so the file may have been
  // scanned again in the meantime. Boxes of the earlier content must not be attached to the new
  // one.
  auto current = statements.current.holds(owner_id, hash, method);
  if (!current) {
    return std::unexpected(to_app_error(current.error(), method, context, table.mark_dev,
                                        table.mark_display, table.mark_action));
  }
  // Success without a mark: this call leaves face_processed as it finds it, so a row still at 0 is
  // selected again and its present content examined.
  if (!*current) return {};
  std::vector<StoredFaceBox> stored;
  stored.reserve(faces.size());
  for (const FaceInfo& face : faces) {
    // The callback writes into the very map that context refers to, so an error built further down
    // carries the ids it has just set.
    before_each_face();
    // Kept in a local because the span bound below only points at these bytes; they have to live
    // until run_once has returned.
    const auto blob = vector_to_blob(face.embedding);
    auto ran = run_once(statements.insert,
                        {owner_id, double{face.x_start}, double{face.y_start}, double{face.x_end},
                         double{face.y_end}, std::span<const std::byte>(blob)});
    // Has to be read before anything else inserts on this connection. After a failed insert the
    // number is that of an earlier row, so it is used only where ran has been checked.
    const std::int64_t box = connection.last_insert_rowid();
    DbResult<void> recorded;
    if (ran) recorded = record_face_box(connection, table.boxes, box, owner_id);
    // Both failures share one report; ran decides which error is the cause, since recorded still
    // holds its default success when the insert failed.
    if (!ran || !recorded) {
      return std::unexpected(
          to_app_error(ran ? recorded.error() : ran.error(), method, context,
                       std::string(table.insert_dev_prefix) + std::to_string(owner_id),
                       "Could not save analysis data for a face embedding", kInsertAction));
    }
    // The store writes no frame index: every box is of frame -1.
    stored.push_back(
        {box, {-1, face.x_start, face.y_start, face.x_end, face.y_end}, face.embedding});
  }
  // Runs only after all boxes are in, because each held label looks for the nearest among all of
  // them. It is also called with no boxes at all: then no label finds a place, and the held ones
  // are dropped.
  if (auto settled = settle_held_labels(connection, table.boxes, owner_id, stored); !settled) {
    return std::unexpected(
        to_app_error(settled.error(), method, context,
                     "Failed to put held people labels back for ID " + std::to_string(owner_id),
                     "Could not save analysis data for a face embedding", kInsertAction));
  }
  // Comes last and also runs for an item without faces; otherwise a picture with nobody in it
  // would be sent to the service again in each run.
  if (auto marked = run_once(statements.mark, {owner_id}); !marked) {
    return std::unexpected(to_app_error(marked.error(), method, context, table.mark_dev,
                                        table.mark_display, table.mark_action));
  }
  return {};
}

}  // namespace

Status add_face_image_embeddings_to_db(const std::vector<Image>& images,
                                       const std::vector<std::vector<FaceInfo>>& faces) {
  // All images of the call share one transaction and one set of statements. The context is
  // captured by reference, so the ids set while storing also show in errors reported later in the
  // call.
  ContextMap context;
  context["image_count"] = std::to_string(images.size());
  if (!images.empty()) context["first_image_id"] = std::to_string(images.front().id);
  if (images.size() >= 2) context["last_image_id"] = std::to_string(images.back().id);

  return write_in_transaction(
      kImageFaces.transaction, context, [&](const Connection& connection) -> Status {
        auto statements = prepare_face_statements(kImageFaces, connection, context);
        if (!statements) return std::unexpected(statements.error());
        // Pairs by position and stops at the shorter list: 10 images with 9 face lists store 9,
        // and the tenth image stays unmarked.
        const std::size_t pairs = std::min(images.size(), faces.size());
        for (std::size_t i = 0; i < pairs; ++i) {
          const std::int64_t id = images[i].id;
          // The hash is the one read when the image was selected, that is, the content the faces
          // were looked for in.
          auto stored = store_item_faces(kImageFaces, connection, *statements, id, images[i].hash,
                                         faces[i], context, [&] {
                                           context["current_image_id"] = std::to_string(id);
                                           context["current_index"] = std::to_string(i);
                                         });
          // The first failure ends the loop and is handed to write_in_transaction as the result of
          // the body; later images are not tried.
          if (!stored) return stored;
        }
        return {};
      });
}

Status add_face_video_embeddings_to_db(const Video& video, const std::vector<FaceInfo>& faces) {
  ContextMap context;
  context["video_id"] = std::to_string(video.id);
  return write_in_transaction(
      kVideoFaces.transaction, context, [&](const Connection& connection) -> Status {
        auto statements = prepare_face_statements(kVideoFaces, connection, context);
        if (!statements) return std::unexpected(statements.error());
        // The callback sets a value the context already has. It is passed because store_item_faces
        // calls it for each face, and calling an empty std::function throws.
        return store_item_faces(kVideoFaces, connection, *statements, video.id, video.hash, faces,
                                context, [&] { context["video_id"] = std::to_string(video.id); });
      });
}

}  // namespace quillory
