/*
 * Keeps the catalogue rows whose files are gone, using vanished_at as the only mark: NULL for a
 * visible row, a time in milliseconds for a waiting one. Setting a row aside writes that time and
 * lowers the folder's counters in the same transaction. The lookups then read waiting rows back,
 * either by content hash for a file that turns up or by time for a sweep. Both lookups share one
 * column list and one row reader, which must stay in step.
 */
#include "media/waiting_rows.h"

#include <chrono>
#include <string>

#include "media/folder_counts.h"

namespace quillory {
namespace {

// Both set_row_aside and set_rows_aside report their errors under this one name.
constexpr std::string_view kMethod = "set_aside_vanished_file";

// The order of these columns is the order of the indexes in read_waiting, so a change to one needs
// the same change in the other. Tables other than the image one supply a literal 0 for
// is_optimized, which keeps the later columns at the same positions.
std::string waiting_columns(const MediaTables& tables) {
  const std::string table(tables.table);
  return table + ".id, " + table + ".path, " + table + ".folder_id, " + table + ".hash, " +
         (tables.noun == "image" ? table + ".is_optimized" : std::string("0")) + ", " + table +
         ".file_device, " + table + ".file_inode, " + table + ".vanished_at";
}

WaitingRow read_waiting(const Statement& row) {
  WaitingRow waiting;
  waiting.id = row.column_int64(0);
  waiting.path = row.column_text(1).value_or("");
  waiting.folder_id = row.column_int64(2);
  waiting.hash = row.column_text(3).value_or("");
  waiting.optimized = row.column_int64(4) != 0;
  // Device and inode stay nullopt when the row has none, so an unknown value is not mistaken for
  // the number 0.
  if (!row.column_is_null(5)) waiting.device = row.column_int64(5);
  if (!row.column_is_null(6)) waiting.inode = row.column_int64(6);
  // A visible row has NULL here and ends up with 0, which is what WaitingRow::waiting() tests.
  waiting.vanished_at = row.column_int64(7);
  return waiting;
}

// Binds the values in order, then steps until no row is left. An error midway drops the rows
// gathered so far, so a caller gets the full list or an error, not a part.
Result<std::vector<WaitingRow>> read_all(const Connection& connection, const std::string& sql,
                                         std::span<const SqlValue> values) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
  if (auto bound = bind_values(*statement, values); !bound) {
    return std::unexpected(database_operation_error(bound.error().text()));
  }
  std::vector<WaitingRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(database_operation_error(row.error().text()));
    if (!*row) break;
    rows.push_back(read_waiting(*statement));
  }
  return rows;
}

}  // namespace

// The system clock is used because the times are stored and compared across runs, which a steady
// clock does not allow. It can jump when the machine's time is set.
std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The row is looked up by id alone, whether visible or waiting, so this also works just after
// set_row_aside has marked it. It must still exist, since its indexed value is read from it.
Status count_row(const Connection& connection, const MediaTables& tables, std::int64_t id,
                 std::int64_t folder_id, int sign, std::string_view method,
                 const ContextMap& context) {
  const std::string table(tables.table);
  auto indexed = query_int64(connection,
                             "SELECT " + std::string(tables.indexed_expression) + " FROM " + table +
                                 " WHERE " + table + ".id = ?",
                             {id});
  if (!indexed) return std::unexpected(database_operation_error(indexed.error().text()));
  const std::string count = std::string(tables.plural) + "_count";
  // Counters never go below zero; the folder's next recount makes them exact.
  const std::string sql = "UPDATE folders SET " + count + " = MAX(" + count +
                          " + ?1, 0), indexed_count = MAX(indexed_count + ?2, 0) WHERE id = ?3";
  // The indexed value scales the second change. With sign -1 and counters of 5 and 3, an indexed
  // value of 1 gives 4 and 2, while 0 gives 4 and leaves 3.
  return update_folder_counts(connection, sql, {sign, sign * *indexed, folder_id}, folder_id,
                              method, context,
                              "The folder's statistics may be incorrect until its next check");
}

Result<bool> set_row_aside(const Connection& connection, const MediaTables& tables,
                           const RowAside& row, std::int64_t now_ms, const ContextMap& context) {
  const std::string noun(tables.noun);
  const std::string failed = "Failed to set aside " + noun + " record for path: " + row.path;
  const std::string display = "Could not update " + noun + " information in database";
  const StatementTexts texts{{"Failed to prepare set-aside statement",
                              "Could not set up database operation", kActionRetryOrRestart},
                             {failed, display, kActionRetryOrRestart}};
  // The conditions repeat what the caller knew of the row, so a row that has since moved, or is
  // already waiting, matches nothing and keeps its first vanished_at.
  if (auto done = execute(connection,
                          "UPDATE " + std::string(tables.table) +
                              " SET vanished_at = ? WHERE id = ? AND path = ? AND folder_id = ? "
                              "AND vanished_at IS NULL",
                          {now_ms, row.id, row.path, row.folder_id}, kMethod, context, texts);
      !done) {
    return std::unexpected(done.error());
  }
  // This must be read before count_row runs an update of its own, which would change the number.
  // No change is not an error, but the counters must then stay as they are.
  if (connection.changes() == 0) return false;
  if (auto counted = count_row(connection, tables, row.id, row.folder_id, -1, kMethod, context);
      !counted) {
    return std::unexpected(counted.error());
  }
  return true;
}

