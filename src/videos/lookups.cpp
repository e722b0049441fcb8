#include "videos/lookups.h"

#include <sqlite3.h>

#include <array>

namespace quillory {
namespace {

constexpr std::string_view kByPathSql =
    "SELECT id, path, hash, folder_id, video_created_at, video_modified_at, duration, "
    "face_processed, id IN (SELECT video_id FROM video_embeddings) FROM videos WHERE path = ?";

enum class Field { id, path, hash, folder_id, is_indexed, created_at, modified_at, duration, face_processed };

constexpr std::array<Field, 9> kByPathOrder = {Field::id,          Field::path,        Field::hash,
                                               Field::folder_id,   Field::created_at,  Field::modified_at,
                                               Field::duration,    Field::face_processed, Field::is_indexed};
constexpr std::array<Field, 9> kListingOrder = {Field::id,          Field::path,       Field::hash,
                                                Field::folder_id,   Field::is_indexed, Field::created_at,
                                                Field::modified_at, Field::duration,   Field::face_processed};

DbFailure type_failure(int column, const char* wanted) {
  return DbFailure{SQLITE_MISMATCH, "column " + std::to_string(column) + " is not " + wanted};
}

DbResult<std::int64_t> integer_at(const Statement& s, int column) {
  if (sqlite3_column_type(s.get(), column) != SQLITE_INTEGER) return std::unexpected(type_failure(column, "an integer"));
  return s.column_int64(column);
}

DbResult<std::string> text_at(const Statement& s, int column) {
  if (sqlite3_column_type(s.get(), column) != SQLITE_TEXT) return std::unexpected(type_failure(column, "text"));
  return s.column_text(column).value_or(std::string());
}

DbResult<void> read_field(const Statement& s, int column, Field field, Video& v) {
  if (field == Field::path || field == Field::hash) {
    auto text = text_at(s, column);
    if (!text) return std::unexpected(text.error());
    (field == Field::path ? v.path : v.hash) = std::move(*text);
    return {};
  }
  auto n = integer_at(s, column);
  if (!n) return std::unexpected(n.error());
  switch (field) {
    case Field::id: v.id = *n; break;
    case Field::folder_id: v.folder_id = *n; break;
    case Field::is_indexed: v.is_indexed = *n != 0; break;
    case Field::created_at: v.created_at = *n; break;
    case Field::modified_at: v.modified_at = *n; break;
    case Field::duration: v.duration = *n; break;
    case Field::face_processed: v.face_processed = *n != 0; break;
    default: break;
  }
  return {};
}

// The by-path query: a row, no row, or a failure (prepare failures are
// reported separately through `prepare_failed`).
struct PathQuery {
  std::optional<Video> video;
  std::optional<DbFailure> prepare_failure;
  std::optional<DbFailure> query_failure;
};

PathQuery query_by_path(const Connection& connection, std::string_view path) {
  PathQuery out;
  auto statement = Statement::prepare(connection, kByPathSql);
  if (!statement) {
    out.prepare_failure = statement.error();
    return out;
  }
  auto bound = statement->bind_text(1, path);
  auto row = bound ? statement->step() : DbResult<bool>(std::unexpected(bound.error()));
  if (!row) {
    out.query_failure = row.error();
  } else if (*row) {
    auto video = read_video_row(*statement, VideoColumns::by_path);
    if (video) out.video = std::move(*video);
    else out.query_failure = video.error();
  }
  return out;
}

Error prepare_error(const ContextMap& context, const DbFailure& failure) {
  return to_app_error(failure.text(), "get_video_by_path", context,
                      "Failed to prepare database statement", "Could not set up query to find video",
                      kActionRetryOrRestart);
}

}  // namespace

DbResult<Video> read_video_row(const Statement& statement, VideoColumns columns,
                               std::optional<int> skip_column) {
  Video video;
  const auto& order = columns == VideoColumns::listing ? kListingOrder : kByPathOrder;
  const std::size_t count = columns == VideoColumns::by_id ? 8 : 9;
  int column = 0;
  for (std::size_t i = 0; i < count; ++i, ++column) {
    if (skip_column && column == *skip_column) ++column;
    if (auto r = read_field(statement, column, order[i], video); !r) return std::unexpected(r.error());
  }
  return video;
}

Result<Video> get_video_by_path(std::string_view path) {
  const ContextMap context{{"path", std::string(path)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  PathQuery query = query_by_path(*connection, path);
  if (query.prepare_failure) return std::unexpected(prepare_error(context, *query.prepare_failure));
  if (!query.video) {
    const std::string failure = query.query_failure ? query.query_failure->text() : "no row";
    return std::unexpected(to_app_error(failure, "get_video_by_path", context,
                                        "Failed to find video by path: " + std::string(path),
                                        "Could not locate the video in the database",
                                        "The video might have been deleted or not yet indexed"));
  }
  if (auto closed = close_database(std::move(*connection)); !closed) return std::unexpected(closed.error());
  return std::move(*query.video);
}

Result<std::optional<Video>> find_video_by_path(std::string_view path) {
  const ContextMap context{{"path", std::string(path)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  PathQuery query = query_by_path(*connection, path);
  if (query.prepare_failure) return std::unexpected(prepare_error(context, *query.prepare_failure));
  if (query.query_failure) {
    return std::unexpected(to_app_error(query.query_failure->text(), "get_video_by_path", context,
                                        "Failed to find video by path: " + std::string(path),
                                        "Could not locate the video in the database",
                                        "The video might have been deleted or not yet indexed"));
  }
  if (auto closed = close_database(std::move(*connection)); !closed) return std::unexpected(closed.error());
  return std::move(query.video);
}

}  // namespace quillory
