/*
 * Keeps a plain owner table beside the vector table of face boxes. Both lookups build their SQL
 * from the names in FaceBoxTables and go through read_ids; removal by owner looks the ids up first
 * and hands them to removal by id, which clears the vector table and then the owner table. Nothing
 * here begins a transaction: when a step fails, the deletes already run stand unless the caller
 * rolls back.
 */
#include "media/face_boxes.h"

#include <string>

namespace quillory {
namespace {

// Binds `value` to the one parameter of `sql` and collects column 0 in the order the query gives.
// No match yields an empty vector, not an error.
DbResult<std::vector<std::int64_t>> read_ids(const Connection& connection, const std::string& sql,
                                             std::int64_t value) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> ids;
  // run_once binds and makes the first step, so the first row is already current when the body
  // reads it; later rounds just step.
  for (auto row = run_once(*statement, {value});; row = statement->step()) {
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(statement->column_int64(0));
  }
  return ids;
}

// Runs `sql` (one parameter) once for each id.
DbResult<void> for_each_id(const Connection& connection, const std::string& sql,
                           std::span<const std::int64_t> ids) {
  // Prepared once and run again for each id, so the SQL is parsed a single time.
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  for (const std::int64_t id : ids) {
    if (auto ran = run_once(*statement, {id}); !ran) return std::unexpected(ran.error());
  }
  return {};
}

}  // namespace

DbResult<void> record_face_box(const Connection& connection, const FaceBoxTables& tables,
                               std::int64_t box, std::int64_t owner) {
  // The box's id in the vector table serves as the owner row's id too, which lets one list of ids
  // drive both deletes in remove_face_boxes.
  return execute(connection,
                 "INSERT INTO " + std::string(tables.owners) + " (id, " +
                     std::string(tables.owner) + ") VALUES (?, ?)",
                 {box, owner});
}

DbResult<std::vector<std::int64_t>> face_boxes_of(const Connection& connection,
                                                  const FaceBoxTables& tables, std::int64_t owner) {
  return read_ids(connection,
                  "SELECT id FROM " + std::string(tables.owners) + " WHERE " +
                      std::string(tables.owner) + " = ? ORDER BY id",
                  owner);
}

DbResult<std::vector<std::int64_t>> face_boxes_of_owners(const Connection& connection,
                                                         const FaceBoxTables& tables,
                                                         std::string_view owner_query,
                                                         std::int64_t value) {
  // The subquery becomes part of the statement's text, so its ? is the parameter that `value`
  // binds to.
  return read_ids(connection,
                  "SELECT id FROM " + std::string(tables.owners) + " WHERE " +
                      std::string(tables.owner) + " IN (" + std::string(owner_query) +
                      ") ORDER BY id",
                  value);
}

DbResult<void> remove_face_boxes(const Connection& connection, const FaceBoxTables& tables,
                                 std::span<const std::int64_t> boxes) {
  // One statement by id each: the vector table answers "id IN (...)" by
  // reading every row.
  if (auto removed = for_each_id(
          connection, "DELETE FROM " + std::string(tables.boxes) + " WHERE id = ?", boxes);
      !removed) {
    // Stops before the owner table: its rows still name the boxes, so remove_face_boxes_of can
    // find them again.
    return removed;
  }
  return for_each_id(connection, "DELETE FROM " + std::string(tables.owners) + " WHERE id = ?",
                     boxes);
}

DbResult<void> remove_face_boxes_of(const Connection& connection, const FaceBoxTables& tables,
                                    std::int64_t owner) {
  // The ids must be read before anything is deleted, because the owner rows that tell them are
  // among the rows removed.
  auto boxes = face_boxes_of(connection, tables, owner);
  if (!boxes) return std::unexpected(boxes.error());
  return remove_face_boxes(connection, tables, *boxes);
}

}  // namespace quillory
