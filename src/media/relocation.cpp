// Moving rows with their files: one transaction, so nothing needs undoing.

#include "core/file_gone.h"
#include "media/catalogue.h"
#include "media/file_times.h"
#include "media/waiting_rows.h"

namespace quillory {
namespace {

// The folder's visible rows on `path` once the moves are written (one, or
// the moves left two rows on one path).
Result<std::int64_t> rows_on(const Connection& connection, const MediaTables& tables,
                             std::string_view path, std::int64_t folder_id) {
  auto statement = Statement::prepare(
      connection, "SELECT count(*) FROM " + std::string(tables.table) +
                      " WHERE path = ? AND folder_id = ? AND vanished_at IS NULL");
  if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
  if (auto bound = bind_values(*statement, {path, folder_id}); !bound) {
    return std::unexpected(database_operation_error(bound.error().text()));
  }
  auto row = statement->step();
  if (!row) return std::unexpected(database_operation_error(row.error().text()));
  return *row ? statement->column_int64(0) : 0;
}

// Whether the row still names the move's source in its folder (nullopt
// when not), and if so whether it waits for its file.
Result<std::optional<bool>> waits(const Connection& connection, const MediaTables& tables,
                                  const FileMove& move, std::int64_t from_folder) {
  auto statement = Statement::prepare(
      connection, "SELECT vanished_at IS NOT NULL FROM " + std::string(tables.table) +
                      " WHERE id = ? AND path = ? AND folder_id = ?");
  if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
  auto row = run_once(*statement, {move.id, move.from, from_folder});
  if (!row) return std::unexpected(database_operation_error(row.error().text()));
  if (!*row) return std::optional<bool>();
  return std::optional<bool>(statement->column_int64(0) != 0);
}

}  // namespace

Result<bool> relocate_catalogued_files(const MediaTables& tables,
                                       const std::vector<FileMove>& moves, std::int64_t folder_id,
                                       const std::vector<RowAside>& displaced) {
  if (moves.empty() && displaced.empty()) return true;
  const std::int64_t now_ms = wall_clock_ms();
  const std::string noun(tables.noun);
  const std::string method = "relocate_" + noun + "_file";
  ContextMap context{{"folder_id", std::to_string(folder_id)}};
  std::vector<FileTimes> times;
  // What a delete finds each file by; bound as views, so kept here until
  // the statements have run.
  std::vector<std::optional<FileStamp>> stamps;
  std::vector<std::optional<std::string>> link_targets;
  times.reserve(moves.size());
  stamps.reserve(moves.size());
  link_targets.reserve(moves.size());
  for (const FileMove& move : moves) {
    context[noun + "_id"] = std::to_string(move.id);
    context["from_path"] = move.from;
    context["file_path"] = move.to;
    auto read = read_file_times(move.to);
    if (!read) {
      return std::unexpected(file_read_error(
          move.to, read.error(), method, context, "Failed to get metadata for file: " + move.to,
          "Could not read file information", "Please check file permissions and try again"));
    }
    if (read->created_before_1970 || read->modified_before_1970) return false;
    times.push_back(*read);
    // A file copied rather than renamed is another inode; a delete must still
    // find the row by the file it now names.
    stamps.push_back(read_file_stamp(move.to));
    link_targets.push_back(link_target_of(move.to));
  }
  // ErrorTexts are views: every text lives in a named string.
  const std::string prepare_failed = "Failed to prepare " + noun + " move statement";
  const std::string failed = "Failed to move " + noun + " record";
  const std::string display = "Could not update " + noun + " information in database";
  const StatementTexts texts{
      {prepare_failed, "Could not set up database operation", kActionRetryOrRestart},
      {failed, display, kActionRetryOrRestart}};
  // Written together, so that rows may trade paths (swapped names): the
  // paths are checked once all are written, and a row no longer where it was
  // or a path taken by another row undoes them all.
  return with_connection([&](const Connection& connection) -> Result<bool> {
    auto transaction = Transaction::begin(connection);
    if (!transaction) {
      return std::unexpected(
          to_app_error(transaction.error(), method, context,
                       {kTransactionBeginFailed, display, kActionRetryOrRestart}));
    }
    // The displaced rows leave their paths first, waiting for their content.
    for (const RowAside& row : displaced) {
      auto set_aside = set_row_aside(connection, tables, row, now_ms, context);
      if (!set_aside) return std::unexpected(set_aside.error());
      if (!*set_aside) return false;
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
      const FileMove& move = moves[i];
      const std::int64_t from_folder = move.from_folder != 0 ? move.from_folder : folder_id;
      auto waited = waits(connection, tables, move, from_folder);
      if (!waited) return std::unexpected(waited.error());
      if (!*waited) return false;  // no longer where it was
      if (auto done =
              execute(connection, tables.relocate_sql,
                      {move.to, times[i].created, times[i].modified, move.id, move.from,
                       from_folder, stored_device_value(stamps[i]), stored_inode_value(stamps[i]),
                       link_target_value(link_targets[i]), folder_id},
                      method, context, texts);
          !done) {
        return std::unexpected(done.error());
      }
      if (connection.changes() == 0) return false;
      // A waiting row was out of every count; a visible one leaves its
      // folder's when it moves to another.
      const bool waiting = **waited;
      if (!waiting && from_folder == folder_id) continue;
      if (!waiting) {
        if (auto counted = count_row(connection, tables, move.id, from_folder, -1, method, context);
            !counted) {
          return std::unexpected(counted.error());
        }
      }
      if (auto counted = count_row(connection, tables, move.id, folder_id, +1, method, context);
          !counted) {
        return std::unexpected(counted.error());
      }
    }
    for (const FileMove& move : moves) {
      auto rows = rows_on(connection, tables, move.to, folder_id);
      if (!rows) return std::unexpected(rows.error());
      if (*rows != 1) return false;
    }
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(
          to_app_error(committed.error(), method, context,
                       {kTransactionCommitFailed, display, kActionRetryOrRestart}));
    }
    return true;
  });
}

Result<bool> relocate_catalogued_file(const MediaTables& tables, std::int64_t id,
                                      std::string_view from, std::string_view to,
                                      std::int64_t folder_id) {
  return relocate_catalogued_files(tables, {FileMove{id, std::string(from), std::string(to)}},
                                   folder_id);
}

}  // namespace quillory
