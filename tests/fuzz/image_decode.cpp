// Picture decoding from memory. The catalogue tries every decoder in turn on
// a file it cannot place (each must refuse foreign bytes cleanly), so every
// input goes through all six; a JPEG is also decoded DCT-scaled, the path
// thumbnails take. What decodes is converted and resampled like a thumbnail.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_codec/image_codec.h"

namespace {

using namespace quillory::codec;

// Conversion and resampling cost grows with the picture but takes the same
// paths at any size: only small pictures go on, so that one large legal
// picture does not slow every later input.
constexpr std::uint64_t kExercisePixels = 512 * 512;

void exercise(const RasterImage& image) {
  if (image.samples.size() != image.row_bytes() * image.height) __builtin_trap();
  if (std::uint64_t{image.width} * image.height > kExercisePixels) return;
  const RasterImage rgb = to_rgb8(image);
  const RasterImage rgba = to_rgba8(image);
  (void)resize_lanczos3(rgb, 7, 5);
  (void)resize_lanczos3(rgba, image.width * 2 + 1, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const ImageFormat format : kTrialOrder) {
    if (auto image = decode_image(bytes, format)) exercise(*image);
  }
  DecodeOptions scaled;
  scaled.minimum_size = [](Size) { return Size{8, 8}; };
  if (auto image = decode_image(bytes, ImageFormat::jpeg, scaled)) exercise(*image);
  return 0;
}
