// TIFF through libtiff's RGBA reader, which covers every photometric kind
// (grey, palette, RGB, CMYK, YCbCr; 1 to 16 bits). The first directory is
// the image; its rows are kept in stored order, as for every other format.
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec::detail {
namespace {

struct TiffSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  std::string error;
  // libtiff refused a buffer beyond its memory limit, which is the decode
  // budget: the image is too large, not corrupt.
  bool over_limit = false;
};

// How libtiff words a refusal by the memory limit of its open options.
constexpr std::string_view kLibtiffLimit = "byte limit defined in open options";

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length < 0) return 0;
  const std::size_t count = std::min(static_cast<std::size_t>(length),
                                     source->size - std::min(source->size, source->offset));
  // Nothing is read at or past the end (a seek may go there), where the
  // data pointer may be null or out of bounds.
  if (count > 0) std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = whence == SEEK_CUR ? source->offset : whence == SEEK_END ? source->size : 0;
  source->offset = static_cast<std::size_t>(base + offset);
  return source->offset;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (std::string_view(text).find(kLibtiffLimit) != std::string_view::npos) {
    source->over_limit = true;
  }
  if (source->error.empty()) source->error = std::string(module ? module : "TIFF") + ": " + text;
  return 1;  // handled: nothing reaches stderr
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The failure of an image libtiff refused by its memory limit; `tiff` is
// null until the file is open.
std::string over_limit_failure(TIFF* tiff) {
  std::uint32_t width = 0, height = 0;
  if (tiff != nullptr && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1) {
    return "TIFF: " +
           over_budget_failure("image of " + std::to_string(width) + "x" + std::to_string(height));
  }
  return "TIFF: " + over_budget_failure("image");
}

std::string failure(const TiffSource& source, TIFF* tiff, std::string_view fallback) {
  if (source.over_limit) return over_limit_failure(tiff);
  return "TIFF: " + (source.error.empty() ? std::string(fallback) : source.error);
}

// libtiff hands alpha back premultiplied; the rest of the system works with
// straight alpha.
void unpremultiply(std::uint8_t* pixel) {
  const unsigned alpha = pixel[3];
  if (alpha == 0 || alpha == 255) return;
  for (int c = 0; c < 3; ++c) {
    pixel[c] = static_cast<std::uint8_t>(std::min(255u, (pixel[c] * 255u + alpha / 2) / alpha));
  }
}

}  // namespace

CodecResult<RasterImage> decode_tiff(Bytes bytes, const DecodeOptions& decode_options) {
  TiffSource source{bytes.data(), bytes.size(), 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected("TIFF: cannot create decoder");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kDecodeBudgetBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
  std::unique_ptr<TIFF, TiffClose> tiff(
      TIFFClientOpenExt("memory", "rm", &source, read_proc, write_proc, seek_proc, close_proc,
                        size_proc, map_proc, unmap_proc, options.get()));
  if (!tiff) return std::unexpected(failure(source, nullptr, "not a TIFF image"));

  char message[1024] = {};
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageOK(tiff.get(), message) ||
      !TIFFRGBAImageBegin(&reader, tiff.get(), 0, message)) {
    if (source.over_limit) return std::unexpected(over_limit_failure(tiff.get()));
    return std::unexpected(std::string("TIFF: ") + message);
  }
  struct EndReader {
    TIFFRGBAImage* reader;
    ~EndReader() { TIFFRGBAImageEnd(reader); }
  } end_reader{&reader};
  const std::uint32_t width = reader.width, height = reader.height;
  if (auto ok = check_pixel_budget(width, height, 4, decode_options); !ok) {
    return std::unexpected("TIFF: " + ok.error());
  }
  // Asking for the file's own orientation makes libtiff flip nothing.
  reader.req_orientation = reader.orientation;
  // libtiff's packed pixels are unpacked inside their own buffer, so the
  // picture never takes its four bytes a pixel twice. Pixel i moves from 4i
  // to 3i or 4i, never onto a pixel still to be read.
  const bool alpha = reader.alpha != 0;
  RasterImage image = make_raster(width, height, 4);
  if (!TIFFRGBAImageGet(&reader, reinterpret_cast<std::uint32_t*>(image.samples.data()), width,
                        height)) {
    return std::unexpected(failure(source, tiff.get(), "corrupt image data"));
  }
  const std::size_t pixels = std::size_t{width} * height;
  const std::size_t out_channels = alpha ? 4 : 3;
  std::uint8_t* samples = image.samples.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t abgr;
    std::memcpy(&abgr, samples + i * 4, sizeof abgr);
    std::uint8_t* out = samples + i * out_channels;
    out[0] = static_cast<std::uint8_t>(TIFFGetR(abgr));
    out[1] = static_cast<std::uint8_t>(TIFFGetG(abgr));
    out[2] = static_cast<std::uint8_t>(TIFFGetB(abgr));
    if (alpha) {
      out[3] = static_cast<std::uint8_t>(TIFFGetA(abgr));
      unpremultiply(out);
    }
  }
  image.samples.resize(pixels * out_channels);
  image.channels = static_cast<std::uint8_t>(out_channels);
  return image;
}

}  // namespace quillory::codec::detail
