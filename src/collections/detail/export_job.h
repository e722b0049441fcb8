// The export job: everything an export does on the blocking pool.
//
// materialize_to_folder reads the owner, its library folder and every member
// row, closes the database, then (holding the target's lock) writes each
// member into a staging folder that replaces the target directory only once
// it is complete (export_target.h), so a failed export leaves the previous
// one as it was: a byte copy, or, when `mark` is
// given, the image decoded by its extension, marked, flattened to RGB and
// encoded in the format of its extension. Videos are always copied. Members
// are taken in id order (images, then videos), each under its own file name
// or, when an earlier member holds that name, a free numbered one
// (export_names.h). Each file is written under a temporary name in the
// target and renamed into place, never over an existing entry. The first
// failure ends the job; a member whose file is gone fails it with a text
// that names the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "collections/collections.h"
#include "core/error.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::collections_detail {

// Draws a watermark onto a decoded image; empty: no watermark.
using ImageMark = std::function<Result<codec::RasterImage>(const codec::RasterImage&)>;

Result<std::filesystem::path> materialize_to_folder(ExportKind kind, std::int64_t owner_id,
                                                    const ImageMark& mark);

}  // namespace quillory::collections_detail
