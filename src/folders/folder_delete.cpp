// delete_folder: everything the database holds about a folder, in one
// transaction, so a failure leaves the folder whole instead of half deleted;
// then the passes' saved states of the folder in the data directory, which
// nothing would ever read again.
#include <string>

#include "core/log.h"
#include "embeddings/pass_state_file.h"
#include "folders/commands.h"
#include "folders/detail/count_query.h"
#include "folders/folder_tasks.h"
#include "folders/library_roots.h"
#include "media/face_boxes.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "delete_folder";
constexpr std::string_view kIncomplete = "The folder deletion was incomplete, please try again";

struct Step {
  std::string_view sql;
  std::string_view log_text;  // the technical message is this without ": "
  std::string_view display;
  std::string_view action = kIncomplete;
  // When set, `sql` selects the folder's images or videos, and their face
  // boxes go (found through the boxes' owners, see media/face_boxes.h).
  const FaceBoxTables* face_boxes = nullptr;
};

// Referencing rows go before the rows they reference, so the enforced foreign
// keys never refuse a deletion. Link rows are matched from both ends (the
// folder's groups, collections and people, and the folder's images and
// videos), so a link to this folder's media from elsewhere cannot block it.
constexpr Step kSteps[] = {
    {"DELETE FROM group_images WHERE group_id IN (SELECT id FROM groups WHERE folder_id = ?1) "
     "OR image_id IN (SELECT id FROM images WHERE folder_id = ?1)",
     "Failed to delete group images: ", "Could not remove image group associations"},
    {"DELETE FROM group_keywords WHERE group_id IN (SELECT id FROM groups WHERE folder_id = ?1)",
     "Failed to delete groups: ", "Could not remove image groups in this folder"},
    {"DELETE FROM groups WHERE folder_id = ?1",
     "Failed to delete groups: ", "Could not remove image groups in this folder"},
    {"DELETE FROM collection_images WHERE collection_id IN (SELECT id FROM collections WHERE "
     "folder_id = ?1) OR image_id IN (SELECT id FROM images WHERE folder_id = ?1)",
     "Failed to delete collection images: ", "Could not remove image collection associations"},
    {"DELETE FROM collection_videos WHERE collection_id IN (SELECT id FROM collections WHERE "
     "folder_id = ?1) OR video_id IN (SELECT id FROM videos WHERE folder_id = ?1)",
     "Failed to delete collection videos: ", "Could not remove video collection associations"},
    {"DELETE FROM collections WHERE folder_id = ?1",
     "Failed to delete collections: ", "Could not remove image collections in this folder"},
    {"DELETE FROM duplicate_items WHERE folder_id = ?1 OR image_id IN (SELECT id FROM images "
     "WHERE folder_id = ?1)",
     "Failed to delete duplicate items: ", "Could not remove duplicate image records"},
    {"DELETE FROM image_embeddings WHERE id IN (SELECT id FROM images WHERE folder_id = ?1)",
     "Failed to delete image embeddings: ", "Could not remove image analysis data"},
    {"DELETE FROM reimagines WHERE image_id IN (SELECT id FROM images WHERE folder_id = ?1)",
     "Failed to delete reimagines: ", "Could not remove reimagines from database"},
    {"DELETE FROM favorite_images WHERE image_id IN (SELECT id FROM images WHERE folder_id = ?1)",
     "Failed to delete favorite images: ", "Could not remove image favorite associations"},
    {"DELETE FROM face_images WHERE image_id IN (SELECT id FROM images WHERE folder_id = ?1) "
     "OR face_id IN (SELECT id FROM faces WHERE folder_id = ?1)",
     "Failed to delete face images: ", "Could not remove image face associations"},
    {"SELECT id FROM images WHERE folder_id = ?1", "Failed to delete face embeddings: ",
     "Could not remove image face associations", kIncomplete, &kImageFaceBoxes},
    {"DELETE FROM images WHERE folder_id = ?1",
     "Failed to delete images: ", "Could not remove images from database"},
    {"DELETE FROM video_embeddings WHERE video_id IN (SELECT id FROM videos WHERE folder_id = ?1)",
     "Failed to delete video embeddings: ", "Could not remove video analysis data"},
    {"DELETE FROM indexed_videos WHERE video_id IN (SELECT id FROM videos WHERE folder_id = ?1)",
     "Failed to delete video embeddings: ", "Could not remove video analysis data"},
    {"DELETE FROM favorite_videos WHERE video_id IN (SELECT id FROM videos WHERE folder_id = ?1)",
     "Failed to delete favorite videos: ", "Could not remove video favorite associations"},
    {"SELECT id FROM videos WHERE folder_id = ?1", "Failed to delete face video embeddings: ",
     "Could not remove video face embeddings", kIncomplete, &kVideoFaceBoxes},
    {"DELETE FROM face_videos WHERE video_id IN (SELECT id FROM videos WHERE folder_id = ?1) "
     "OR face_id IN (SELECT id FROM faces WHERE folder_id = ?1)",
     "Failed to delete face videos: ", "Could not remove video face associations"},
    {"DELETE FROM videos WHERE folder_id = ?1",
     "Failed to delete videos: ", "Could not remove videos from database"},
    {"DELETE FROM faces WHERE folder_id = ?1",
     "Failed to delete faces: ", "Could not remove faces from database"},
    {"DELETE FROM folders WHERE id = ?1",
     "Failed to delete folder: ", "Could not remove the folder from database",
     "The folder might be partially deleted, please try again"},
};

Status fail_step(const Step& step, const std::string& failure, const ContextMap& context) {
  log_error("client_lib::folders", std::string(step.log_text) + failure);
  std::string_view dev = step.log_text;
  dev.remove_suffix(2);
  return std::unexpected(to_app_error(failure, kMethod, context, dev, step.display, step.action));
}

Status delete_rows(const Connection& connection, std::int64_t folder_id,
                   const ContextMap& context) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail_step(kSteps[0], transaction.error().text(), context);
  for (const Step& step : kSteps) {
    if (step.face_boxes) {
      auto boxes = face_boxes_of_owners(connection, *step.face_boxes, step.sql, folder_id);
      auto removed = boxes ? remove_face_boxes(connection, *step.face_boxes, *boxes)
                           : DbResult<void>(std::unexpected(boxes.error()));
      if (!removed) return fail_step(step, removed.error().text(), context);
      continue;
    }
    auto statement = Statement::prepare(connection, step.sql);
    if (!statement) return fail_step(step, statement.error().text(), context);
    if (auto ran = run_once(*statement, {folder_id}); !ran) {
      return fail_step(step, ran.error().text(), context);
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail_step(kSteps[std::size(kSteps) - 1], committed.error().text(), context);
  }
  return {};
}

}  // namespace

Status delete_folder(std::int64_t folder_id) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto deleted = with_connection(
      [&](const Connection& connection) { return delete_rows(connection, folder_id, context); });
  note_library_roots_changed();
  // Only once the rows are gone: a failed deletion leaves the folder followed
  // as before. Rows a running task tries to add afterwards are refused by the
  // foreign key to the folder.
  if (deleted) {
    stop_folder_tasks(folder_id);
    remove_folder_pass_states(folder_id);
  }
  return deleted;
}

}  // namespace quillory
