// Encoders into memory. None of them writes metadata: the JPEG carries only
// its JFIF header, the PNG only its image chunks, the WebP only its bitstream.
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec {
namespace {

// The gate each encoder here passes before handing raw pointers to a C library. The checks run
// from layout to size to buffer, and the first failure is the one reported, prefixed with
// `format`.
CodecResult<void> check_encodable(const RasterImage& image, std::uint32_t max_side,
                                  std::string_view format, std::initializer_list<int> channels) {
  if (image.bits_per_sample != 8) return std::unexpected(std::string(format) + ": needs 8-bit samples");
  if (std::find(channels.begin(), channels.end(), image.channels) == channels.end()) {
    return std::unexpected(std::string(format) + ": unsupported channel layout");
  }
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string(format) + ": empty image");
  if (image.width > max_side || image.height > max_side) {
    return std::unexpected(std::string(format) + ": " + std::to_string(image.width) + "x" +
                           std::to_string(image.height) + " exceeds the format's largest side " +
                           std::to_string(max_side));
  }
  // A larger buffer is accepted and its tail ignored. A smaller one has to be refused, as the
  // libraries get no buffer length and would read past its end.
  if (image.samples.size() < image.row_bytes() * image.height) {
    return std::unexpected(std::string(format) + ": pixel buffer too small");
  }
  return {};
}

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// --- PNG: libpng longjmps on errors, so the jumping part owns no C++ objects.

struct PngSink {
  // One sink serves as both libpng's error pointer and its I/O pointer. The text sits in a fixed
  // array, so the error handler allocates nothing before it jumps.
  std::vector<std::uint8_t>* out;
  char error[200];
};

// libpng requires that its error handler never return. The message is copied first, cut to 199
// characters if longer, and the jump then lands in the setjmp of write_png.
void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}
void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}
// Passed because libpng, given no flush function, falls back to one that treats the I/O pointer as
// a FILE*.
void flush_nothing(png_structp) {}

// The setjmp sits here, in the frame that makes the writing calls, so that it is still live when
// an error jumps back. Everything with a destructor belongs to encode_png, so the jump skips none.
bool write_png(png_structp png, png_infop info, const RasterImage* image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Indexed by channel count, e.g. 4 gives RGB_ALPHA. Slot 0 is filler that check_encodable keeps
  // out of reach.
  static constexpr int kColourType[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                        PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, image->width, image->height, 8, kColourType[image->channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also runs when creation stopped halfway: libpng accepts a null `png`, and a missing `info` is
  // passed as no pointer at all.
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

// Colour is stored with 4:2:0 chroma, grey as a single component. Quality is clamped, so 0 encodes
// as 1 and 150 as 100.
CodecResult<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, int quality) {
  if (auto ok = check_encodable(image, kJpegMaxSide, "JPEG", {1, 3}); !ok) {
    return std::unexpected(ok.error());
  }
  std::unique_ptr<void, TjDestroy> handle(tjInitCompress());
  if (!handle) return std::unexpected("JPEG: cannot create encoder");
  // Starting from null makes TurboJPEG allocate and grow the buffer itself, which is why tjFree
  // has to release it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool grey = image.channels == 1;
  const int status = tjCompress2(handle.get(), image.samples.data(), static_cast<int>(image.width),
                                 0, static_cast<int>(image.height), grey ? TJPF_GRAY : TJPF_RGB,
                                 &buffer, &size, grey ? TJSAMP_GRAY : TJSAMP_420,
                                 std::clamp(quality, 1, 100), 0);
  // Ownership is taken before the status check, so a buffer left by a failed compression is freed
  // too.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, &tjFree);
  if (status != 0) return std::unexpected(std::string("JPEG: ") + tjGetErrorStr2(handle.get()));
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

CodecResult<std::vector<std::uint8_t>> encode_png(const RasterImage& image) {
  if (auto ok = check_encodable(image, 0x7fffffff, "PNG", {1, 2, 3, 4}); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<std::uint8_t> out;
  // `out` and `sink` are declared before `writer`, so they outlive the libpng struct that points
  // at them.
  PngSink sink{&out, {}};
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (!writer.png) return std::unexpected("PNG: cannot create encoder");
  writer.info = png_create_info_struct(writer.png);
  if (!writer.info) return std::unexpected("PNG: cannot create encoder");
  png_set_write_fn(writer.png, &sink, write_to_memory, flush_nothing);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The cast is there only for libpng's non-const signature; writing does not change the rows.
    rows[y] = const_cast<png_bytep>(image.samples.data() + image.row_bytes() * y);
  }
  if (!write_png(writer.png, writer.info, &image, rows.data())) {
    return std::unexpected(std::string("PNG: ") + sink.error);
  }
  return out;
}

// Uses libwebp's default lossless settings, which may alter the colour under fully transparent
// pixels to compress better. Visible pixels are kept exactly.
CodecResult<std::vector<std::uint8_t>> encode_webp_lossless(const RasterImage& image) {
  if (auto ok = check_encodable(image, kWebpMaxSide, "WebP", {3, 4}); !ok) {
    return std::unexpected(ok.error());
  }
  std::uint8_t* buffer = nullptr;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.row_bytes());
  // A size of 0 signals failure. On success the buffer is libwebp's own and goes back through
  // WebPFree once copied.
  const std::size_t size =
      image.channels == 4 ? WebPEncodeLosslessRGBA(image.samples.data(), w, h, stride, &buffer)
                          : WebPEncodeLosslessRGB(image.samples.data(), w, h, stride, &buffer);
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(buffer, &WebPFree);
  if (size == 0) return std::unexpected("WebP: lossless encoding failed");
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

CodecResult<std::vector<std::uint8_t>> encode_webp_lossy(const RasterImage& image, float quality) {
  if (auto ok = check_encodable(image, kWebpMaxSide, "WebP", {3, 4}); !ok) {
    return std::unexpected(ok.error());
  }
  WebPConfig config;
  // Fills in every default and fails on a library mismatch, so it must come before the fields are
  // set.
  if (!WebPConfigInit(&config)) return std::unexpected("WebP: bad library version");
  config.quality = std::clamp(quality, 0.0f, 100.0f);
  config.lossless = 0;
  config.alpha_compression = 1;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::unexpected("WebP: bad library version");
  // The import below takes its dimensions from these fields, so they are set first.
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  struct PictureFree {
    WebPPicture* picture;
    ~PictureFree() { WebPPictureFree(picture); }
  } free_picture{&picture};
  const int stride = static_cast<int>(image.row_bytes());
  // Copies the pixels into planes owned by `picture`, which `free_picture` releases on each return
  // from here on.
  const int imported = image.channels == 4
                           ? WebPPictureImportRGBA(&picture, image.samples.data(), stride)
                           : WebPPictureImportRGB(&picture, image.samples.data(), stride);
  if (!imported) return std::unexpected("WebP: out of memory");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  struct WriterClear {
    WebPMemoryWriter* writer;
    ~WriterClear() { WebPMemoryWriterClear(writer); }
  } clear_writer{&writer};
  // WebPMemoryWrite finds its writer through `custom_ptr`, so both are set before encoding starts.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    return std::unexpected("WebP: encoding failed (error " + std::to_string(picture.error_code) + ")");
  }
  // Copied out because `clear_writer` frees `writer.mem` on return.
  return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

}  // namespace quillory::codec
