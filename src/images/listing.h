// Listing and searching the images of a folder.
//
// list_images_simple pages through a folder's images, newest modification
// first, with optional date and people filters; the folder scans use it too.
// list_images (commands.h) adds the two vector modes: a text search, whose
// query vector comes from the caller's SearchVectorLookup, and a similar-image
// search around a stored vector. Both ask the vector index for the 200
// nearest images of the whole library and only then filter by folder, dates
// and people, so a search never yields more than 200 images over all its
// pages.
//
// Every returned image carries thumbnail_path only when that file exists.
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

Result<std::vector<Image>> list_images_simple(
    std::int64_t folder_id, std::int64_t offset, std::int64_t limit,
    std::optional<std::int64_t> start_timestamp, std::optional<std::int64_t> end_timestamp,
    const std::optional<std::vector<std::int64_t>>& people_ids);

}  // namespace quillory
