// Listing the videos of a folder: plain (newest modification first), by a
// search text, or by similarity to one video; narrowed by modification dates
// and people. Searches take the 200 nearest vectors of the whole catalogue
// and filter those. Each call uses its own connection.
//
// Thread-safety: reentrant. A text search takes its query vector from the
// caller's SearchVectorLookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "media/search_vector.h"

namespace quillory {

struct VideoFilters {
  std::optional<std::int64_t> start_timestamp;  // inclusive, on video_modified_at
  std::optional<std::int64_t> end_timestamp;    // inclusive
  std::optional<std::vector<std::int64_t>> people_ids;  // every person must be shown
};

// The plain listing; the folder scan reads every known video with it
// (offset 0, a huge limit, no filters).
Result<std::vector<Video>> list_videos_simple(std::int64_t folder_id, std::int64_t offset,
                                              std::int64_t limit, const VideoFilters& filters);

struct ListVideosArgs {
  std::int64_t folder_id = 0;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::optional<std::string> search_term;
  VideoFilters filters;
  std::optional<std::int64_t> video_id;
};

}  // namespace quillory
