// The image and video services as the folder scans use them (internal).
//
// A thin layer over the image and video subsystems that fixes how their
// answers are read here: a failed classification counts as "no", thumbnails
// are best effort, and a lookup tells a missing row (nullopt) from a failing
// database (an Error), so that a busy database never makes a known file look
// new.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "media/catalogue.h"
#include "media/file_stamp.h"

namespace quillory::folder_media {

bool is_image(const std::string& path, std::int64_t folder_id);
bool is_video(const std::string& path, std::int64_t folder_id);
// The folder's own row for the path: a nested folder's row for the same
// file is never this folder's.
Result<std::optional<Image>> find_image(const std::string& path, std::int64_t folder_id);
Result<std::optional<Video>> find_video(const std::string& path, std::int64_t folder_id);
bool wants_optimization(const std::string& path, std::int64_t folder_id);
Result<std::string> file_hash(const std::string& path);

// hash: the file's hash when the caller computed it already, else empty.
Status new_image(const std::string& path, std::int64_t folder_id, bool optimize,
                 std::int64_t max_side_size, const std::string& hash = "");
Status changed_image(std::int64_t folder_id, const std::string& hash, const Image& image,
                     bool optimize, std::int64_t max_side_size);
Status deleted_image(const std::string& path, std::int64_t folder_id);
void thumbnail(const Image& image);
Result<bool> moved_image(std::int64_t id, const std::string& from, const std::string& to,
                         std::int64_t folder_id);

// Rows that trade paths, all at once, and rows displaced by them set aside
// (see relocate_catalogued_files).
Result<bool> moved_rows(bool image, const std::vector<FileMove>& moves, std::int64_t folder_id,
                        const std::vector<RowAside>& displaced = {});

// The catalogue's description of images or videos, for what rows of either
// kind go through alike (rows waiting for their files).
const MediaTables& tables(bool image);

Status new_video(const std::string& path, std::int64_t folder_id, const std::string& hash = "");
Status changed_video(std::int64_t folder_id, const std::string& hash, const Video& video);
Status deleted_video(const std::string& path, std::int64_t folder_id);
void thumbnail(const Video& video);
Result<bool> moved_video(std::int64_t id, const std::string& from, const std::string& to,
                         std::int64_t folder_id);

// The stamps the folder's rows keep of their files, by row id; and keeping a
// file's present stamp on a row whose content it still is (best effort: a
// stamp left unrecorded only makes the next check read the file again).
Result<std::unordered_map<std::int64_t, StoredStamp>> image_stamps(std::int64_t folder_id);
Result<std::unordered_map<std::int64_t, StoredStamp>> video_stamps(std::int64_t folder_id);
// keep_stamp reads the link target of the row's path too.
void keep_stamp(const Image& image, const FileStamp& stamp);
void keep_stamp(const Video& video, const FileStamp& stamp);
// Which file rows of an older version name (see store_file_identities).
Status store_identities(bool image, const std::vector<FileIdentity>& rows);
// Every row of the folder as a check compares it with its file.
Result<std::vector<KnownFile>> known_images(std::int64_t folder_id);
Result<std::vector<KnownFile>> known_videos(std::int64_t folder_id);

}  // namespace quillory::folder_media
