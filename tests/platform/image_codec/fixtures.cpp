/*
 * Builds image files and pixel buffers for tests, and names the colours found in a decoded
 * picture. The PNG and GIF writers collect library output through a callback into a ByteVector,
 * the TIFF writers go through a file that is read back once closed, and the BMP writer lays down
 * its own bytes. For EXIF, stored_for_orientation rearranges pixels, while exif_block supplies one
 * small TIFF block that the JPEG, PNG and WebP functions wrap for their own container.
 * quadrant_image and quadrant_colours are the two ends of a round trip: paint four known colours,
 * then name what came back.
 */
#include "platform/image_codec/fixtures.h"

#include <gif_lib.h>
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/mux.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace quillory::test {

codec::RasterImage pattern_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  codec::RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = channels;
  // Widening the first factor makes the whole product size_t, so a large picture doesn't wrap at
  // 32 bits; the index below does the same.
  image.samples.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Pixel (2, 1), channel 1 gives 14 + 13 + 50 = 77; pixel (30, 10), channel 0 gives 340,
        // which wraps to 84. Neighbours differ, so a shifted row or swapped channel shows up in a
        // comparison.
        image.samples[(std::size_t{y} * width + x) * channels + c] =
            static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) % 256);
      }
    }
  }
  return image;
}

// The length of `pixel` sets the channel count, so {0, 0, 0} gives an RGB image and a four-value
// pixel a four-channel one.
codec::RasterImage flat_image(std::uint32_t width, std::uint32_t height,
                              std::vector<std::uint8_t> pixel) {
  codec::RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = static_cast<std::uint8_t>(pixel.size());
  image.samples.reserve(std::size_t{width} * height * pixel.size());
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.samples.insert(image.samples.end(), pixel.begin(), pixel.end());
  }
  return image;
}

namespace {

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<ByteVector*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// There is nothing to flush in a vector, but the function has to exist: given a null flush
// function, libpng falls back on one that takes the io pointer for a FILE*, and here it is a
// ByteVector.
void png_no_flush(png_structp) {}

}  // namespace

