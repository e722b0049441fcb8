// The picture sent to the image service: the source's shorter side scaled to
// 1024 pixels (larger and smaller pictures alike) with Lanczos3, as 8-bit RGB
// JPEG at quality 75, in base64.
//
// A picture whose longer side would exceed what JPEG can hold (65,500 px, a
// very wide or tall panorama) is refused before anything is resampled, so an
// extreme aspect ratio cannot claim gigabytes.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "core/error.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::reimagine_detail {

inline constexpr std::uint32_t kRequestShortSide = 1024;

// The size the picture is sent at, from its full upright size.
codec::Size request_picture_size(codec::Size stored);

// Lets a JPEG decode at the smallest DCT scale that keeps twice the request
// size in both directions; the request size still follows the full size.
codec::DecodeOptions request_decode_options();

// The base64 text of the prepared JPEG, or an Error under "reimagine" with
// `context` (the picture cannot be encoded, or is too long for JPEG).
Result<std::string> encode_request_picture(const codec::RasterImage& picture,
                                           const ContextMap& context);

}  // namespace quillory::reimagine_detail
