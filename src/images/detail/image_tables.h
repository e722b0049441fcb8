// The image catalogue's description for the shared media catalogue
// (declared with the image pipeline, which others may call).
#pragma once

#include <string_view>

#include "images/indexing.h"

namespace quillory {

// A row follows its file's new content (an edit, an optimisation): path,
// hash, modification date, optimisation, stamp (size, time, device, inode)
// and link target of row ?10, which must still name ?11.
inline constexpr std::string_view kFollowContentSql =
    "UPDATE images SET path = ?, hash = ?, image_modified_at = ?, updated_at = CURRENT_TIMESTAMP, "
    "is_optimized = ?, file_size = ?, file_modified_ns = ?, file_device = ?, file_inode = ?, "
    "link_target = ? WHERE id = ? AND path = ?";
// The vector of a picture the row no longer shows.
inline constexpr std::string_view kDropVectorSql = "DELETE FROM image_embeddings WHERE id = ?";

}  // namespace quillory
