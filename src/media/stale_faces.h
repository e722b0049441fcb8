// The faces found in a picture whose content has changed in place.
//
// Face boxes describe the picture they were found in. When a photo's or
// video's content changes in a folder that detects faces, its boxes go in
// the same write as its new hash, and face_processed is cleared, so the
// folder's post-processing looks for the faces of the new picture. The
// people labels on the boxes are held meanwhile (media/held_labels.h): out
// of every listing and count until the new boxes are stored, then back on
// each box found again in its place, gone with each box that is not. A
// folder that does not detect faces keeps boxes and labels as they were:
// nothing would look for faces again.
//
// find_stale_faces reads, before the write opens, whether the folder
// detects faces; drop_stale_faces finds the boxes by their owner (see
// media/face_boxes.h) inside the write, so boxes stored in between go too.
//
// Thread-safety: any thread; find_stale_faces borrows its own connection,
// drop_stale_faces runs on its caller's.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db.h"
#include "core/error.h"
#include "media/catalogue.h"

namespace quillory {

struct StaleFaces {
  bool look_again = false;  // the folder detects faces
};

// What to remove from a row of `tables` in folder `folder_id` when its file
// holds `new_content`; nothing when it does not (optimisation alone
// re-encodes the same picture).
Result<StaleFaces> find_stale_faces(bool new_content, const MediaTables& tables,
                                    std::int64_t folder_id, std::string_view method,
                                    const ContextMap& context);

// Inside the write that stores the new content: holds the labels on the
// row's boxes, removes the boxes and labels, and clears its face_processed
// (nothing when there is nothing to look for again).
Status drop_stale_faces(const Connection& connection, const MediaTables& tables,
                        const StaleFaces& found, std::int64_t id, std::string_view method,
                        const ContextMap& context);

}  // namespace quillory
