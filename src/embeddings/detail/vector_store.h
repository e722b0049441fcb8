// Storage of image and video vectors in the vector tables.
//
// Each write is one transaction on a connection of its own: a batch is stored
// whole or not at all. The k-th vector belongs to the k-th record; the walk
// stops at the end of the shorter list (the service client has already
// refused replies whose count differs from what it sent). Each record's id
// and hash are read: a record whose row went or holds other content by now
// is left out (detail/current_content.h), and the count answered is of the
// records stored. The vector tables accept 1152 floats and nothing else, so a
// vector of another length fails its insert and with it the whole batch; an
// image that already has a vector fails the same way (primary key). A video
// written twice gets two rows.
//
// Thread-safety: any thread; each call owns its connection.
#pragma once

#include <cstddef>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

Result<std::size_t> add_image_embeddings_to_db(const std::vector<Image>& images,
                                               const std::vector<std::vector<float>>& vectors);

Result<std::size_t> add_video_embeddings_to_db(const std::vector<Video>& videos,
                                               const std::vector<std::vector<float>>& vectors);

}  // namespace quillory