Result<std::vector<std::int64_t>> set_rows_aside(const MediaTables& tables,
                                                 std::span<const RowAside> rows,
                                                 std::int64_t now_ms) {
  // An empty batch opens no transaction.
  if (rows.empty()) return std::vector<std::int64_t>{};
  ContextMap context{{"rows", std::to_string(rows.size())}};
  constexpr TransactionTexts kTexts =
      transaction_texts(kMethod, "Could not begin update operation",
                        "Could not complete update operation", kActionRetryOrRestart);
  return write_in_transaction(
      kTexts, context, [&](const Connection& connection) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> set_aside;
        for (const RowAside& row : rows) {
          auto done = set_row_aside(connection, tables, row, now_ms, context);
          if (!done) return std::unexpected(done.error());
          // Rows that were skipped are left out of the result. A row listed twice is returned and
          // counted once, because its second update finds vanished_at already set.
          if (*done) set_aside.push_back(row.id);
        }
        return set_aside;
      });
}

Result<std::vector<WaitingRow>> rows_for_returning_file(const MediaTables& tables,
                                                        std::string_view hash,
                                                        std::optional<std::int64_t> device,
                                                        std::optional<std::int64_t> inode) {
  // An unknown device or inode is bound as NULL, which equals nothing in SQL, so only waiting rows
  // can match then. The first sort key is 0 for waiting rows and 1 for visible ones: times of 500,
  // NULL and 200 come back as 200, 500, NULL, with ties going to the lower id.
  const std::string sql = "SELECT " + waiting_columns(tables) + " FROM " +
                          std::string(tables.table) +
                          " WHERE hash = ?1 AND (vanished_at IS NOT NULL OR (file_inode = ?3 AND "
                          "file_device = ?2)) ORDER BY vanished_at IS NULL, vanished_at, id";
  return with_connection([&](const Connection& connection) {
    // The array order sets the parameter numbers: hash is ?1, device ?2 and inode ?3, although ?3
    // stands before ?2 in the text.
    const SqlValue values[] = {hash, device, inode};
    return read_all(connection, sql, values);
  });
}

Result<WaitingSweep> waiting_rows_due(const MediaTables& tables, std::int64_t until_ms) {
  const std::string table(tables.table);
  // Both read a range of the index of waiting rows by time: a sweep costs
  // what is due, however many rows wait.
  const std::string due_sql = "SELECT " + waiting_columns(tables) + " FROM " + table +
                              " WHERE vanished_at IS NOT NULL AND vanished_at <= ?";
  // The two conditions meet at until_ms without overlap. With a limit of 1000 and rows at 900,
  // 1000 and 1500, the first two are due and next is 1500.
  const std::string next_sql = "SELECT min(vanished_at) FROM " + table +
                               " WHERE vanished_at IS NOT NULL AND vanished_at > ?";
  return with_connection([&](const Connection& connection) -> Result<WaitingSweep> {
    const SqlValue until[] = {until_ms};
    auto due = read_all(connection, due_sql, until);
    if (!due) return std::unexpected(due.error());
    auto statement = Statement::prepare(connection, next_sql);
    if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
    auto row = run_once(*statement, {until_ms});
    if (!row) return std::unexpected(database_operation_error(row.error().text()));
    WaitingSweep sweep{std::move(*due), std::nullopt};
    // min() over no rows still yields one row, holding NULL, so the column has to be tested as
    // well as the row.
    if (*row && !statement->column_is_null(0)) sweep.next = statement->column_int64(0);
    return sweep;
  });
}

// Only rows already waiting are touched. Giving a visible row a time here would hide it without
// lowering its folder's counters.
Status restart_waiting_time(const MediaTables& tables, std::int64_t now_ms) {
  return with_connection([&](const Connection& connection) -> Status {
    if (auto done = execute(connection,
                            "UPDATE " + std::string(tables.table) +
                                " SET vanished_at = ? WHERE vanished_at IS NOT NULL",
                            {now_ms});
        !done) {
      return std::unexpected(database_operation_error(done.error().text()));
    }
    return {};
  });
}

}  // namespace quillory
