/*
 * Fetches single image rows and turns them into Image records, and ties the catalogue's file-stamp
 * functions to the image tables. A lookup by path goes through the shared catalogue code, while a
 * lookup by id prepares and runs its own statement on one connection. Both end in image_from_row,
 * which reads columns by position, so the selected column order and that function have to change
 * together.
 */
#include "images/lookups.h"

#include "images/detail/image_tables.h"

namespace quillory {
namespace {

constexpr std::string_view kMaybeDeleted = "The image might have been deleted or not yet indexed";

// A row waiting for its file answers as a missing one: commands by id act on
// the file, which is gone.
std::string by_id_sql() {
  return "SELECT " + std::string(image_tables().record_columns) +
         " FROM images WHERE id = ? AND vanished_at IS NULL";
}

// The SQL has one placeholder, the id, which run_image_by_id binds when it runs the statement.
DbResult<Statement> prepare_image_by_id(const Connection& connection) {
  return Statement::prepare(connection, by_id_sql());
}

// Keeps three outcomes apart: an error when the statement fails, an empty optional when no row
// matches, and otherwise the image read from the row the statement stands on.
DbResult<std::optional<Image>> run_image_by_id(Statement& statement, std::int64_t id) {
  auto row = run_once(statement, {id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Image>{};
  return std::optional<Image>{image_from_row(statement)};
}

}  // namespace

Image image_from_row(const Statement& row) {
  Image image;
  image.id = row.column_int64(0);
  image.path = row.column_text(1).value_or("");
  image.hash = row.column_text(2).value_or("");
  image.folder_id = row.column_int64(3);
  image.is_optimized = row.column_int64(4) != 0;
  image.created_at = row.column_int64(5);
  image.modified_at = row.column_int64(6);
  image.face_processed = row.column_int64(7) != 0;
  return image;
}

Result<std::optional<Image>> find_image_by_path(const std::string& path, std::int64_t folder_id) {
  // Filled only if the callback runs, so a lookup that succeeds without a row returns it empty.
  std::optional<Image> image;
  auto found =
      find_by_path(image_tables(), path, folder_id, [&](const Statement& row) -> DbResult<void> {
        image = image_from_row(row);
        // Set here because image_from_row stops at column 7 and leaves the flag alone.
        image->is_indexed = row.column_int64(kIndexedColumn) != 0;
        return {};
      });
  if (!found) return std::unexpected(found.error());
  return image;
}

Result<Image> get_image_by_path(const std::string& path, std::int64_t folder_id) {
  auto found = find_image_by_path(path, folder_id);
  if (!found) return std::unexpected(found.error());
  // The missing row becomes an error only at this level; callers that must tell it from a database
  // failure use find_image_by_path.
  if (!*found) return std::unexpected(not_found_by_path(image_tables(), path, "no such row"));
  return std::move(**found);
}

Result<Image> get_image_by_id(std::int32_t id) {
  const ContextMap context{{"id", std::to_string(id)}};
  const std::string not_found = "Failed to find image by id: " + std::to_string(id);
  return with_connection([&](const Connection& connection) -> Result<Image> {
    auto statement = prepare_image_by_id(connection);
    if (!statement) {
      return std::unexpected(to_app_error(
          statement.error(), "get_image_by_id", context, "Failed to prepare database statement",
          "Could not set up query to find image", kActionRetryOrRestart));
    }
    auto found = run_image_by_id(*statement, id);
    // A failed query and a missing row give the caller the same message and advice; only the
    // failure text tells them apart. The order of the tests matters, since an optional can be read
    // only from a successful result.
    if (!found || !*found) {
      const std::string failure = found ? "no such row" : found.error().text();
      return std::unexpected(to_app_error(failure, "get_image_by_id", context, not_found,
                                          "Could not locate the image in the database",
                                          kMaybeDeleted));
    }
    return std::move(**found);
  });
}

Result<std::unordered_map<std::int64_t, StoredStamp>> image_file_stamps(std::int64_t folder_id) {
  return stored_file_stamps(image_tables(), folder_id);
}

Status store_image_file_stamp(std::int64_t image_id, const FileStamp& stamp,
                              const std::optional<std::string>& link_target) {
  return store_file_stamp(image_tables(), image_id, stamp, link_target);
}

Status store_image_file_identities(const std::vector<FileIdentity>& rows) {
  return store_file_identities(image_tables(), rows);
}

Result<std::vector<KnownFile>> known_image_files(std::int64_t folder_id) {
  return known_files(image_tables(), folder_id);
}

}  // namespace quillory
