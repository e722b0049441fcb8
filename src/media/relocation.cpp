// Moving a row with its file: one statement, so nothing needs undoing.
#include "core/file_gone.h"
#include "media/catalogue.h"
#include "media/file_times.h"

namespace quillory {

Result<bool> relocate_catalogued_file(const MediaTables& tables, std::int64_t id,
                                      std::string_view from, std::string_view to,
                                      std::int64_t folder_id) {
  const std::string noun(tables.noun);
  const std::string method = "relocate_" + noun + "_file";
  const ContextMap context{{noun + "_id", std::to_string(id)},
                           {"from_path", std::string(from)},
                           {"file_path", std::string(to)},
                           {"folder_id", std::to_string(folder_id)}};
  auto times = read_file_times(std::string(to));
  if (!times) {
    return std::unexpected(file_read_error(
        to, times.error(), method, context, "Failed to get metadata for file: " + std::string(to),
        "Could not read file information", "Please check file permissions and try again"));
  }
  if (times->created_before_1970 || times->modified_before_1970) return false;
  // A file copied rather than renamed is another inode; a delete must still
  // find the row by the file it now names.
  const std::optional<FileStamp> stamp = read_file_stamp(std::string(to));
  const std::optional<std::string> link_target = link_target_of(std::string(to));
  // ErrorTexts are views: every text lives in a named string.
  const std::string prepare_failed = "Failed to prepare " + noun + " move statement";
  const std::string failed = "Failed to move " + noun + " record to: " + std::string(to);
  const std::string display = "Could not update " + noun + " information in database";
  const StatementTexts texts{
      {prepare_failed, "Could not set up database operation", kActionRetryOrRestart},
      {failed, display, kActionRetryOrRestart}};
  return with_connection([&](const Connection& connection) -> Result<bool> {
    if (auto moved = execute(
            connection, tables.relocate_sql,
            {to, times->created, times->modified, id, from, folder_id, stored_device_value(stamp),
             stored_inode_value(stamp), link_target_value(link_target)},
            method, context, texts);
        !moved) {
      return std::unexpected(moved.error());
    }
    return connection.changes() > 0;
  });
}

}  // namespace quillory
