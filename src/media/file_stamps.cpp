// The file stamps the catalogue keeps with its rows.
#include "media/catalogue.h"

namespace quillory {
namespace {

// Whether a row keeps which file it was: device and inode are written
// together with the link target, so either one missing means none was.
constexpr std::string_view kKnowsFile = "file_device IS NOT NULL AND file_inode IS NOT NULL";

// Size and time at `first` and the next column, whether the row knows its
// file after them.
StoredStamp stored_stamp(const Statement& statement, int first) {
  // Reads three neighbouring columns: with `first` = 4, as in known_files, the size is column 4,
  // the time column 5 and the kKnowsFile result column 6. A query that uses this must select them
  // together in that order.
  StoredStamp stamp;
  // Both or neither: if one is NULL, both stay unset, and stamp_differs falls back to the
  // modification date in whole seconds.
  if (!statement.column_is_null(first) && !statement.column_is_null(first + 1)) {
    stamp.size = statement.column_int64(first);
    stamp.modified_ns = statement.column_int64(first + 1);
  }
  // IS NOT NULL gives 1 or 0 even for a missing value, so this column needs no NULL check of its
  // own.
  stamp.knows_file = statement.column_int64(first + 2) != 0;
  return stamp;
}

}  // namespace

// Maps row id to stored stamp for the folder's rows, including those with vanished_at set, which
// known_files leaves out. A folder without rows gives an empty map.
Result<std::unordered_map<std::int64_t, StoredStamp>> stored_file_stamps(const MediaTables& tables,
                                                                         std::int64_t folder_id) {
  return with_connection(
      [&](const Connection& connection) -> Result<std::unordered_map<std::int64_t, StoredStamp>> {
        auto statement = Statement::prepare(
            connection, "SELECT id, file_size, file_modified_ns, " + std::string(kKnowsFile) +
                            " FROM " + std::string(tables.table) + " WHERE folder_id = ?");
        if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
        if (auto bound = bind_values(*statement, {folder_id}); !bound) {
          return std::unexpected(database_operation_error(bound.error().text()));
        }
        std::unordered_map<std::int64_t, StoredStamp> stamps;
        // The parameter is bound once above; each step then moves to the next row, and a false
        // result means there are no more.
        for (;;) {
          auto row = statement->step();
          if (!row) return std::unexpected(database_operation_error(row.error().text()));
          if (!*row) break;
          // Column 0 is the id that keys the map, so the stamp's columns begin at 1.
          stamps.emplace(statement->column_int64(0), stored_stamp(*statement, 1));
        }
        return stamps;
      });
}

// Lists the folder's rows whose vanished_at is NULL, with the path, hash and stamp each was stored
// with. The column indexes below follow the SELECT list, where the modification date comes before
// the stamp.
Result<std::vector<KnownFile>> known_files(const MediaTables& tables, std::int64_t folder_id) {
  return with_connection([&](const Connection& connection) -> Result<std::vector<KnownFile>> {
    auto statement = Statement::prepare(
        connection, "SELECT id, path, hash, " + std::string(tables.modified_column) +
                        ", file_size, file_modified_ns, " + std::string(kKnowsFile) + " FROM " +
                        std::string(tables.table) + " WHERE folder_id = ? AND vanished_at IS NULL");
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
      // A path or hash without a value becomes an empty string, so a caller cannot tell a missing
      // hash from an empty one.
      file.path = statement->column_text(1).value_or("");
      file.hash = statement->column_text(2).value_or("");
      file.modified_at = statement->column_int64(3);
      file.stamp = stored_stamp(*statement, 4);
      files.push_back(std::move(file));
    }
    return files;
  });
}

// Overwrites all five columns of one row, whatever they held. Without a `link_target` the column
// becomes NULL, so an old target does not outlast the link it described. The status-change time in
// the stamp is not stored.
Status store_file_stamp(const MediaTables& tables, std::int64_t id, const FileStamp& stamp,
                        const std::optional<std::string>& link_target) {
  return with_connection([&](const Connection& connection) -> Status {
    auto done = execute(connection,
                        "UPDATE " + std::string(tables.table) +
                            " SET file_size = ?, file_modified_ns = ?, file_device = ?, "
                            "file_inode = ?, link_target = ? WHERE id = ?",
                        {stamp.size, stamp.modified_ns, stored_device_value(stamp),
                         stored_inode_value(stamp), link_target_value(link_target), id});
    if (!done) return std::unexpected(database_operation_error(done.error().text()));
    return {};
  });
}

// Fills in device, inode and link target for rows that have neither number yet. The WHERE clause
// tests the path as well as the id, so an entry whose row has moved to another path since it was
// gathered, or has been given its numbers meanwhile, matches nothing and changes nothing.
Status store_file_identities(const MediaTables& tables, const std::vector<FileIdentity>& rows) {
  // Returns before a connection or a transaction is asked for.
  if (rows.empty()) return {};
  return with_connection([&](const Connection& connection) -> Status {
    const auto failed = [](const DbFailure& failure) {
      return std::unexpected(database_operation_error(failure.text()));
    };
    // One transaction for the lot: a library of an older version has every
    // row to fill at its first scan.
    auto transaction = Transaction::begin(connection);
    if (!transaction) return failed(transaction.error());
    auto statement = Statement::prepare(
        connection, "UPDATE " + std::string(tables.table) +
                        " SET file_device = ?, file_inode = ?, link_target = ? WHERE id = ? "
                        "AND path = ? AND file_device IS NULL AND file_inode IS NULL");
    if (!statement) return failed(statement.error());
    for (const FileIdentity& row : rows) {
      const std::optional<FileStamp> stamp = row.stamp;
      // The values follow the order of the placeholders: three to set, then id and path for the
      // WHERE clause. An empty stamp binds NULL for both numbers, so such a row still passes the
      // IS NULL tests on a later call.
      if (auto done = run_once(*statement, {stored_device_value(stamp), stored_inode_value(stamp),
                                            link_target_value(row.link_target), row.id, row.path});
          !done) {
        return failed(done.error());
      }
    }
    // The first failed row returns before this point, so the updates are committed together or not
    // at all.
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return {};
  });
}

// This helper and those below turn an absent value into SQL NULL, the state stored_stamp and
// kKnowsFile test for; a size of 0 therefore stays distinct from an unknown size.
SqlValue stored_size_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(stamp->size) : SqlValue(nullptr);
}

SqlValue stored_modified_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(stamp->modified_ns) : SqlValue(nullptr);
}

// Device and inode numbers are unsigned 64-bit; SQLite keeps them as signed
// integers of the same bits, and every comparison binds them the same way.
SqlValue stored_device_value(const std::optional<FileStamp>& stamp) {
  // The cast keeps the bits: 18446744073709551615 is stored as -1. Equality still works when both
  // sides are converted this way, but greater and less do not follow the unsigned order.
  return stamp ? SqlValue(static_cast<std::int64_t>(stamp->device)) : SqlValue(nullptr);
}

SqlValue stored_inode_value(const std::optional<FileStamp>& stamp) {
  return stamp ? SqlValue(static_cast<std::int64_t>(stamp->inode)) : SqlValue(nullptr);
}

// A path without a link is kept as NULL, not as an empty string.
SqlValue link_target_value(const std::optional<std::string>& target) {
  return target ? SqlValue(*target) : SqlValue(nullptr);
}

}  // namespace quillory