namespace {

// The PNG whose row y is row(y), in PNG order.
ByteVector write_png_rows(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth,
                          const std::function<const std::uint8_t*(std::uint32_t)>& row,
                          const ByteVector& palette, const ByteVector& trns) {
  ByteVector out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass. When a libpng call below fails, it jumps back here with a
  // nonzero value, so this must be set before those calls; the branch frees both structs and turns
  // the failure into an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("write_png failed");
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, width, height, bit_depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> entries;
  // Takes whole RGB triplets only; one or two bytes left over at the end are dropped, and an empty
  // palette writes no PLTE chunk.
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
    entries.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
  }
  if (!entries.empty()) png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  if (!trns.empty()) {
    // The alphas belong to palette entries in order, and entries past the end of a shorter list
    // stay opaque. The null last argument means that no single transparent colour is given, as
    // grey and RGB images would need.
    png_set_tRNS(png, info, const_cast<png_bytep>(trns.data()), static_cast<int>(trns.size()),
                 nullptr);
  }
  // Writes the signature and the chunks that come before the pixels, so the palette and the alphas
  // must be set by now.
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

ByteVector write_png(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth,
                     const ByteVector& samples, const ByteVector& palette, const ByteVector& trns) {
  // Samples stored per pixel. A palette image falls to the last case, since it stores one index
  // per pixel whatever its colours.
  const int channels = colour_type == PNG_COLOR_TYPE_GRAY         ? 1
                       : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : colour_type == PNG_COLOR_TYPE_RGB        ? 3
                       : colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                  : 1;
  // Rows are packed in bits and padded to a whole byte: 3 pixels of 4-bit grey take (12 + 7) / 8 =
  // 2 bytes, 3 pixels of 16-bit RGB take (144 + 7) / 8 = 18. `samples` must hold `height` rows of
  // this size.
  const std::size_t row_bytes = (std::size_t{width} * channels * bit_depth + 7) / 8;
  return write_png_rows(
      width, height, colour_type, bit_depth,
      [&](std::uint32_t y) { return samples.data() + row_bytes * y; }, palette, trns);
}

ByteVector write_black_grey_png(std::uint32_t width, std::uint32_t height) {
  // One row of zeros serves for every y, so memory for the pixels grows with the width alone.
  const ByteVector row(width, 0);
  return write_png_rows(width, height, PNG_COLOR_TYPE_GRAY, 8,
                        [&](std::uint32_t) { return row.data(); }, {}, {});
}

namespace {

int gif_append(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<ByteVector*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  // giflib compares this count with what it asked for and takes a smaller one as a write error.
  return length;
}

}  // namespace

ByteVector write_gif(int screen_width, int screen_height, const ByteVector& palette_rgb,
                     const std::vector<GifFrame>& frames) {
  ByteVector out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  if (!gif) throw std::runtime_error("EGifOpen failed");
  std::vector<GifColorType> colours;
  for (std::size_t i = 0; i + 2 < palette_rgb.size(); i += 3) {
    colours.push_back(GifColorType{palette_rgb[i], palette_rgb[i + 1], palette_rgb[i + 2]});
  }
  // giflib takes only power-of-two colour tables.
  std::size_t table_size = 2;
  while (table_size < colours.size()) table_size *= 2;
  // Rounds up with black: 3 colours become 4, 5 become 8, and an empty palette still gives 2. GIF
  // allows at most 256.
  colours.resize(table_size, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // Selects GIF89a, the version that has graphics control extensions. It must come before the
  // screen descriptor, because that call writes the version into the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map);
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    // Index 0 is a valid transparent colour, so the test is for negative values and not for zero.
    gcb.TransparentColor = frame.transparent >= 0 ? frame.transparent : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    // A graphics control extension applies to the image that follows it, so it goes out before the
    // frame's descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    // Zero stands for the full screen size in that direction. `indices` must then hold w x h
    // entries, row by row from the top, also for an interlaced frame.
    const int w = frame.width ? frame.width : screen_width;
    const int h = frame.height ? frame.height : screen_height;
    EGifPutImageDesc(gif, frame.left, frame.top, w, h, frame.interlaced, nullptr);
    std::vector<int> order;
    if (frame.interlaced) {
      // The four interlace passes. With h = 10 the rows go out as 0, 8, then 4, then 2, 6, then 1,
      // 3, 5, 7, 9. giflib only sets the flag in the descriptor; the caller has to send the lines
      // in this order.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < h; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (const int y : order) {
      EGifPutLine(gif, const_cast<GifPixelType*>(frame.indices.data() + std::size_t(y) * w), w);
    }
  }
  // giflib made its own copy of the map for the screen descriptor, so this one is still ours to
  // free.
  GifFreeMapObject(map);
  // Closing writes the trailer byte and frees `gif`; `out` is a complete file only after this.
  EGifCloseFile(gif, &error);
  return out;
}

namespace {

// A TIFF being written to `path`: one contiguous strip of the whole image.
TIFF* start_tiff(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                 int photometric, int samples_per_pixel, int bits, int compression) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples_per_pixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // As many rows per strip as the image has, which is what makes it a single strip.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  return tiff;
}

}  // namespace

ByteVector write_tiff(std::uint32_t width, std::uint32_t height, int photometric,
                      int samples_per_pixel, int bits, const ByteVector& samples, bool alpha,
                      const std::vector<std::uint16_t>& colormap) {
  TempDir dir;
  const auto path = dir / "fixture.tif";
  TIFF* tiff =
      start_tiff(path, width, height, photometric, samples_per_pixel, bits, COMPRESSION_NONE);
  // The alpha counts in samples_per_pixel, so RGB with alpha is passed as 4; this tag tells
  // readers what the fourth sample means.
  if (alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  if (!colormap.empty()) {
    // The map holds all reds, then all greens, then all blues, not triplets. For 8-bit indices
    // that is 768 entries, so n = 256 and the greens start at 256, the blues at 512.
    const std::size_t n = colormap.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, colormap.data(), colormap.data() + n,
                 colormap.data() + 2 * n);
  }
  const std::size_t row_bytes = (std::size_t{width} * samples_per_pixel * bits + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(samples.data() + row_bytes * y), y, 0);
  }
  // Closing flushes the strip and writes the directory, so the file can be read back only
  // afterwards.
  TIFFClose(tiff);
  return read_file(path);
}

