/*
 * Turns rows of the video catalogue into Video records and passes the other lookups on to the
 * shared catalogue with the video tables. Both path lookups go through lookup_path, which keeps
 * "no row" apart from a database failure; they differ only in how they report it. read_video_row
 * is the strict mapper, used by the listings as well.
 */
#include "videos/lookups.h"

#include <sqlite3.h>

#include "videos/detail/video_tables.h"

namespace quillory {
namespace {

// Reported as SQLITE_MISMATCH so that a badly typed column travels the same path as a failure from
// SQLite itself.
DbFailure type_failure(int column, const char* wanted) {
  return DbFailure{SQLITE_MISMATCH, "column " + std::to_string(column) + " is not " + wanted};
}

DbResult<std::int64_t> integer_at(const Statement& s, int column) {
  // The type is checked before the value is read, because SQLite's integer accessor converts: NULL
  // or the text "abc" would quietly become 0.
  if (sqlite3_column_type(s.get(), column) != SQLITE_INTEGER) {
    return std::unexpected(type_failure(column, "an integer"));
  }
  return s.column_int64(column);
}

// An empty string passes, a NULL does not: its type is not SQLITE_TEXT.
DbResult<std::string> text_at(const Statement& s, int column) {
  if (sqlite3_column_type(s.get(), column) != SQLITE_TEXT) {
    return std::unexpected(type_failure(column, "text"));
  }
  return s.column_text(column).value_or(std::string());
}

// The folder's row at `path`, nullopt when there is none.
Result<std::optional<Video>> lookup_path(std::string_view path, std::int64_t folder_id) {
  std::optional<Video> video;
  // The callback runs only when a row is found, so video stays nullopt otherwise; a mapping error
  // returned from it surfaces through found.
  auto found =
      find_by_path(video_tables(), path, folder_id, [&](const Statement& row) -> DbResult<void> {
        auto read = read_video_row(row, VideoColumns::by_path);
        if (!read) return std::unexpected(read.error());
        video = std::move(*read);
        return {};
      });
  if (!found) return std::unexpected(found.error());
  return video;
}

}  // namespace

DbResult<Video> read_video_row(const Statement& statement, VideoColumns columns) {
  Video video;
  // SQLite has no boolean type, so both flags are read as integers and turned into bool after the
  // loop. With by_id the second is never read and stays 0.
  std::int64_t face_processed = 0;
  std::int64_t indexed = 0;
  // Column by column in order: the first that is NULL or mistyped fails the row.
  std::int64_t* const integers[] = {&video.id,        nullptr,           nullptr,
                                    &video.folder_id, &video.created_at, &video.modified_at,
                                    &video.duration,  &face_processed,   &indexed};
  // The result must not exceed the nine entries of the table above, which is indexed by column
  // number.
  const int count = columns == VideoColumns::by_path ? kIndexedColumn + 1 : kRecordColumns;
  for (int column = 0; column < count; ++column) {
    // A null entry marks a text column: 1 is the path, 2 the hash.
    if (integers[column] == nullptr) {
      auto text = text_at(statement, column);
      if (!text) return std::unexpected(text.error());
      (column == 1 ? video.path : video.hash) = std::move(*text);
      continue;
    }
    auto value = integer_at(statement, column);
    if (!value) return std::unexpected(value.error());
    *integers[column] = *value;
  }
  video.face_processed = face_processed != 0;
  video.is_indexed = indexed != 0;
  return video;
}

// Turns a missing row into an Error, for callers that expect the row to exist.
Result<Video> get_video_by_path(std::string_view path, std::int64_t folder_id) {
  auto found = lookup_path(path, folder_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(not_found_by_path(video_tables(), path, "no row"));
  // The first * opens the Result, the second the optional; both were checked above.
  return std::move(**found);
}

Result<std::optional<Video>> find_video_by_path(std::string_view path, std::int64_t folder_id) {
  return lookup_path(path, folder_id);
}

Result<std::unordered_map<std::int64_t, StoredStamp>> video_file_stamps(std::int64_t folder_id) {
  return stored_file_stamps(video_tables(), folder_id);
}

Status store_video_file_stamp(std::int64_t video_id, const FileStamp& stamp,
                              const std::optional<std::string>& link_target) {
  return store_file_stamp(video_tables(), video_id, stamp, link_target);
}

Status store_video_file_identities(const std::vector<FileIdentity>& rows) {
  return store_file_identities(video_tables(), rows);
}

Result<std::vector<KnownFile>> known_video_files(std::int64_t folder_id) {
  return known_files(video_tables(), folder_id);
}

}  // namespace quillory
