/*
 * Decides whether the faces stored for a row still fit its file, and clears them when they do not.
 * The work comes in two halves: find_stale_faces reads the folder's setting on a connection of its
 * own and returns it as a StaleFaces value, which the caller then passes to drop_stale_faces
 * inside its write. When look_again is unset, the second half changes nothing. Errors from both
 * halves carry texts chosen by the step that failed and the kind of media.
 */
#include "media/stale_faces.h"

#include <optional>
#include <string>

#include "media/held_labels.h"

namespace quillory {
namespace {

// Only table and column names from MediaTables and fixed text are joined here; the row id is bound
// to the ? instead.
std::string sql(std::string_view a, std::string_view b, std::string_view c = "",
                std::string_view d = "", std::string_view e = "") {
  std::string text;
  for (const std::string_view piece : {a, b, c, d, e}) text += piece;
  return text;
}

// The technical texts of one step: it cannot be prepared, it fails to run.
struct Step {
  std::string_view prepare_failed, run_failed;
};
constexpr Step kReadFolder{"Failed to prepare folder face detection query",
                           "Failed to read folder face detection"};
constexpr Step kHoldLabels{"Failed to prepare people labels holding statement",
                           "Failed to hold people labels"};
constexpr Step kRemoveBoxes{"Failed to prepare face boxes deletion statement",
                            "Failed to delete face boxes"};
constexpr Step kRemoveLabels{"Failed to prepare people labels deletion statement",
                             "Failed to delete people labels"};
constexpr Step kClearState{"Failed to prepare face state update statement",
                           "Failed to clear face state"};

// Any noun but "video" gets the image wording.
StatementTexts texts_for(const MediaTables& tables, const Step& step) {
  const std::string_view display = tables.noun == "video"
                                       ? "Could not update video information in database"
                                       : "Could not update image information in database";
  return {{step.prepare_failed, display, kActionRetryOrRestart},
          {step.run_failed, display, kActionRetryOrRestart}};
}

// The integer of the first row; nullopt when there is none.
Result<std::optional<std::int64_t>> first_integer(const Connection& connection,
                                                  const std::string& query, std::int64_t value,
                                                  std::string_view method,
                                                  const ContextMap& context,
                                                  const StatementTexts& texts) {
  auto statement = prepare(connection, query, method, context, texts.prepare);
  if (!statement) return std::unexpected(statement.error());
  auto row = run_once(*statement, {value});
  if (!row) return std::unexpected(to_app_error(row.error(), method, context, texts.run));
  // A NULL column is reported like a missing row, so the caller has one case to handle.
  if (!*row || statement->column_is_null(0)) return std::nullopt;
  return statement->column_int64(0);
}

}  // namespace

Result<StaleFaces> find_stale_faces(bool new_content, const MediaTables& tables,
                                    std::int64_t folder_id, std::string_view method,
                                    const ContextMap& context) {
  // Returns before a connection is borrowed, with look_again still false.
  if (!new_content) return StaleFaces{};
  return with_connection([&](const Connection& connection) -> Result<StaleFaces> {
    auto detects = first_integer(connection, "SELECT detect_faces FROM folders WHERE id = ?",
                                 folder_id, method, context, texts_for(tables, kReadFolder));
    if (!detects) return std::unexpected(detects.error());
    // A folder that is missing, or whose setting is NULL, counts as one that does not detect
    // faces, so its boxes stay.
    return StaleFaces{.look_again = detects->value_or(0) != 0};
  });
}

Status drop_stale_faces(const Connection& connection, const MediaTables& tables,
                        const StaleFaces& found, std::int64_t id, std::string_view method,
                        const ContextMap& context) {
  if (!found.look_again) return {};
  // Holding comes first because it works from the boxes and labels that the next two steps delete.
  // An error in any step returns at once, and the caller must then not commit the write.
  if (auto held = hold_face_labels(connection, tables.face_boxes, id); !held) {
    // The helper reports a single error, so only the step's run text is used; execute below takes
    // both texts.
    return std::unexpected(
        to_app_error(held.error(), method, context, texts_for(tables, kHoldLabels).run));
  }
  if (auto removed = remove_face_boxes_of(connection, tables.face_boxes, id); !removed) {
    return std::unexpected(
        to_app_error(removed.error(), method, context, texts_for(tables, kRemoveBoxes).run));
  }
  if (auto removed = execute(
          connection, sql("DELETE FROM ", tables.face_table, " WHERE ", tables.face_owner, " = ?"),
          {id}, method, context, texts_for(tables, kRemoveLabels));
      !removed) {
    return removed;
  }
  // The id is bound here as the row's own id, while the label deletion above matches it against
  // the owner column.
  return execute(connection, sql("UPDATE ", tables.table, " SET face_processed = 0 WHERE id = ?"),
                 {id}, method, context, texts_for(tables, kClearState));
}

}  // namespace quillory