ByteVector write_tiff_needing_strip_of(std::uint32_t width, std::uint32_t height,
                                       std::uint16_t extra_samples) {
  TempDir dir;
  const auto path = dir / "claiming.tif";
  TIFF* tiff = start_tiff(path, width, height, PHOTOMETRIC_RGB, 3 + extra_samples, 8,
                          COMPRESSION_ADOBE_DEFLATE);
  const std::vector<std::uint16_t> kinds(extra_samples, EXTRASAMPLE_UNSPECIFIED);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, extra_samples, kinds.data());
  std::uint8_t strip[16] = {};
  // Raw bytes bypass the deflate encoder, so the file keeps 16 bytes of strip whatever size its
  // tags state. At 1000 x 1000 with one extra sample, the tags call for 4,000,000 decoded bytes.
  TIFFWriteRawStrip(tiff, 0, strip, sizeof strip);
  TIFFClose(tiff);
  return read_file(path);
}

ByteVector write_cmyk_jpeg(std::uint32_t width, std::uint32_t height, const ByteVector& cmyk) {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The pitch of 0 means rows without padding, and the null buffer lets TurboJPEG allocate the
  // output, which is why tjFree releases it. Full chroma resolution and quality 100 keep the loss
  // small.
  if (tjCompress2(handle, cmyk.data(), static_cast<int>(width), 0, static_cast<int>(height),
                  TJPF_CMYK, &buffer, &size, TJSAMP_444, 100, 0) != 0) {
    tjDestroy(handle);
    throw std::runtime_error("CMYK JPEG failed");
  }
  ByteVector out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

codec::RasterImage quadrant_image(std::uint32_t width, std::uint32_t height) {
  codec::RasterImage image = flat_image(width, height, {0, 0, 0});
  const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Bit 1 is the lower half and bit 0 the right half, which matches the order of `colours`. In
      // a 6 x 4 image, pixel (4, 1) gives 0 + 1, green. With an odd size the right and lower
      // halves get the extra column or row.
      const int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      std::memcpy(&image.samples[(std::size_t{y} * width + x) * 3], colours[quadrant], 3);
    }
  }
  return image;
}

std::vector<std::string> quadrant_colours(const codec::RasterImage& image) {
  const codec::RasterImage rgb = codec::to_rgb8(image);
  std::vector<std::string> names;
  for (const auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
    // Samples at one and three quarters of each side: in an 8 x 8 image, columns and rows 2 and 6.
    // These points lie far from the quadrant edges, where JPEG or resampling blends colours.
    const std::uint8_t* p =
        &rgb.samples[(std::size_t{rgb.height * fy / 4} * rgb.width + rgb.width * fx / 4) * 3];
    // Leaves room for lossy coding: 240 still counts as full and 20 as none. Anything from 85 to
    // 170 gives -1, which matches no colour and ends as "other".
    const auto level = [](std::uint8_t v) { return v > 170 ? 1 : v < 85 ? 0 : -1; };
    const int r = level(p[0]), g = level(p[1]), b = level(p[2]);
    names.push_back(r == 1 && g == 0 && b == 0   ? "red"
                    : r == 0 && g == 1 && b == 0 ? "green"
                    : r == 0 && g == 0 && b == 1 ? "blue"
                    : r == 1 && g == 1 && b == 1 ? "white"
                                                 : "other");
  }
  return names;
}

