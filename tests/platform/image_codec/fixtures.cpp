#include "platform/image_codec/fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillory::test {

codec::RasterImage pattern_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  codec::RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = channels;
  image.samples.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        image.samples[(std::size_t{y} * width + x) * channels + c] =
            static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) % 256);
      }
    }
  }
  return image;
}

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
void png_no_flush(png_structp) {}

}  // namespace

ByteVector write_png(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth,
                     const ByteVector& samples, const ByteVector& palette, const ByteVector& trns) {
  ByteVector out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("write_png failed");
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, width, height, bit_depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> entries;
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
    entries.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
  }
  if (!entries.empty()) png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  if (!trns.empty()) {
    png_set_tRNS(png, info, const_cast<png_bytep>(trns.data()), static_cast<int>(trns.size()),
                 nullptr);
  }
  png_write_info(png, info);
  const int channels = colour_type == PNG_COLOR_TYPE_GRAY         ? 1
                       : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : colour_type == PNG_COLOR_TYPE_RGB        ? 3
                       : colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                  : 1;
  const std::size_t row_bytes = (std::size_t{width} * channels * bit_depth + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(samples.data() + row_bytes * y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

int gif_append(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<ByteVector*>(gif->UserData);
  out->insert(out->end(), data, data + length);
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
  colours.resize(table_size, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map);
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = frame.transparent >= 0 ? frame.transparent : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    const int w = frame.width ? frame.width : screen_width;
    const int h = frame.height ? frame.height : screen_height;
    EGifPutImageDesc(gif, frame.left, frame.top, w, h, frame.interlaced, nullptr);
    std::vector<int> order;
    if (frame.interlaced) {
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
  GifFreeMapObject(map);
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
  if (alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  if (!colormap.empty()) {
    const std::size_t n = colormap.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, colormap.data(), colormap.data() + n,
                 colormap.data() + 2 * n);
  }
  const std::size_t row_bytes = (std::size_t{width} * samples_per_pixel * bits + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(samples.data() + row_bytes * y), y, 0);
  }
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
  TIFFWriteRawStrip(tiff, 0, strip, sizeof strip);
  TIFFClose(tiff);
  return read_file(path);
}

ByteVector write_cmyk_jpeg(std::uint32_t width, std::uint32_t height, const ByteVector& cmyk) {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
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

namespace {
void put16(ByteVector& out, std::uint32_t v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void put32(ByteVector& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
}  // namespace

ByteVector write_bmp(const BmpSpec& desc) {
  ByteVector dib;
  put32(dib, desc.header_size);
  put32(dib, static_cast<std::uint32_t>(desc.width));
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
    for (std::size_t i = 0; i < 4; ++i) put32(dib, i < desc.masks.size() ? desc.masks[i] : 0);
    dib.resize(desc.header_size, 0);
  } else {
    for (const std::uint32_t mask : desc.masks) put32(dib, mask);
  }
  ByteVector out{'B', 'M'};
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
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ByteVector read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillory::test
