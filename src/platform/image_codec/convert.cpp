// Conversions of any decoded layout to 8-bit RGB or RGBA.
#include <cstring>
#include <utility>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec {
namespace {

// Sample i of a pixel as 8 bits; 16-bit samples are rounded, not truncated.
std::uint8_t sample8(const RasterImage& image, std::size_t index) {
  if (image.bits_per_sample == 8) return image.samples[index];
  std::uint16_t value;
  std::memcpy(&value, image.samples.data() + index * 2, 2);
  return static_cast<std::uint8_t>((value + 128u) / 257u);
}

bool is_layout(const RasterImage& image, std::uint8_t channels) {
  return image.channels == channels && image.bits_per_sample == 8;
}

RasterImage convert(const RasterImage& image, std::uint8_t out_channels) {
  RasterImage out = detail::make_raster(image.width, image.height, out_channels);
  out.source_width = image.source_width;
  out.source_height = image.source_height;
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const bool grey = image.channels <= 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t in = i * image.channels;
    std::uint8_t* dst = out.samples.data() + i * out_channels;
    if (grey) {
      dst[0] = dst[1] = dst[2] = sample8(image, in);
    } else {
      for (int c = 0; c < 3; ++c) dst[c] = sample8(image, in + c);
    }
    if (out_channels == 4) dst[3] = image.has_alpha() ? sample8(image, in + image.channels - 1) : 255;
  }
  return out;
}

}  // namespace

RasterImage to_rgb8(RasterImage image) {
  return is_layout(image, 3) ? std::move(image) : convert(image, 3);
}
RasterImage to_rgba8(RasterImage image) {
  return is_layout(image, 4) ? std::move(image) : convert(image, 4);
}
RasterImage rgba8_copy(const RasterImage& image) {
  return is_layout(image, 4) ? image : convert(image, 4);
}

}  // namespace quillory::codec
