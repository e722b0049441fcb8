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
// An 8-bit grey PNG, all black, written one row at a time: a huge picture in
// a few hundred kilobytes without ever holding its pixels.
ByteVector write_black_grey_png(std::uint32_t width, std::uint32_t height);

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
struct BmpLayout {
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::vector<std::uint32_t> masks;  // after a 40-byte header, or inside larger ones
  ByteVector palette_bgrx;
  ByteVector pixel_data;
};
ByteVector write_bmp(const BmpLayout& desc);

// A picture whose quadrants are red (top left), green (top right), blue
// (bottom left) and white (bottom right): every turn and mirror of it has
// its own corners, and they survive JPEG and resampling.
codec::RasterImage quadrant_image(std::uint32_t width, std::uint32_t height);

// The colours at the centres of an image's quadrants, top left, top right,
// bottom left, bottom right: "red", "green", "blue", "white" or "other".
std::vector<std::string> quadrant_colours(const codec::RasterImage& image);

// What quadrant_colours gives for an upright quadrant_image.
inline const std::vector<std::string> kUprightQuadrants{"red", "green", "blue", "white"};

// The pixels a camera stores for `upright` under an EXIF orientation (1-8):
// turned so that a viewer following the tag shows `upright`.
codec::RasterImage stored_for_orientation(const codec::RasterImage& upright, int orientation);

// A JPEG as a camera writes it: stored_for_orientation's pixels, and the
// EXIF Orientation tag.
ByteVector oriented_jpeg(const codec::RasterImage& upright, int orientation, int quality = 90);

// The JPEG with an Exif APP1 segment holding only the Orientation tag put
// right after its start marker (little- or big-endian TIFF block).
ByteVector with_exif_orientation(const ByteVector& jpeg, int orientation, bool big_endian = false);

// A PNG with an eXIf chunk, and a WebP with an EXIF chunk, holding only the
// Orientation tag.
ByteVector png_with_exif_orientation(const ByteVector& png, int orientation);
ByteVector webp_with_exif_orientation(const ByteVector& webp, int orientation);

// An RGB JPEG with 4:1:0 chroma subsampling (luma sampled 4x2 against each
// chroma component), written through libjpeg's own interface.
ByteVector write_jpeg_410(const codec::RasterImage& rgb, int quality = 90);

void write_file(const std::filesystem::path& path, const ByteVector& bytes);
ByteVector read_file(const std::filesystem::path& path);

}  // namespace quillory::test
