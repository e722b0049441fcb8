/*
 * Writes two progress marks on a folder's row: its indexing status and the time it was last
 * checked. Both follow the same path, preparing an UPDATE, running it once with the folder id, and
 * turning a failure of either stage into an error with its own message. The status update gets its
 * connection from with_connection, while the timestamp update uses the one it is handed and so can
 * join work its caller already has under way.
 */
#include "folders/folder_store.h"

#include <string>

#include "folders/detail/count_query.h"

namespace quillory {
namespace {

// The status text is bound as given; it is not compared with the constants in the header.
Status set_status(const Connection& connection, std::int64_t folder_id, std::string_view status,
                  const ContextMap& context) {
  auto statement =
      Statement::prepare(connection, "UPDATE folders SET indexing_status = ? WHERE id = ?");
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), "update_folder_status", context,
                                        "Failed to prepare statement for updating folder status",
                                        "Could not prepare database query to update folder status",
                                        kActionRestartIfPersists));
  }
  auto ran = run_once(*statement, {status, folder_id});
  // An UPDATE that matches no row is not an SQL error, so an id without a folder also returns
  // success.
  if (!ran) {
    return std::unexpected(to_app_error(ran.error(), "update_folder_status", context,
                                        "Failed to execute statement for updating folder status",
                                        "Could not update folder status in the database",
                                        "Verify the folder still exists and try again"));
  }
  return {};
}

}  // namespace

Status update_folder_status(std::int64_t folder_id, std::string_view status) {
  // The context keeps the status as a string of its own, so an error message can show which value
  // was being written.
  const ContextMap context{{"folder_id", std::to_string(folder_id)},
                           {"status", std::string(status)}};
  return with_connection(
      [&](const Connection& c) { return set_status(c, folder_id, status, context); });
}

Status update_last_checked_at(const Connection& connection, std::int64_t folder_id,
                              std::string_view method_name, const ContextMap& context) {
  // The database supplies the time, so no clock value is passed in.
  auto statement = Statement::prepare(
      connection, "UPDATE folders SET last_checked_at = CURRENT_TIMESTAMP WHERE id = ?");
  if (!statement) {
    return std::unexpected(to_app_error(
        statement.error(), method_name, context,
        "Failed to prepare statement to update last checked timestamp",
        "Could not set up the query to mark folder as checked", kActionRestartIfPersists));
  }
  auto ran = run_once(*statement, {folder_id});
  if (!ran) {
    return std::unexpected(to_app_error(ran.error(), method_name, context,
                                        "Failed to update last checked timestamp",
                                        "Could not mark when this folder was last checked",
                                        "The folder may be checked again sooner than expected"));
  }
  return {};
}

}  // namespace quillory
