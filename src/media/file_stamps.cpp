// The file stamps the catalogue keeps with its rows.
#include "media/catalogue.h"

namespace quillory {

Result<std::unordered_map<std::int64_t, StoredStamp>> stored_file_stamps(const MediaTables& tables,
                                                                         std::int64_t folder_id) {
  return with_connection(
      [&](const Connection& connection) -> Result<std::unordered_map<std::int64_t, StoredStamp>> {
        auto statement =
            Statement::prepare(connection, "SELECT id, file_size, file_modified_ns FROM " +
                                               std::string(tables.table) + " WHERE folder_id = ?");
        if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
        if (auto bound = bind_values(*statement, {folder_id}); !bound) {
          return std::unexpected(database_operation_error(bound.error().text()));
        }
        std::unordered_map<std::int64_t, StoredStamp> stamps;
        for (;;) {
          auto row = statement->step();
          if (!row) return std::unexpected(database_operation_error(row.error().text()));
          if (!*row) break;
          if (statement->column_is_null(1) || statement->column_is_null(2)) continue;
          stamps.emplace(statement->column_int64(0),
                         StoredStamp{statement->column_int64(1), statement->column_int64(2)});
        }
        return stamps;
      });
}

Result<std::vector<KnownFile>> known_files(const MediaTables& tables, std::int64_t folder_id) {
  return with_connection([&](const Connection& connection) -> Result<std::vector<KnownFile>> {
    auto statement = Statement::prepare(
        connection, "SELECT id, path, hash, " + std::string(tables.modified_column) +
                        ", file_size, file_modified_ns FROM " + std::string(tables.table) +
                        " WHERE folder_id = ?");
    if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
    if (auto bound = bind_values(*statement, {folder_id}); !bound) {
      return std::unexpected(database_operation_error(bound.error().text()));
    }
    std::vector<KnownFile> files;
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(database_operation_error(row.error().text()));
      if (!*row) break;
      KnownFile file;
      file.id = statement->column_int64(0);
      file.path = statement->column_text(1).value_or("");
      file.hash = statement->column_text(2).value_or("");
      file.modified_at = statement->column_int64(3);
      if (!statement->column_is_null(4) && !statement->column_is_null(5)) {
        file.stamp = {statement->column_int64(4), statement->column_int64(5)};
      }
      files.push_back(std::move(file));
    }
    return files;
  });
}

Status store_file_stamp(const MediaTables& tables, std::int64_t id, const FileStamp& stamp) {
  return with_connection([&](const Connection& connection) -> Status {
    auto done = execute(
        connection,
        "UPDATE " + std::string(tables.table) +
            " SET file_size = ?, file_modified_ns = ?, file_device = ?, "
            "file_inode = ? WHERE id = ?",
        {stamp.size, stamp.modified_ns, stored_device_value(stamp), stored_inode_value(stamp), id});
    if (!done) return std::unexpected(database_operation_error(done.error().text()));
    return {};
  });
}

SqlValue stored_size_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(stamp->size) : SqlValue(nullptr);
}

SqlValue stored_modified_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(stamp->modified_ns) : SqlValue(nullptr);
}

// Device and inode numbers are unsigned 64-bit; SQLite keeps them as signed
// integers of the same bits, and every comparison binds them the same way.
SqlValue stored_device_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(static_cast<std::int64_t>(stamp->device)) : SqlValue(nullptr);
}

SqlValue stored_inode_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(static_cast<std::int64_t>(stamp->inode)) : SqlValue(nullptr);
}

SqlValue link_target_value(const std::optional<std::string>& target) {
  return target ? SqlValue(*target) : SqlValue(nullptr);
}

}  // namespace quillory
