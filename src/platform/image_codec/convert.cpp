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

bool in_layout(const RasterImage& image, std::uint8_t channels) {
  return image.channels == channels && image.bits_per_sample == 8;
}

// A new image of `out_channels` 8-bit samples read from `image`.
RasterImage converted(const RasterImage& image, std::uint8_t out_channels) {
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
    if (out_channels == 4)
      dst[3] = image.has_alpha() ? sample8(image, in + image.channels - 1) : 255;
  }
  return out;
}

// Drops the alpha of an 8-bit RGBA image inside its buffer. Pixel i moves
// from 4i to 3i, never past the start of pixel i + 1, so walking forward
// reads every sample before it is overwritten.
RasterImage rgba_to_rgb_in_place(RasterImage image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::uint8_t* samples = image.samples.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) samples[i * 3 + c] = samples[i * 4 + c];
  }
  image.samples.resize(pixels * 3);
  image.channels = 3;
  return image;
}

// Rounds 16-bit samples to 8 bits inside the buffer: sample i moves from 2i
// to i, never ahead of what is still to be read.
RasterImage narrow_in_place(RasterImage image) {
  const std::size_t count = std::size_t{image.width} * image.height * image.channels;
  for (std::size_t i = 0; i < count; ++i) image.samples[i] = sample8(image, i);
  image.samples.resize(count);
  image.bits_per_sample = 8;
  return image;
}

}  // namespace

RasterImage to_8bit(RasterImage&& image) {
  if (image.bits_per_sample == 8) return std::move(image);
  return narrow_in_place(std::move(image));
}

RasterImage to_8bit(const RasterImage& image) {
  if (image.bits_per_sample == 8) return image;
  RasterImage out = detail::make_raster(image.width, image.height, image.channels);
  out.source_width = image.source_width;
  out.source_height = image.source_height;
  const std::size_t count = out.samples.size();
  for (std::size_t i = 0; i < count; ++i) out.samples[i] = sample8(image, i);
  return out;
}

RasterImage to_rgb8(const RasterImage& image) {
  if (in_layout(image, 3)) return image;
  return converted(image, 3);
}

RasterImage to_rgb8(RasterImage&& image) {
  if (in_layout(image, 3)) return std::move(image);
  if (in_layout(image, 4)) return rgba_to_rgb_in_place(std::move(image));
  return converted(image, 3);
}

RasterImage to_rgba8(const RasterImage& image) {
  if (in_layout(image, 4)) return image;
  return converted(image, 4);
}

RasterImage to_rgba8(RasterImage&& image) {
  if (in_layout(image, 4)) return std::move(image);
  return converted(image, 4);
}

}  // namespace quillory::codec
