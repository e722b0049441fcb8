// The pieces of a thumbnail that the plain and the shared-decode paths both
// use (internal).
#pragma once

#include <string>

#include "core/error.h"
#include "core/types.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::images_detail {

// Both sides at least twice the thumbnail's, from the full upright size.
codec::DecodeOptions thumbnail_decode_options();

// Whether anything is at `path` (a made thumbnail stands; only a remake replaces it).
bool thumbnail_exists(const std::string& path);

// Resamples `decoded` (sized from its full upright size, whatever scale it was
// decoded at), encodes and places the thumbnail at `path`: beside what is
// there already, or, with `replace`, in its stead.
Result<std::string> save_thumbnail(const Image& image, const std::string& path,
                                   codec::RasterImage decoded, bool replace = false);

}  // namespace quillory::images_detail
