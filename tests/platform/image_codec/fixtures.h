// Writers of small test images in every input format, through the real
// libraries (libpng, giflib, libtiff, TurboJPEG) or, for BMP, byte by byte,
// so tests can make exactly the layout they need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_codec/image_codec.h"
#include "support/temp_dir.h"

namespace quillory::test {

using ByteVector = std::vector<std::uint8_t>;

// An 8-bit image whose pixel (x, y) has channel c = (x * 7 + y * 13 + c * 50) % 256,
// or a fixed value per channel when `flat` is given.
codec::RasterImage pattern_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels);
codec::RasterImage flat_image(std::uint32_t width, std::uint32_t height,
                              std::vector<std::uint8_t> pixel);

// PNG of any colour type and depth; `samples` is in PNG order (16-bit
// big-endian). Palette entries (RGB triplets) and tRNS alphas for type 3.
ByteVector write_png(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth,
                     const ByteVector& samples, const ByteVector& palette = {},
                     const ByteVector& trns = {});

// A GIF of several frames with a global palette; each frame covers the whole
// screen unless given a rectangle; transparent index per frame or -1.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  ByteVector indices;
  int transparent = -1;
  bool interlaced = false;
};
ByteVector write_gif(int screen_width, int screen_height, const ByteVector& palette_rgb,
                     const std::vector<GifFrame>& frames);

// TIFF through libtiff: photometric (PHOTOMETRIC_*), samples per pixel,
// bits per sample, with an unassociated alpha as last sample when asked.
ByteVector write_tiff(std::uint32_t width, std::uint32_t height, int photometric,
                      int samples_per_pixel, int bits, const ByteVector& samples,
                      bool alpha = false, const std::vector<std::uint16_t>& colormap = {});

// A small TIFF (deflate, one strip of a few bytes) of `width` x `height` RGB
// pixels with `extra_samples` 8-bit samples beside each: its strip needs
// width x height x (3 + extra_samples) bytes before a pixel is decoded.
ByteVector write_tiff_needing_strip_of(std::uint32_t width, std::uint32_t height,
                                       std::uint16_t extra_samples);

// JPEG of 4-channel CMYK samples (stored inverted, as Adobe writes them).
ByteVector write_cmyk_jpeg(std::uint32_t width, std::uint32_t height, const ByteVector& cmyk);

// BMP with a 40-byte (or given size) header; `pixel_data` is the file's own
// row data, padded as it must be.
struct BmpSpec {
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::vector<std::uint32_t> masks;  // after a 40-byte header, or inside larger ones
  ByteVector palette_bgrx;
  ByteVector pixel_data;
};
ByteVector write_bmp(const BmpSpec& desc);

void write_file(const std::filesystem::path& path, const ByteVector& bytes);
ByteVector read_file(const std::filesystem::path& path);

}  // namespace quillory::test
