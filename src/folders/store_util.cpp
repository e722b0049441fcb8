/*
 * Reads the single integer a query yields and gives database failures the texts their query
 * carries.
 */
#include "folders/store_util.h"

#include <sqlite3.h>

namespace quillory {

DbResult<std::int64_t> query_single_int(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DbFailure{SQLITE_DONE, "Query returned no rows"});
  // SQLite converts on reading, so without this check a NULL result would pass as 0.
  if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
    return std::unexpected(DbFailure{SQLITE_MISMATCH, "Value is not an integer"});
  }
  return statement.column_int64(0);
}

Result<std::int64_t> run_count_query(const Connection& connection, const CountQuery& query,
                                     std::int64_t folder_id, std::string_view method_name,
                                     const ContextMap& context) {
  auto statement = Statement::prepare(connection, query.sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), method_name, context, query.prepare_dev,
                                        query.prepare_display, kActionRestart));
  }
  // Failures to bind, to step and to yield an integer all end here and share the query's run texts
  // and action; only a failed prepare gets the fixed restart advice.
  auto count = bind_and_count(*statement, folder_id);
  if (!count) {
    return std::unexpected(to_app_error(count.error(), method_name, context, query.run_dev,
                                        query.run_display, query.run_action));
  }
  return *count;
}

}  // namespace quillory
