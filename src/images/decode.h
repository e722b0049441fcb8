// The one place where an image file becomes pixels.
//
// read_image tries the decoder its extension names, then every decoder in a
// fixed order on the file's bytes, so a JPEG named .png still decodes and
// every failure carries the same two texts. Only regular files are read (a
// FIFO named x.jpg fails at once instead of blocking a scan), and each
// decoder refuses images beyond its pixel budget.
//
// Thread-safety: reentrant; no shared state.
#pragma once

#include <string>

#include "core/error.h"
#include "platform/image_codec/image_codec.h"

namespace quillory {

// `options` may ask for a smaller DCT-scaled JPEG decode (thumbnails,
// service requests); the full size stays in source_width/source_height.
// A JPEG comes out upright by its EXIF orientation, as the page shows it.
Result<codec::RasterImage> read_image(const std::string& path,
                                      const codec::DecodeOptions& options = {});

// read_image, also saying which decoder read the file (only a JPEG honours
// `options`, so only then may two decodes of the file differ).
struct DecodedFile {
  codec::RasterImage picture;
  codec::ImageFormat format = codec::ImageFormat::jpeg;
};
Result<DecodedFile> read_image_and_format(const std::string& path,
                                          const codec::DecodeOptions& options = {});

// read_image's failure for a picture beyond the pixel budget, for a step
// that refuses a picture because of what it would make from the decode;
// `failure` says which buffers did not fit.
Error image_too_large_error(const std::string& path, std::string_view failure);

}  // namespace quillory
