// Looking up one catalogue image by path or by id.
//
// A path is looked up in one folder: library folders may nest, and then the
// same file has a row in each of them, each the folder's own.
// find_image_by_path separates "no row" (nullopt) from a failing database
// (an Error): a scan that took a busy database for "not indexed" would insert
// a second row for the same file. get_image_by_path keeps the one-result form
// in which a missing row is a failure too; it is never logged, so probing a
// file that is not catalogued leaves no trace.
//
// Each lookup opens and closes its own connection. Records carry no distance
// and no thumbnail path; the lookup by id leaves is_indexed false.
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"
#include "media/catalogue.h"
#include "media/file_stamp.h"

namespace quillory {

Result<std::optional<Image>> find_image_by_path(const std::string& path, std::int64_t folder_id);
Result<Image> get_image_by_path(const std::string& path, std::int64_t folder_id);
Result<Image> get_image_by_id(std::int32_t id);

// The image record of a row whose first eight columns are, in order, id,
// path, hash, folder_id, is_optimized, image_created_at, image_modified_at
// and face_processed (the catalogue's column order). A NULL reads as empty
// or 0; callers that refuse such rows check the columns first. Leaves
// is_indexed, distance and thumbnail_path unset.
Image image_from_row(const Statement& row);

// The file stamps the folder's image rows keep (media/file_stamp.h), by id;
// recording a file's present stamp on a row whose content it still is; and
// which file rows of an older version name (see store_file_identities).
Result<std::unordered_map<std::int64_t, StoredStamp>> image_file_stamps(std::int64_t folder_id);
Status store_image_file_stamp(std::int64_t image_id, const FileStamp& stamp,
                              const std::optional<std::string>& link_target);
Status store_image_file_identities(const std::vector<FileIdentity>& rows);
// Every image row of the folder as a check compares it with its file.
Result<std::vector<KnownFile>> known_image_files(std::int64_t folder_id);

}  // namespace quillory
