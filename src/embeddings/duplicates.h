// The duplicate review commands over the clusters that update_image_clusters
// stores in duplicate_items.
//
// get_potential_duplicates answers up to 100 of a folder's clusters of two or
// more rows, chosen and ordered at random by the database on each call, each
// as its images (is_indexed false, no distance, the thumbnail path whether or
// not the file exists). The clusters and their images are read in one read
// transaction; an image whose row is gone is left out, and a cluster left
// with fewer than two images with it. set_non_duplicates deletes every duplicate_items row
// of the listed images in one transaction: all of them leave or none does.
// The next clustering run may group them again.
//
// Thread-safety: any thread; each call owns its connection.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

// Command get_potential_duplicates (asynchronous).
Result<std::vector<std::vector<Image>>> get_potential_duplicates(std::int64_t folder_id);

// Command set_non_duplicates (synchronous); an empty list is refused before
// the database is opened.
Status set_non_duplicates(const std::vector<std::int64_t>& image_ids);

}  // namespace quillory