namespace {

// Where stored pixel (sx, sy) of a w x h picture is shown under an EXIF
// orientation, from the tag's definition: which side of the view the
// stored row 0 and column 0 are on.
std::pair<std::uint32_t, std::uint32_t> shown_at(int orientation, std::uint32_t sx,
                                                 std::uint32_t sy, std::uint32_t w,
                                                 std::uint32_t h) {
  switch (orientation) {
    case 2:
      return {w - 1 - sx, sy};  // row 0 top, column 0 right
    case 3:
      return {w - 1 - sx, h - 1 - sy};  // row 0 bottom, column 0 right
    case 4:
      return {sx, h - 1 - sy};  // row 0 bottom, column 0 left
    case 5:
      return {sy, sx};  // row 0 left, column 0 top
    case 6:
      return {h - 1 - sy, sx};  // row 0 right, column 0 top
    case 7:
      return {h - 1 - sy, w - 1 - sx};  // row 0 right, column 0 bottom
    case 8:
      return {sy, w - 1 - sx};  // row 0 left, column 0 bottom
    default:
      return {sx, sy};
  }
}

// The result is always 26 bytes: an 8-byte header and a directory with a single entry. Offsets
// count from the start of this block, so it can be placed in any container unchanged.
ByteVector exif_block(int orientation, bool big_endian) {
  const auto put = [big_endian](ByteVector& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = big_endian ? (bytes - 1 - i) * 8 : i * 8;
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  ByteVector tiff;
  tiff.push_back(big_endian ? 'M' : 'I'), tiff.push_back(big_endian ? 'M' : 'I');
  put(tiff, 42, 2), put(tiff, 8, 4);                       // the first directory follows
  put(tiff, 1, 2);                                         // one entry
  put(tiff, 0x0112, 2), put(tiff, 3, 2), put(tiff, 1, 4);  // Orientation, SHORT, 1
  // A SHORT sits in the first two bytes of the 4-byte value field. Written as one 32-bit number, a
  // big-endian 6 would be 00 00 00 06 and read back as 0.
  put(tiff, static_cast<std::uint32_t>(orientation), 2), put(tiff, 0, 2);
  put(tiff, 0, 4);  // no further directory
  return tiff;
}

}  // namespace

codec::RasterImage stored_for_orientation(const codec::RasterImage& upright, int orientation) {
  // Orientations 5 to 8 exchange rows and columns, so the stored picture has the upright one's
  // height as its width.
  const bool swapped = orientation >= 5 && orientation <= 8;
  const std::uint32_t w = swapped ? upright.height : upright.width;
  const std::uint32_t h = swapped ? upright.width : upright.height;
  codec::RasterImage stored = flat_image(w, h, std::vector<std::uint8_t>(upright.channels, 0));
  for (std::uint32_t sy = 0; sy < h; ++sy) {
    for (std::uint32_t sx = 0; sx < w; ++sx) {
      // Walks the stored pixels and fetches each from where a viewer would show it. For an upright
      // 3 x 4 picture and orientation 6, the stored size is 4 x 3, and stored (0, 0) comes from
      // upright (2, 0), the top right corner.
      const auto [x, y] = shown_at(orientation, sx, sy, w, h);
      std::memcpy(&stored.samples[(std::size_t{sy} * w + sx) * upright.channels],
                  &upright.samples[(std::size_t{y} * upright.width + x) * upright.channels],
                  upright.channels);
    }
  }
  return stored;
}

ByteVector oriented_jpeg(const codec::RasterImage& upright, int orientation, int quality) {
  auto jpeg = codec::encode_jpeg(stored_for_orientation(upright, orientation), quality);
  if (!jpeg) throw std::runtime_error(jpeg.error());
  // The encoder only sees the rearranged pixels; the tag that undoes the rearrangement is added to
  // its output here.
  return with_exif_orientation(*jpeg, orientation);
}

ByteVector with_exif_orientation(const ByteVector& jpeg, int orientation, bool big_endian) {
  ByteVector segment = {'E', 'x', 'i', 'f', 0, 0};
  const ByteVector tiff = exif_block(orientation, big_endian);
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // A JPEG segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written
  // high byte first as 00 22. `jpeg` must begin with the two-byte start marker, since the segment
  // is inserted after it.
  const std::size_t length = segment.size() + 2;
  ByteVector out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length & 0xFF)});
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

