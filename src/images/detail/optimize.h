// Optimisation of one image file: shrunk to the folder's size limit (never
// enlarged), re-encoded as lossy WebP at quality 95 with alpha kept and no
// metadata, and the source moved into "_original" beside it.
//
// Nothing is ever lost or overwritten: the WebP is written under a temporary
// name and moved into place only where nothing exists; when the natural name
// (IMG_1.JPG -> IMG_1.webp) is taken, by the user's own file or by a sibling
// of another extension, the next free "IMG_1 (2).webp" is used. The source
// moves into "_original" without replacing anything there (a taken name gets
// the same numbering). A source that is itself .webp is moved into
// "_original" first and its re-encoded form then takes its place.
// "_original" must be a real directory: where a link or a file stands at that
// name the image is not optimised (the failure is logged, nothing moves), so
// an original never leaves the library through a link.
//
// Thread-safety: reentrant; two calls for the same source at once are not
// expected (the scans handle a file once).
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace quillory {

// Returns the path of the WebP file now standing for the source.
Result<std::string> optimize_image(const std::string& path, std::int64_t max_side_size);

}  // namespace quillory
