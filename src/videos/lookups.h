// Reading videos rows as Video records.
//
// Two column sets are mapped by position (see VideoColumns); a column that
// is NULL or of another storage class fails the row. `is_indexed` comes from
// whether the video has a vector, never from the videos.is_indexed column.
// Lookups leave thumbnail_path empty.
//
// Thread-safety: every function opens its own connection; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"
#include "media/catalogue.h"
#include "media/file_stamp.h"

namespace quillory {

enum class VideoColumns {
  // id, path, hash, folder_id, video_created_at, video_modified_at, duration,
  // face_processed (the catalogue's column order), then the is_indexed
  // expression; listings read this set too (a search's distance follows it
  // and is not read)
  by_path,
  // the first eight of by_path; is_indexed false
  by_id,
};

// Maps the current row.
DbResult<Video> read_video_row(const Statement& statement, VideoColumns columns);

// The row of folder `folder_id` whose path equals `path` exactly (library
// folders may nest: the same file then has a row in each, each the folder's
// own). Any failure, including no row, is the logged "not found" Error of
// get_video_by_path.
Result<Video> get_video_by_path(std::string_view path, std::int64_t folder_id);

// The same lookup for callers that must tell "no row" (nullopt) from a
// database failure (an Error): a scan must not insert a second row for a
// path just because the database was busy.
Result<std::optional<Video>> find_video_by_path(std::string_view path, std::int64_t folder_id);

// The file stamps the folder's video rows keep (media/file_stamp.h), by id;
// recording a file's present stamp on a row whose content it still is; and
// which file rows of an older version name (see store_file_identities).
Result<std::unordered_map<std::int64_t, StoredStamp>> video_file_stamps(std::int64_t folder_id);
Status store_video_file_stamp(std::int64_t video_id, const FileStamp& stamp,
                              const std::optional<std::string>& link_target);
Status store_video_file_identities(const std::vector<FileIdentity>& rows);
// Every video row of the folder as a check compares it with its file.
Result<std::vector<KnownFile>> known_video_files(std::int64_t folder_id);

}  // namespace quillory
