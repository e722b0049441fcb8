#include "images/lookups.h"

namespace quillory {
namespace {

// The vector table is probed by row id: an IN over it would read every id of
// the table on each lookup, and the watcher looks up every file it is told of.
constexpr std::string_view kByPathSql =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, \n"
    "face_processed, EXISTS (SELECT 1 FROM image_embeddings AS e WHERE e.id = images.id)\n"
    "FROM images \n"
    "WHERE path = ?";
constexpr std::string_view kByIdSql =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed\n"
    "FROM images\n"
    "WHERE id = ?";
constexpr std::string_view kMaybeDeleted = "The image might have been deleted or not yet indexed";

Image map_row(const Statement& row, bool with_indexed) {
  Image image;
  image.id = row.column_int64(0);
  image.path = row.column_text(1).value_or("");
  image.hash = row.column_text(2).value_or("");
  image.folder_id = row.column_int64(3);
  image.is_optimized = row.column_int64(4) != 0;
  image.created_at = row.column_int64(5);
  image.modified_at = row.column_int64(6);
  image.face_processed = row.column_int64(7) != 0;
  image.is_indexed = with_indexed && row.column_int64(8) != 0;
  return image;
}

// Runs a one-row lookup: nullopt for no row, DbFailure for a failed step.
template <class Bind>
DbResult<std::optional<Image>> query_one(Statement& statement, Bind bind, bool with_indexed) {
  if (auto bound = bind(statement); !bound) return std::unexpected(bound.error());
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Image>{};
  return std::optional<Image>{map_row(statement, with_indexed)};
}

struct LookupTexts {
  std::string_view method;
  std::string not_found;
};

// Open, prepare, query, close; a missing row stays a value, not an Error.
template <class Bind>
Result<std::optional<Image>> lookup(std::string_view sql, Bind bind, bool with_indexed,
                                    const LookupTexts& texts, const ContextMap& context) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  DbResult<std::optional<Image>> found;
  {
    // Finalised before closing: a statement left on its row keeps the read lock.
    auto statement = Statement::prepare(*connection, sql);
    if (!statement) {
      return std::unexpected(to_app_error(statement.error(), texts.method, context,
                                          "Failed to prepare database statement",
                                          "Could not set up query to find image", kActionRetryOrRestart));
    }
    found = query_one(*statement, bind, with_indexed);
  }
  if (!found) {
    return std::unexpected(to_app_error(found.error(), texts.method, context, texts.not_found,
                                        "Could not locate the image in the database",
                                        kMaybeDeleted));
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return *found;
}

Error no_row(const LookupTexts& texts, const ContextMap& context) {
  return to_app_error(std::string_view("no such row"), texts.method, context, texts.not_found,
                      "Could not locate the image in the database", kMaybeDeleted);
}

}  // namespace

Result<std::optional<Image>> find_image_by_path(const std::string& path) {
  const ContextMap context{{"path", path}};
  return lookup(
      kByPathSql, [&](Statement& s) { return s.bind_text(1, path); }, true,
      {"get_image_by_path", "Failed to find image by path: " + path}, context);
}

Result<Image> get_image_by_path(const std::string& path) {
  auto found = find_image_by_path(path);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(no_row({"get_image_by_path", "Failed to find image by path: " + path}, {{"path", path}}));
  return std::move(**found);
}

Result<Image> get_image_by_id(std::int32_t id) {
  const ContextMap context{{"id", std::to_string(id)}};
  const LookupTexts texts{"get_image_by_id", "Failed to find image by id: " + std::to_string(id)};
  auto found = lookup(
      kByIdSql, [&](Statement& s) { return s.bind_int64(1, id); }, false, texts, context);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(no_row(texts, context));
  return std::move(**found);
}

DbResult<Statement> prepare_image_by_id(const Connection& connection) {
  return Statement::prepare(connection, kByIdSql);
}

DbResult<std::optional<Image>> run_image_by_id(Statement& statement, std::int64_t id) {
  return query_one(statement, [&](Statement& s) { return s.bind_int64(1, id); }, false);
}

}  // namespace quillory
