// Removing the rows of a file that vanished (or that a deletion command is
// about to remove): one transaction, the rows that name it before its own.
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "media/catalogue.h"
#include "media/folder_counts.h"
#include "media/side_folders.h"
#include "media/thumbnail_folder.h"
#include "media/waiting_rows.h"

namespace quillory {
namespace {

constexpr std::string_view kSetUp = "Could not set up database operation";

// Whether a file of this name stands in "_original" beside where the path
// was.
bool kept_in_original(std::string_view path) {
  const std::filesystem::path gone(path);
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(
      gone.parent_path() / kOriginalFolder / gone.filename(), ignored));
}

// The visible rows of this path in this folder only: a row waiting for its
// file (media/waiting_rows.h) is not the file now at its path. Read on a connection of its
// own: a failing lookup, like a missing row, means there is nothing to remove.
DbResult<std::vector<std::int64_t>> ids_of(const MediaTables& tables, std::string_view path,
                                           std::int64_t folder_id) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(DbFailure{0, connection.error().text()});
  std::vector<std::int64_t> ids;
  {
    auto statement = Statement::prepare(
        *connection, "SELECT id FROM " + std::string(tables.table) +
                         " WHERE path = ? AND folder_id = ? AND vanished_at IS NULL");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bind_values(*statement, {path, folder_id}); !bound) {
      return std::unexpected(bound.error());
    }
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      ids.push_back(statement->column_int64(0));
    }
  }
  (void)close_database(std::move(*connection));
  return ids;
}

Status remove_associations(const Connection& connection, const MediaTables& tables, std::int64_t id,
                           const ContextMap& context) {
  const std::string partial =
      "The " + std::string(tables.noun) + " may remain partially in the database";
  for (const MediaCleanup& cleanup : tables.cleanups) {
    const std::string failed = std::string(cleanup.run_failed) + std::to_string(id);
    const StatementTexts texts{{cleanup.prepare_failed, kSetUp, kActionRetryOrRestart},
                               {failed, cleanup.display, partial}};
    if (cleanup.face_boxes) {
      if (auto done = remove_face_boxes_of(connection, tables.face_boxes, id); !done) {
        return std::unexpected(
            to_app_error(done.error(), tables.delete_method, context, texts.run));
      }
      continue;
    }
    if (auto done = execute(connection, cleanup.sql, {id}, tables.delete_method, context, texts);
        !done) {
      return done;
    }
  }
  return {};
}

Status remove_rows(const Connection& connection, const MediaTables& tables, std::string_view path,
                   std::int64_t folder_id, const std::vector<std::int64_t>& ids,
                   const ContextMap& context) {
  const std::string noun(tables.noun);
  // Read before the vectors go: the counter then loses what the file counted.
  std::optional<std::int64_t> weight;
  if (!tables.indexed_weight_sql.empty()) {
    auto read = query_int64(connection, tables.indexed_weight_sql, {ids.front()});
    if (!read) return std::unexpected(database_operation_error(read.error().text()));
    weight = *read;
  }
  for (const std::int64_t id : ids) {
    if (auto removed = remove_associations(connection, tables, id, context); !removed) {
      return removed;
    }
  }
  // ErrorTexts are views: every text lives in a named string.
  const std::string prepare_failed = "Failed to prepare " + noun + " deletion statement";
  const std::string remove_failed =
      "Failed to delete " + noun + " record for path: " + std::string(path);
  const std::string remove_display = "Could not remove " + noun + " from database";
  const std::string remove_action =
      "The " + noun + " may remain in the database, try reindexing the folder";
  const StatementTexts remove{{prepare_failed, kSetUp, kActionRetryOrRestart},
                              {remove_failed, remove_display, remove_action}};
  if (auto done = execute(connection,
                          "DELETE FROM " + std::string(tables.table) +
                              " WHERE path = ? AND folder_id = ? AND vanished_at IS NULL",
                          {path, folder_id}, tables.delete_method, context, remove);
      !done) {
    return done;
  }
  const std::string statistics =
      "The " + noun + " was deleted but folder statistics may be incorrect";
  if (weight) {
    return update_folder_counts(connection, tables.count_sql, {*weight, folder_id}, folder_id,
                                tables.delete_method, context, statistics);
  }
  return update_folder_counts(connection, tables.count_sql, {folder_id}, folder_id,
                              tables.delete_method, context, statistics);
}

}  // namespace

Status remove_catalogued_file(const MediaTables& tables, std::string_view path,
                              std::int64_t folder_id) {
  ContextMap context{{"file_path", std::string(path)}, {"folder_id", std::to_string(folder_id)}};
  auto ids = ids_of(tables, path, folder_id);
  if (!ids || ids->empty()) {
    // An original that optimisation moved aside left its path with its row
    // already on the WebP: the usual case in a folder that optimises, not
    // worth a warning.
    if (!ids || !kept_in_original(path)) {
      log_warn(tables.log_target, "File not found in database, skipping: " + std::string(path));
    }
    return {};
  }
  context[std::string(tables.noun) + "_id"] = std::to_string(ids->front());
  const std::string noun(tables.noun);
  const std::string unfinished =
      "The " + noun + " may not have been fully removed, please try again";
  const TransactionTexts texts =
      transaction_texts(tables.delete_method, "Could not begin deletion operation",
                        "Could not complete deletion operation", unfinished);
  auto removed = write_in_transaction(texts, context, [&](const Connection& connection) {
    return remove_rows(connection, tables, path, folder_id, *ids, context);
  });
  if (!removed) return removed;
  // Ids are never given again, so a thumbnail left here would only take space.
  for (const std::int64_t id : *ids) {
    remove_thumbnail(std::string(tables.thumbnail_prefix) + std::to_string(id) + ".jpg");
  }
  return {};
}

Result<bool> remove_waiting_row(const MediaTables& tables, std::int64_t id) {
  const std::string noun(tables.noun);
  ContextMap context{{noun + "_id", std::to_string(id)}};
  const std::string unfinished =
      "The " + noun + " may not have been fully removed, please try again";
  const TransactionTexts texts =
      transaction_texts(tables.delete_method, "Could not begin deletion operation",
                        "Could not complete deletion operation", unfinished);
  const std::string failed = "Failed to delete waiting " + noun + " record: " + std::to_string(id);
  const std::string display = "Could not remove " + noun + " from database";
  const StatementTexts remove{
      {"Failed to prepare deletion statement", kSetUp, kActionRetryOrRestart},
      {failed, display, unfinished}};
  auto removed =
      write_in_transaction(texts, context, [&](const Connection& connection) -> Result<bool> {
        // Guarded by the row still waiting: a file that took it back meanwhile
        // keeps it, with everything that names it.
        auto waits = query_int64(connection,
                                 "SELECT count(*) FROM " + std::string(tables.table) +
                                     " WHERE id = ? AND vanished_at IS NOT NULL",
                                 {id});
        if (!waits) return std::unexpected(database_operation_error(waits.error().text()));
        if (*waits == 0) return false;
        if (auto cleared = remove_associations(connection, tables, id, context); !cleared) {
          return std::unexpected(cleared.error());
        }
        if (auto done = execute(connection,
                                "DELETE FROM " + std::string(tables.table) +
                                    " WHERE id = ? AND vanished_at IS NOT NULL",
                                {id}, tables.delete_method, context, remove);
            !done) {
          return std::unexpected(done.error());
        }
        return true;
      });
  if (removed && *removed) {
    remove_thumbnail(std::string(tables.thumbnail_prefix) + std::to_string(id) + ".jpg");
  }
  return removed;
}

}  // namespace quillory
