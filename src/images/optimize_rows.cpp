// The rows of other library folders on a file the optimiser rewrote follow
// it in the optimising folder's own write.
#include <vector>

#include "images/detail/image_tables.h"
#include "images/detail/optimized_rows.h"
#include "media/catalogue.h"
#include "media/stale_faces.h"

namespace quillory {
namespace {

// Through the (path, folder_id) index: the rows on one path, and for each
// folder whether it has a row on the WebP's path. A folder that has one
// already keeps both rows as they are.
constexpr std::string_view kOtherRowsSql =
    "SELECT images.id, images.hash, folders.detect_faces FROM images "
    "JOIN folders ON folders.id = images.folder_id "
    "WHERE images.path = ?1 AND images.folder_id != ?2 AND images.vanished_at IS NULL "
    "AND NOT EXISTS (SELECT 1 FROM images AS taken WHERE taken.path = ?3 "
    "AND taken.folder_id = images.folder_id AND taken.id != images.id "
    "AND taken.vanished_at IS NULL)";

constexpr std::string_view kDisplay = "Could not update image information in database";

struct OtherRow {
  std::int64_t id = 0;
  std::string hash;
  bool detects_faces = false;
};

Result<std::vector<OtherRow>> other_rows(const Connection& connection, const RewrittenFile& file,
                                         std::int64_t folder_id, std::string_view method,
                                         const ContextMap& context) {
  const ErrorTexts failed{"Failed to read the other folders' rows of an optimized image", kDisplay,
                          kActionRetryOrRestart};
  auto statement = prepare(connection, kOtherRowsSql, method, context, failed);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = bind_values(*statement, {file.from, folder_id, file.to}); !bound) {
    return std::unexpected(to_app_error(bound.error(), method, context, failed));
  }
  std::vector<OtherRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(to_app_error(row.error(), method, context, failed));
    if (!*row) return rows;
    rows.push_back({statement->column_int64(0), statement->column_text(1).value_or(""),
                    statement->column_int64(2) != 0});
  }
}

}  // namespace

Status carry_other_rows(const Connection& connection, const RewrittenFile& file,
                        std::int64_t folder_id, std::string_view method,
                        const ContextMap& context) {
  auto rows = other_rows(connection, file, folder_id, method, context);
  if (!rows) return std::unexpected(rows.error());
  const StampedHash& hashed = *file.hashed;
  const std::optional<FileStamp>& stamp = hashed.stamp;
  const StatementTexts follow{{"Failed to prepare image update statement",
                               "Could not set up database operation", kActionRetryOrRestart},
                              {"Failed to move another folder's record of an optimized image",
                               kDisplay, kActionRetryOrRestart}};
  const StatementTexts drop{
      {"Failed to prepare embeddings deletion statement", "Could not set up database operation",
       kActionRetryOrRestart},
      {"Failed to remove the embeddings of an optimized image", kDisplay, kActionRetryOrRestart}};
  for (const OtherRow& row : *rows) {
    if (auto moved = execute(
            connection, kFollowContentSql,
            {file.to, hashed.hash, file.modified, true, stored_size_value(stamp),
             stored_modified_value(stamp), stored_device_value(stamp), stored_inode_value(stamp),
             link_target_value(hashed.link_target), row.id, file.from},
            method, context, follow);
        !moved) {
      return moved;
    }
    if (auto dropped = execute(connection, kDropVectorSql, {row.id}, method, context, drop);
        !dropped) {
      return dropped;
    }
    // A row that was behind its file (an edit its folder had not heard yet)
    // showed another picture: its faces are of that one. Without the
    // source's hash the picture is taken to be the same.
    const StaleFaces stale{.look_again = row.detects_faces && !file.source_hash.empty() &&
                                         row.hash != file.source_hash};
    if (auto faces = drop_stale_faces(connection, image_tables(), stale, row.id, method, context);
        !faces) {
      return faces;
    }
  }
  return {};
}

}  // namespace quillory
