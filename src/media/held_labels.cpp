/*
 * Carries people labels across the removal of their face boxes by way of a holding table.
 * hold_face_labels copies an owner's labels together with the frame, corners and vector of their
 * boxes, which must therefore still exist; held_face_labels lists the copies, put_back_held_label
 * attaches one to a box, and drop_held_labels clears them. Holding and putting back only insert
 * rows, so deleting the originals or the copies is a separate step for the caller, as is any
 * transaction around the whole.
 */
#include "media/held_labels.h"

#include <string>

namespace quillory {
namespace {

// Joins the pieces of a statement. Table and column names have to be part of the text, since SQL
// parameters can stand for values only.
std::string text(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

// The boxes of `owner` that carry a label, found through the owner table so
// that the vector table is touched by box id only.
DbResult<std::vector<std::int64_t>> labelled_boxes(const Connection& connection,
                                                   const FaceBoxTables& tables,
                                                   std::int64_t owner) {
  // DISTINCT matters to hold_face_labels, which copies all of a box's labels in one run. A box
  // with two labels is listed once and gives two held rows; listed twice, it would give four. ?1
  // appears twice but is one bound value: the label and the owner row must name the same owner.
  auto statement = Statement::prepare(
      connection,
      text({"SELECT DISTINCT label.embedding_id FROM ", tables.labels, " AS label JOIN ",
            tables.owners, " AS box ON box.id = label.embedding_id ", "WHERE label.", tables.owner,
            " = ?1 AND box.", tables.owner, " = ?1 ORDER BY label.embedding_id"}));
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> boxes;
  for (auto row = run_once(*statement, {owner});; row = statement->step()) {
    if (!row) return std::unexpected(row.error());
    if (!*row) return boxes;
    boxes.push_back(statement->column_int64(0));
  }
}

}  // namespace

// Works box by box: reads the box's place and vector, then copies its labels with those values
// beside them. Earlier held rows of the owner are not cleared, so a second call without
// drop_held_labels adds to them.
DbResult<void> hold_face_labels(const Connection& connection, const FaceBoxTables& tables,
                                std::int64_t owner) {
  auto boxes = labelled_boxes(connection, tables, owner);
  if (!boxes) return std::unexpected(boxes.error());
  // No labelled boxes is a success, and the two statements below are not prepared for nothing.
  if (boxes->empty()) return {};
  // Column 0 is the frame, or the literal -1 where the tables have no frame column; 1 to 4 are the
  // corners and 5 is the vector.
  auto read = Statement::prepare(
      connection, text({"SELECT ", tables.frame, ", x_start, y_start, x_end, y_end, vector FROM ",
                        tables.boxes, " WHERE id = ?"}));
  if (!read) return std::unexpected(read.error());
  // Only labels that name a person are held: one naming none could not be
  // held under its person's key, and means nothing to put back.
  auto hold = Statement::prepare(
      connection,
      text({"INSERT INTO ", tables.held, " (", tables.owner,
            ", face_id, box_id, frame_idx, x_start, y_start, x_end, y_end, vector, "
            "added_manually, is_removed, created_at) SELECT ",
            tables.owner,
            ", face_id, embedding_id, ?3, ?4, ?5, ?6, ?7, ?8, added_manually, is_removed, "
            "created_at FROM ",
            tables.labels, " WHERE ", tables.owner,
            " = ?1 AND embedding_id = ?2 AND face_id IN (SELECT id FROM faces)"}));
  if (!hold) return std::unexpected(hold.error());
  for (const std::int64_t box : *boxes) {
    auto found = run_once(*read, {box});
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;  // an owner row without its box: nothing to hold it by
    // A NULL frame is held as -1 too, so held rows have one way of saying "no frame".
    const std::int64_t frame = read->column_is_null(0) ? -1 : read->column_int64(0);
    // A named copy, because the span bound below only points at these bytes and they must last
    // until the insert has run.
    const std::vector<std::byte> vector = read->column_blob(5);
    // Bound by position: ?1 owner, ?2 box, ?3 frame, ?4 to ?7 the corners, ?8 the vector. If none
    // of the box's labels names a known face, the SELECT is empty and nothing is inserted.
    if (auto held = run_once(*hold, {owner, box, frame, read->column_double(1),
                                     read->column_double(2), read->column_double(3),
                                     read->column_double(4), std::span<const std::byte>(vector)});
        !held) {
      return std::unexpected(held.error());
    }
  }
  return {};
}

// Ordered by box first, so labels that came from the same box stand next to each other; the row id
// settles the order within a box.
DbResult<std::vector<HeldLabel>> held_face_labels(const Connection& connection,
                                                  const FaceBoxTables& tables, std::int64_t owner) {
  auto statement = Statement::prepare(
      connection,
      text({"SELECT id, box_id, frame_idx, x_start, y_start, x_end, y_end, vector FROM ",
            tables.held, " WHERE ", tables.owner, " = ? ORDER BY box_id, id"}));
  if (!statement) return std::unexpected(statement.error());
  std::vector<HeldLabel> labels;
  for (auto row = run_once(*statement, {owner});; row = statement->step()) {
    if (!row) return std::unexpected(row.error());
    if (!*row) return labels;
    HeldLabel label;
    label.id = statement->column_int64(0);
    label.box = statement->column_int64(1);
    // Frame first, then x_start, y_start, x_end and y_end, in the order of the SELECT list.
    label.place = {statement->column_int64(2), statement->column_double(3),
                   statement->column_double(4), statement->column_double(5),
                   statement->column_double(6)};
    label.vector = blob_to_vector(statement->column_blob(7));
    labels.push_back(std::move(label));
  }
}

// `held` is the id of the held row and `box` the box that gets the label, which need not be the
// one it was held from: the old box_id is not copied. The face, both flags and created_at keep
// their held values. The held row itself stays until drop_held_labels.
DbResult<void> put_back_held_label(const Connection& connection, const FaceBoxTables& tables,
                                   std::int64_t held, std::int64_t box) {
  return execute(connection,
                 text({"INSERT INTO ", tables.labels, " (face_id, ", tables.owner,
                       ", embedding_id, added_manually, is_removed, created_at) SELECT face_id, ",
                       tables.owner, ", ?2, added_manually, is_removed, created_at FROM ",
                       tables.held, " WHERE id = ?1"}),
                 {held, box});
}

// Removes all the owner's held rows, whether they were put back or not, so it belongs after the
// last put_back_held_label for that owner.
DbResult<void> drop_held_labels(const Connection& connection, const FaceBoxTables& tables,
                                std::int64_t owner) {
  return execute(connection, text({"DELETE FROM ", tables.held, " WHERE ", tables.owner, " = ?"}),
                 {owner});
}

}  // namespace quillory
