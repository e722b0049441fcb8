// The per-file pipeline of videos, as the folder scans, watchers and the
// deletion command call it.
//
// A new video gets its row (hash, file dates, duration), the folder's
// videos_count goes up, and its thumbnail is made; its vector comes later from
// the folder's post-processing. A changed video gets its row and its vectors
// replaced (and, with new content in a folder that detects faces, loses the
// old picture's faces: media/stale_faces.h); the new vectors are fetched before the write
// transaction opens, so no write lock is held across decoding and a network request. A vanished
// video loses its row and every row that refers to it, and the folder's
// counts go down. Each handler opens its own connection and writes
// in one transaction: a failure leaves nothing half written.
//
// Thumbnails are "<data dir>/thumbnails/video_<id>.jpg": JPEG quality 75,
// shorter side 256, made from the first frame read_video returns, written
// under a temporary name and moved into place. make_video_thumbnail writes a
// missing one; a changed video's is remade (remake_video_thumbnail), and a
// removed video's goes with its row.
//
// Thread-safety: reentrant; handlers for different files may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "media/catalogue.h"

namespace quillory {

// True for mp4, mov, avi, mkv, webm (any letter case) outside the side
// folders (_collections, _reimagines, _groups) below the folder's root.
Result<bool> check_video_file(std::string_view path, std::int64_t folder_id);

std::string get_video_thumbnail_path(const Video& video);
// Uses video.id and video.path; returns the thumbnail path.
Result<std::string> make_video_thumbnail(const Video& video);
Result<std::string> remake_video_thumbnail(const Video& video);

// For a path that has no videos row; `hash` may be empty (then computed).
// A row that already exists for the path in the folder is left alone.
Status process_new_video_file(std::string_view path, std::int64_t folder_id, std::string_view hash);
// Where a changed video's new vectors come from: the video (id, path, folder
// and the hash about to be written) to its vectors, nullopt to keep the
// stored ones, or the Error that makes the change fail.
using ChangedVideoVectorSource =
    std::function<Result<std::optional<std::vector<std::vector<float>>>>(const Video& video)>;

// `video` as read by get_video_by_path; `hash` may be empty. `vectors` is
// asked once, before the write transaction.
Status process_changed_video_file(std::int64_t folder_id, std::string_view hash, const Video& video,
                                  const ChangedVideoVectorSource& vectors);
// A path without a row is logged as a warning and succeeds.
Status process_deleted_video_file(std::string_view path, std::int64_t folder_id);

// The file of row `id` vanished from `from` and is at `to` in the same folder
// with the same content: the row follows it as process_moved_image_file's
// does (id, vectors, faces, memberships and thumbnail kept; dates from `to`).
Result<bool> process_moved_video_file(std::int64_t id, std::string_view from, std::string_view to,
                                      std::int64_t folder_id);
// Several at once, all or none: rows may trade paths (swapped names).
// `displaced`: rows set aside in the same transaction (see
// relocate_catalogued_files).
Result<bool> process_moved_video_files(const std::vector<FileMove>& moves, std::int64_t folder_id,
                                       const std::vector<RowAside>& displaced = {});

// The video catalogue's description, for what is done alike to rows of
// either kind (rows waiting for their files: media/waiting_rows.h).
const MediaTables& video_tables();

}  // namespace quillory
