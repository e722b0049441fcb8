/*
 * Compiles and runs one count for a folder, choosing the error texts by the stage that failed.
 */
#include "folders/detail/count_query.h"

namespace quillory {

Result<std::int64_t> run_count_query(const Connection& connection, const CountQuery& query,
                                     std::int64_t folder_id, std::string_view method_name,
                                     const ContextMap& context) {
  auto statement = Statement::prepare(connection, query.sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), method_name, context, query.prepare_dev,
                                        query.prepare_display, kActionRestartIfPersists));
  }
  auto count = query_int64(*statement, {folder_id});
  // Tests whether there is a result at all; a count of 0 is a valid answer and is returned.
  if (!count) {
    return std::unexpected(to_app_error(count.error(), method_name, context, query.run_dev,
                                        query.run_display, query.run_action));
  }
  return *count;
}

}  // namespace quillory
