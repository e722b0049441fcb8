// What the two JPEG decoders share (internal to the codec): TurboJPEG reads
// every file whose subsampling it names, and libjpeg's own interface takes
// the rest (4:1:0 and the other valid factors TurboJPEG's header refuses).
// Both hand back the stored pixels; decode_jpeg turns them upright.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_codec/detail/decoders.h"
#include "platform/image_codec/detail/orientation.h"

namespace quillory::codec::detail {

// A DCT scale num/denom, as both interfaces take it.
struct JpegScale {
  int num = 1;
  int denom = 1;
};

// A side of `size` pixels decoded at `scale`, rounded up as libjpeg does.
constexpr int scaled_side(int size, JpegScale scale) {
  return static_cast<int>((static_cast<long long>(size) * scale.num + scale.denom - 1) /
                          scale.denom);
}

// The smallest 1/2^n scale (n <= 3) whose output still covers the minimum in
// both sides; 1/1 when no minimum is asked for or none smaller fits. The
// size is the upright one, the size callers ask about.
JpegScale choose_jpeg_scale(Size upright, const DecodeOptions& options);

// The scale for a file of this stored size whose orientation does (or does
// not) swap its sides.
JpegScale choose_stored_jpeg_scale(int stored_width, int stored_height, bool swaps_sides,
                                   const DecodeOptions& options);

// Adobe CMYK (stored inverted, 0 = full ink, as libjpeg hands it back) into
// the RGB image of the same size.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, RasterImage& rgb);

// Fails before anything is allocated when the decode's buffers would pass
// the budget: the whole stored image at `channels` (progressive files keep
// whole-image coefficient buffers whatever the output scale) with what the
// caller reserved, and beside it, at the `output` size, the RGB image a CMYK
// decode is converted into and the upright copy of a turned one.
CodecResult<void> check_jpeg_budget(int width, int height, int channels, bool cmyk, JpegScale scale,
                                    Orientation orientation, const DecodeOptions& options);

// The stored pixels through libjpeg's own interface, at the scale chosen
// as choose_stored_jpeg_scale does.
CodecResult<RasterImage> decode_jpeg_with_libjpeg(Bytes bytes, Orientation orientation,
                                                  const DecodeOptions& options);

}  // namespace quillory::codec::detail
