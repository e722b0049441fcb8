// The lookup by path that the scans, the watcher and the removal of a file
// run for every file they are told of. The path index makes it one probe: a
// path has one row per folder that holds it, and nested folders are few, so
// the folder is a filter on that probe ("+folder_id" keeps any plan off the
// folder indexes, which would visit every row of the folder).
#include "media/catalogue.h"

namespace quillory {
namespace {

std::string method_of(const MediaTables& tables) {
  return "get_" + std::string(tables.noun) + "_by_path";
}

// A row, no row, or the failure of binding, stepping or reading it; a
// statement that cannot be prepared is an Error of its own.
Result<DbResult<bool>> query_path(const Connection& connection, const MediaTables& tables,
                                  std::string_view path, std::int64_t folder_id,
                                  const ContextMap& context, const MediaRowReader& read) {
  auto statement = Statement::prepare(
      connection, "SELECT " + std::string(tables.record_columns) + ", " +
                      std::string(tables.indexed_expression) + " FROM " +
                      std::string(tables.table) +
                      " WHERE path = ? AND +folder_id = ? AND vanished_at IS NULL");
  if (!statement) {
    return std::unexpected(to_app_error(
        statement.error(), method_of(tables), context, "Failed to prepare database statement",
        "Could not set up query to find " + std::string(tables.noun), kActionRetryOrRestart));
  }
  auto row = run_once(*statement, {path, folder_id});
  if (!row || !*row) return row;
  if (auto taken = read(*statement); !taken) return DbResult<bool>(std::unexpected(taken.error()));
  return DbResult<bool>(true);
}

}  // namespace

Error not_found_by_path(const MediaTables& tables, std::string_view path,
                        std::string_view failure) {
  const std::string noun(tables.noun);
  return to_app_error(failure, method_of(tables), {{"path", std::string(path)}},
                      "Failed to find " + noun + " by path: " + std::string(path),
                      "Could not locate the " + noun + " in the database",
                      "The " + noun + " might have been deleted or not yet indexed");
}

Result<bool> find_by_path(const MediaTables& tables, std::string_view path, std::int64_t folder_id,
                          const MediaRowReader& read) {
  const ContextMap context{{"path", std::string(path)}, {"folder_id", std::to_string(folder_id)}};
  return with_connection([&](const Connection& connection) -> Result<bool> {
    auto found = query_path(connection, tables, path, folder_id, context, read);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(not_found_by_path(tables, path, found->error().text()));
    return **found;
  });
}

}  // namespace quillory
