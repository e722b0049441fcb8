/*
 * Turns SQLite rows into Image and Video records and runs single statements whose failures become
 * application errors. The row readers fetch each column through two typed helpers that yield
 * nothing when the stored type is not the expected one, and one such column rejects the whole row.
 * Columns are found by position, so a query must select them in exactly the order read here.
 */
#include "collections/detail/member_rows.h"

#include <sqlite3.h>

namespace quillory::collections_detail {

std::optional<std::int64_t> column_integer(const Statement& row, int index) {
  // SQLite would otherwise convert silently: a NULL would read as 0 and the text "12abc" as 12.
  // The type has to be checked before the value is fetched, as a fetch may convert the column.
  if (sqlite3_column_type(row.get(), index) != SQLITE_INTEGER) return std::nullopt;
  return row.column_int64(index);
}

std::optional<std::string> column_string(const Statement& row, int index) {
  if (sqlite3_column_type(row.get(), index) != SQLITE_TEXT) return std::nullopt;
  return row.column_text(index);
}

std::optional<Image> read_image_row(const Statement& row) {
  auto id = column_integer(row, 0);
  auto path = column_string(row, 1);
  auto hash = column_string(row, 2);
  auto folder_id = column_integer(row, 3);
  auto is_optimized = column_integer(row, 4);
  auto created = column_integer(row, 5);
  auto modified = column_integer(row, 6);
  auto face_processed = column_integer(row, 7);
  // Checked before any dereference below; an empty string or a 0 still counts as present.
  if (!id || !path || !hash || !folder_id || !is_optimized || !created || !modified ||
      !face_processed) {
    return std::nullopt;
  }
  Image image;
  image.id = *id;
  image.path = std::move(*path);
  image.hash = std::move(*hash);
  image.folder_id = *folder_id;
  image.is_optimized = *is_optimized != 0;
  image.created_at = *created;
  image.modified_at = *modified;
  image.face_processed = *face_processed != 0;
  return image;
}

std::optional<Video> read_video_row(const Statement& row) {
  auto id = column_integer(row, 0);
  auto path = column_string(row, 1);
  auto hash = column_string(row, 2);
  auto folder_id = column_integer(row, 3);
  auto created = column_integer(row, 4);
  auto modified = column_integer(row, 5);
  // Videos have no is_optimized column, so the dates sit at 4 and 5, not 5 and 6, and duration
  // takes 6.
  auto duration = column_integer(row, 6);
  auto face_processed = column_integer(row, 7);
  if (!id || !path || !hash || !folder_id || !created || !modified || !duration ||
      !face_processed) {
    return std::nullopt;
  }
  Video video;
  video.id = *id;
  video.path = std::move(*path);
  video.hash = std::move(*hash);
  video.folder_id = *folder_id;
  video.created_at = *created;
  video.modified_at = *modified;
  video.duration = *duration;
  video.face_processed = *face_processed != 0;
  return video;
}

Status run_statement(const Connection& connection, std::string_view sql, SqlValues values,
                     std::string_view method, const ContextMap& context, const StepTexts& texts) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), method, context, texts.prepare));
  }
  // Reached only with a compiled statement, so each failure gets the text of its own step.
  if (auto ran = run_once(*statement, values); !ran) {
    return std::unexpected(to_app_error(ran.error(), method, context, texts.run));
  }
  return {};
}

}  // namespace quillory::collections_detail
