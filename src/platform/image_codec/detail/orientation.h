// The EXIF orientation of a JPEG and the turn that makes its pixels upright
// (internal to the codec).
//
// WebKit shows a JPEG upright by the Orientation tag of its first Exif APP1
// segment, and the page shows originals through WebKit; whatever the codec
// makes from a JPEG is turned the same way, so thumbnails, request pictures
// and re-encoded files match what the user sees. PNG (eXIf) and WebP (EXIF
// chunk) orientation is ignored, as WebKit ignores it.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image_codec/image_codec.h"

namespace quillory::codec::detail {

// The EXIF orientation 1-8 that names how the stored pixels are shown:
// 1 as stored, 2 mirrored left-right, 3 turned 180 degrees, 4 mirrored
// top-bottom, 5 transposed, 6 turned 90 degrees clockwise, 7 transversed,
// 8 turned 90 degrees anticlockwise.
using Orientation = std::uint8_t;
inline constexpr Orientation kUpright = 1;

// The orientation of a JPEG's Exif segment before its first scan; 1 when
// there is none, it is malformed or its value is outside 1-8.
Orientation jpeg_exif_orientation(std::span<const std::uint8_t> jpeg);

// Whether the orientation swaps width and height (5 to 8).
constexpr bool swaps_sides(Orientation orientation) { return orientation >= 5 && orientation <= 8; }

// The stored pixels turned upright: width/height and source_width/height
// follow the turn. Orientation 1 (or any value outside 2-8) returns the
// image as it is.
RasterImage turn_upright(RasterImage image, Orientation orientation);

}  // namespace quillory::codec::detail
