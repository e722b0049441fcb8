// The video commands as plain typed functions; the shell's command table
// reads their arguments and writes their results.
//
//   list_videos  (asynchronous)  folderId, offset, limit, searchTerm,
//                startTimestamp, endTimestamp, videoId, peopleIds -> [Video]
//   delete_video (synchronous)   videoId -> null
//
// Thread-safety: reentrant; each call opens its own connections.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "videos/listing.h"

namespace quillory {

// A non-empty search text searches by text (videoId is then ignored);
// otherwise a videoId lists the videos nearest to it; otherwise the plain
// listing, newest modification first.
Result<std::vector<Video>> list_videos(const ListVideosArgs& args,
                                       const SearchVectorLookup& search_vector);

// Removes the video's rows, then its file. The thumbnail stays.
Status delete_video(std::int64_t video_id);

}  // namespace quillory
