// PNG through libpng. libpng reports errors by longjmp, so the two phases
// that may jump (header, rows) live in functions that own no C++ objects;
// the pixel buffer is allocated between them.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec::detail {
namespace {

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  char error[200];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "truncated file");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  int bit_depth;
};

// Reads the header and sets the transformations: palette and low-bit grey
// expand to 8 bits, tRNS becomes alpha, 16-bit samples turn native-endian.
bool read_header(png_structp png, png_infop info, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Width and height are bounded by the pixel budget instead.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) {
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first == 1) png_set_swap(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  layout->channels = png_get_channels(png, info);
  layout->bit_depth = png_get_bit_depth(png, info);
  return true;
}

// Chunks after the image data (an APNG's further frames, text) are not read:
// damage there must not cost the picture.
bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

CodecResult<RasterImage> decode_png(Bytes bytes, const DecodeOptions& options) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return std::unexpected("PNG: bad signature");
  }
  PngSource source{bytes.data(), bytes.size(), 0, {}};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_png_error, on_png_warning);
  if (!reader.png) return std::unexpected("PNG: cannot create decoder");
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return std::unexpected("PNG: cannot create decoder");
  png_set_read_fn(reader.png, &source, read_from_memory);

  PngLayout layout{};
  if (!read_header(reader.png, reader.info, &layout)) {
    return std::unexpected(std::string("PNG: ") + source.error);
  }
  const int sample_bytes = layout.bit_depth == 16 ? 2 : 1;
  if (layout.channels < 1 || layout.channels > 4 || (layout.bit_depth != 8 && sample_bytes != 2)) {
    return std::unexpected("PNG: unsupported sample layout");
  }
  if (auto ok =
          check_pixel_budget(layout.width, layout.height,
                             static_cast<std::uint64_t>(layout.channels) * sample_bytes, options);
      !ok) {
    return std::unexpected("PNG: " + ok.error());
  }
  RasterImage image = make_raster(layout.width, layout.height,
                                  static_cast<std::uint8_t>(layout.channels),
                                  static_cast<std::uint8_t>(layout.bit_depth));
  std::vector<png_bytep> rows(layout.height);
  for (png_uint_32 y = 0; y < layout.height; ++y) {
    rows[y] = image.samples.data() + image.row_bytes() * y;
  }
  if (!read_rows(reader.png, rows.data())) {
    return std::unexpected(std::string("PNG: ") + source.error);
  }
  return image;
}

}  // namespace quillory::codec::detail