ByteVector png_with_exif_orientation(const ByteVector& png, int orientation) {
  const ByteVector data = exif_block(orientation, true);
  ByteVector chunk;
  const auto put32be = [&chunk](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // The length field covers the data alone, 26 bytes, without type or CRC.
  put32be(static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the start at byte 4 and the 4 added to
  // the size.
  put32be(
      static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
  // Before the first IDAT, where the chunk must stand: 8-byte signature,
  // then IHDR of 25 bytes with its length, type and CRC.
  ByteVector out(png.begin(), png.begin() + 33);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

ByteVector webp_with_exif_orientation(const ByteVector& webp, int orientation) {
  const ByteVector exif = exif_block(orientation, false);
  WebPMux* mux = WebPMuxNew();
  const WebPData image{webp.data(), webp.size()};
  const WebPData chunk{exif.data(), exif.size()};
  WebPData assembled{};
  // The calls run in order and stop at the first failure. The final 1 has the mux copy the data,
  // and assembling adds the extended header that a WebP file needs to carry an EXIF chunk.
  if (WebPMuxSetImage(mux, &image, 1) != WEBP_MUX_OK ||
      WebPMuxSetChunk(mux, "EXIF", &chunk, 1) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) {
    WebPMuxDelete(mux);
    throw std::runtime_error("WebP with EXIF failed");
  }
  // Copied out first, because WebPDataClear frees the assembled bytes.
  ByteVector out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

ByteVector write_jpeg_410(const codec::RasterImage& rgb, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer itself; `buffer` and `size` have their final values
  // only after jpeg_finish_compress, and the caller then frees the memory.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = rgb.width;
  info.image_height = rgb.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Set after jpeg_set_defaults, which would overwrite the factors with its own. One MCU then has
  // 4 x 2 luma blocks and one block for each chroma component, 10 in all, the most that the format
  // allows in an interleaved scan.
  info.comp_info[0].h_samp_factor = 4, info.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<std::uint8_t*>(&rgb.samples[std::size_t{info.next_scanline} * rgb.width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  ByteVector out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return out;
}

namespace {
// Low byte first whatever the host's byte order; put32 builds on it, so 0x12345678 becomes 78 56
// 34 12.
void put16(ByteVector& out, std::uint32_t v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void put32(ByteVector& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
}  // namespace

ByteVector write_bmp(const BmpLayout& desc) {
  ByteVector dib;
  put32(dib, desc.header_size);
  put32(dib, static_cast<std::uint32_t>(desc.width));
  // A negative height keeps its two's complement form, so -2 is stored as FE FF FF FF; in BMP that
  // marks rows running from the top down.
  put32(dib, static_cast<std::uint32_t>(desc.height));
  put16(dib, 1);
  put16(dib, desc.bits);
  put32(dib, desc.compression);
  put32(dib, static_cast<std::uint32_t>(desc.pixel_data.size()));
  put32(dib, 2835);
  put32(dib, 2835);
  put32(dib, static_cast<std::uint32_t>(desc.palette_bgrx.size() / 4));
  put32(dib, 0);
  if (desc.header_size > 40) {
    // Larger headers have room for four masks right after the first 40 bytes, and missing ones are
    // written as 0. The resize then fits the header to its stated size: 108 adds 52 zero bytes
    // after byte 56, while 52 cuts off the fourth mask.
    for (std::size_t i = 0; i < 4; ++i) put32(dib, i < desc.masks.size() ? desc.masks[i] : 0);
    dib.resize(desc.header_size, 0);
  } else {
    // With the 40-byte header the masks follow it as separate data, and as they are part of `dib`,
    // the pixel offset below includes them.
    for (const std::uint32_t mask : desc.masks) put32(dib, mask);
  }
  ByteVector out{'B', 'M'};
  // The file header takes 14 bytes. A plain 24-bit image starts its pixels at 14 + 40 = 54; a
  // 256-entry palette moves that to 54 + 1024 = 1078.
  const std::uint32_t offset =
      static_cast<std::uint32_t>(14 + dib.size() + desc.palette_bgrx.size());
  put32(out, static_cast<std::uint32_t>(offset + desc.pixel_data.size()));
  put32(out, 0);
  put32(out, offset);
  out.insert(out.end(), dib.begin(), dib.end());
  out.insert(out.end(), desc.palette_bgrx.begin(), desc.palette_bgrx.end());
  out.insert(out.end(), desc.pixel_data.begin(), desc.pixel_data.end());
  return out;
}

void write_file(const std::filesystem::path& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One check is enough for both steps, since a failed open leaves the stream in a failed state
  // and the write doesn't clear it.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ByteVector read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators copy every byte as it is, without skipping whitespace. A file that
  // can't be opened gives an empty vector and no exception.
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillory::test
