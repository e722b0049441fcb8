// A file that vanished from a folder (or that delete_image removes): its
// rows, associations and vectors go in one transaction; files stay on disk.
#include <vector>

#include "core/db.h"
#include "core/log.h"
#include "media/folder_counts.h"
#include "images/indexing.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "process_deleted_file";
constexpr std::string_view kPartial = "The image may remain partially in the database";
constexpr std::string_view kSetUp = "Could not set up database operation";

// The rows of this path in this folder only: an equal path catalogued under
// another (nested) folder keeps its associations.
constexpr std::string_view kIdsSql = "SELECT id FROM images WHERE path = ? AND folder_id = ?";

struct Cleanup {
  std::string_view sql;
  std::string_view prepare_dev;
  std::string_view execute_dev;  // followed by the image id
  std::string_view display;
};

// The associations go before the row, in this order.
constexpr Cleanup kCleanups[] = {
    {"DELETE FROM image_embeddings WHERE id = ?", "Failed to prepare embeddings deletion statement",
     "Failed to delete embeddings for image id: ", "Could not remove image analysis data"},
    {"DELETE FROM group_images WHERE image_id = ?",
     "Failed to prepare group associations deletion statement",
     "Failed to delete group associations for image id: ", "Could not remove image from groups"},
    {"DELETE FROM collection_images WHERE image_id = ?",
     "Failed to prepare collections associations deletion statement",
     "Failed to delete collections associations for image id: ",
     "Could not remove image from collections"},
    {"DELETE FROM duplicate_items WHERE image_id = ?", "Failed to prepare duplicates deletion statement",
     "Failed to delete duplicate records for image id: ",
     "Could not remove image duplicate information"},
    {"DELETE FROM favorite_images WHERE image_id = ?",
     "Failed to prepare favorites associations deletion statement",
     "Failed to delete favorites associations for image id: ",
     "Could not remove image from favorites"},
    {"DELETE FROM reimagines WHERE image_id = ?",
     "Failed to prepare reimagines associations deletion statement",
     "Failed to delete reimagines associations for image id: ",
     "Could not remove image from reimagines"},
    {"DELETE FROM face_images WHERE image_id = ?",
     "Failed to prepare face images associations deletion statement",
     "Failed to delete face images associations for image id: ",
     "Could not remove image from face images"},
    {"DELETE FROM face_image_embeddings WHERE image_id = ?",
     "Failed to prepare face embeddings associations deletion statement",
     "Failed to delete face embeddings associations for image id: ",
     "Could not remove image from face embeddings"},
};

// Counters never go below zero; the folder's next recount makes them exact.
constexpr std::string_view kCountSql =
    "UPDATE folders SET images_count = MAX(images_count - 1, 0), "
    "indexed_count = MAX(indexed_count - 1, 0) WHERE id = ?";

// Read on a connection of its own: a failing lookup, like a missing row,
// means there is nothing to delete.
DbResult<std::vector<std::int64_t>> ids_of(const std::string& path, std::int64_t folder_id) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(DbFailure{0, connection.error().text()});
  std::vector<std::int64_t> ids;
  {
    auto statement = Statement::prepare(*connection, kIdsSql);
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

}  // namespace

Status process_deleted_image_file(const std::string& path, std::int64_t folder_id) {
  ContextMap context{{"file_path", path}, {"folder_id", std::to_string(folder_id)}};
  auto ids = ids_of(path, folder_id);
  if (!ids || ids->empty()) {
    log_warn("client_lib::images", "File not found in database, skipping: " + path);
    return {};
  }
  context["image_id"] = std::to_string(ids->front());

  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin deletion operation", "Could not complete deletion operation",
      "The image may not have been fully removed, please try again");
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    for (const std::int64_t id : *ids) {
      for (const Cleanup& cleanup : kCleanups) {
        const std::string failed = std::string(cleanup.execute_dev) + std::to_string(id);
        const StatementTexts texts{{cleanup.prepare_dev, kSetUp, kActionRetryOrRestart},
                                   {failed, cleanup.display, kPartial}};
        if (auto done = execute(connection, cleanup.sql, {id}, kMethod, context, texts); !done) {
          return done;
        }
      }
    }
    const std::string remove_failed = "Failed to delete image record for path: " + path;
    const StatementTexts remove{
        {"Failed to prepare image deletion statement", kSetUp, kActionRetryOrRestart},
        {remove_failed, "Could not remove image from database",
         "The image may remain in the database, try reindexing the folder"}};
    if (auto done = execute(connection, "DELETE FROM images WHERE path = ? AND folder_id = ?",
                            {path, folder_id}, kMethod, context, remove);
        !done) {
      return done;
    }
    return update_folder_counts(connection, kCountSql, {folder_id}, folder_id, kMethod, context,
                                "The image was deleted but folder statistics may be incorrect");
  });
}

}  // namespace quillory
