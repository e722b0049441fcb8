// Image thumbnails: one JPEG (quality 75, RGB) per image in the data
// directory's thumbnails folder, named by the image id.
//
// make_image_thumbnail writes a missing thumbnail: if anything exists at its
// path it returns at once. remake_image_thumbnail replaces it, for an image
// whose content changed (the thumbnail is named by the id, which stays). Both
// write under a temporary name and move it into place, so an interrupted
// write never leaves a half file that would count as done, and a page
// reading the thumbnail meanwhile gets the old one or the new one whole. JPEGs are decoded at the
// smallest DCT scale that keeps both sides at least twice the thumbnail's, then resampled with
// Lanczos3 to the exact size.
//
// Thread-safety: reentrant; scans, watchers and commands may make thumbnails
// at once (two writers of one thumbnail both succeed; of two makers the
// first one stays, of two remakers the last).
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

// "<data dir>/thumbnails/<id>.jpg"; never fails, never looks at the disk.
std::string get_image_thumbnail_path(const Image& image);
// Its two halves: "<data dir>/thumbnails" and "<id>.jpg".
std::string image_thumbnails_dir();
std::string image_thumbnail_file_name(std::int64_t image_id);

// Uses image.id and image.path; returns the thumbnail path.
Result<std::string> make_image_thumbnail(const Image& image);
Result<std::string> remake_image_thumbnail(const Image& image);

}  // namespace quillory
