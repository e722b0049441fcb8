// Image decoding, pixel conversion, Lanczos3 resampling and encoding.
//
// Decoders: JPEG (TurboJPEG; libjpeg for the valid subsamplings TurboJPEG
// does not name, such as 4:1:0), PNG (libpng; an APNG gives its default image,
// the first frame), WebP (libwebp; an animation gives its first frame), GIF
// (giflib; first frame on its logical screen), BMP (our own reader) and TIFF
// (libtiff; first directory). A decoder is chosen by the caller, never sniffed:
// read_image's fallback depends on each decoder rejecting foreign bytes.
//
// Limits: no bound on width or height, but one decoder never allocates more
// than kDecodeBudgetBytes for pixels, its own working copies included (a CMYK
// or TIFF raster, an animation's canvases, the turn of an oriented JPEG); a
// larger image fails like a corrupt one, so a few hundred bytes cannot claim
// gigabytes. The budget is per step: what a caller makes from a decode while
// holding it counts too (DecodeOptions::reserved_bytes_per_pixel, PixelBudget),
// and the resize_to_* reductions never make a full-size copy of a decode that
// is only wanted small. Encoders refuse sizes beyond their formats (JPEG
// 65,500 px, WebP 16,383 px) before allocating anything.
//
// Orientation: a JPEG is turned upright by its EXIF orientation (all eight),
// as WebKit shows it on the page: width, height and the source size are the
// upright ones, and so is the size a DecodeOptions::minimum_size is given
// and returns. WebKit ignores orientation tags of PNG (eXIf) and WebP, and
// so does the codec; a TIFF is read in its stored order. No encoder writes
// metadata (EXIF, ICC, XMP), so nothing turns an encoded picture again.
//
// Failures are technical texts (std::string); callers wrap them into their own
// errors. Every function is reentrant and may run on any thread at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::codec {

template <class T>
using CodecResult = std::expected<T, std::string>;

enum class ImageFormat { jpeg, png, webp, gif, bmp, tiff };

// The order in which an unknown file is tried: a forced format per attempt.
inline constexpr ImageFormat kTrialOrder[] = {ImageFormat::jpeg, ImageFormat::png,
                                              ImageFormat::webp, ImageFormat::gif,
                                              ImageFormat::bmp,  ImageFormat::tiff};

inline constexpr std::uint64_t kDecodeBudgetBytes = 512ull * 1024 * 1024;
inline constexpr std::uint32_t kJpegMaxSide = 65500;
inline constexpr std::uint32_t kWebpMaxSide = 16383;

// The pixel buffers one step holds at once, counted against
// kDecodeBudgetBytes before each is allocated: a step refuses a picture whose
// buffers together would pass the budget, even where each alone would fit.
class PixelBudget {
 public:
  // Counts a buffer of width x height x bytes_per_pixel; false when the
  // step's buffers no longer fit (and every later call is false too).
  bool add(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);
  bool add_bytes(std::uint64_t bytes) { return add(bytes, 1, 1); }

 private:
  std::uint64_t remaining_ = kDecodeBudgetBytes;
};

// The format an extension names (without the dot, any letter case), or
// nullopt: jpg jpeg jfif jpe pjpeg pjp, png apng, webp, gif, bmp dib, tif tiff.
std::optional<ImageFormat> format_from_extension(std::string_view extension);

// Pixels in the layout a decoder produced: 1 grey, 2 grey+alpha, 3 RGB,
// 4 RGBA channels, interleaved, rows top to bottom without padding; 16-bit
// samples are native-endian uint16 pairs of bytes.
struct RasterImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::uint8_t bits_per_sample = 8;
  std::vector<std::uint8_t> samples;
  // The picture's full (upright) size before any decode-time reduction (DCT
  // scaling); equal to width/height unless a smaller decode was granted.
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;

  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t row_bytes() const {
    return std::size_t{width} * channels * (bits_per_sample / 8);
  }
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct DecodeOptions {
  // Given the picture's full upright size, the smallest upright size the
  // caller can use. A JPEG is then decoded at the smallest 1/2^n DCT scale
  // that still covers it in both sides; other formats ignore it. Unset: full
  // size.
  std::function<Size(Size)> minimum_size;
  // Bytes per pixel the caller will allocate besides the decoded image (its
  // own conversions of it), counted with it against kDecodeBudgetBytes: an
  // image whose copies would pass the budget fails before anything is
  // allocated, like one too large to decode.
  std::uint64_t reserved_bytes_per_pixel = 0;
};

CodecResult<RasterImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                      const DecodeOptions& options = {});

// The format whose signature the bytes begin with (BMP: with a header size
// its decoder reads), or nullopt. Only the first bytes are looked at: a
// match says what the bytes claim to be, not that they decode.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// Reads a whole regular file (symbolic links followed) of at most max_bytes.
// Anything else (a FIFO, a directory, a device) fails without blocking.
CodecResult<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes);

// The first bytes of a regular file, at most max_bytes (all of a shorter
// file), with read_regular_file's rules for what is read at all.
CodecResult<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path,
                                                      std::size_t max_bytes);

// What a WebP's headers say, read without decoding any pixels: the canvas
// size, whether the image data is lossy (VP8, alpha or not) and whether it
// is an animation. nullopt when the bytes are not WebP or end before the
// headers do.
struct WebpHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool lossy = false;
  bool animated = false;
};
std::optional<WebpHeader> read_webp_header(std::span<const std::uint8_t> bytes);

// Decodes a file with the given format; the file is read through
// read_regular_file with kDecodeBudgetBytes as its bound.
CodecResult<RasterImage> decode_image_file(const std::filesystem::path& path, ImageFormat format,
                                           const DecodeOptions& options = {});

// 8-bit conversions: 16-bit samples are rounded to 8 bits, grey spreads over
// RGB, alpha is dropped (to_rgb8) or made opaque where missing (to_rgba8).
// An image already in the wanted layout is passed through (moved if given
// as an rvalue). A const source is read in place, never copied first; an
// 8-bit RGBA rvalue becomes RGB inside its own buffer. Full-size images are
// large enough that every fresh buffer costs more in page faults than the
// conversion itself.
RasterImage to_rgb8(const RasterImage& image);
RasterImage to_rgb8(RasterImage&& image);
RasterImage to_rgba8(const RasterImage& image);
RasterImage to_rgba8(RasterImage&& image);
// 16-bit samples rounded to 8 bits, channels kept: inside the image's own
// buffer when given as an rvalue; an 8-bit image is passed through.
RasterImage to_8bit(const RasterImage& image);
RasterImage to_8bit(RasterImage&& image);

// Separable Lanczos3 (support 3, widened by the scale factor when shrinking)
// of an 8-bit image to exactly width x height, each channel on its own.
// Sizes of 0, or whose output would exceed kDecodeBudgetBytes, are refused.
CodecResult<RasterImage> resize_lanczos3(const RasterImage& image, std::uint32_t width,
                                         std::uint32_t height);

// resize_lanczos3 of to_rgb8(image) (or to_rgba8(image)), pixel for pixel,
// for steps that want a decode small: the picture is resampled in its own
// layout (16-bit samples first rounded to 8 bits, inside the buffer of an
// rvalue) and only the small result is converted, so a grey picture never
// takes three or four bytes a pixel at full size. The source, any 8-bit copy
// of a const 16-bit one, and the outputs count together against the budget.
// An 8-bit RGBA rvalue loses its alpha in place first (RGB only), as to_rgb8.
CodecResult<RasterImage> resize_to_rgb8(const RasterImage& image, std::uint32_t width,
                                        std::uint32_t height);
CodecResult<RasterImage> resize_to_rgb8(RasterImage&& image, std::uint32_t width,
                                        std::uint32_t height);
CodecResult<RasterImage> resize_to_rgba8(RasterImage&& image, std::uint32_t width,
                                         std::uint32_t height);

// Encoders into memory. JPEG takes 8-bit grey or RGB (quality 1-100, 4:2:0);
// PNG 8-bit grey, grey+alpha, RGB or RGBA; WebP 8-bit RGB or RGBA.
CodecResult<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, int quality);
CodecResult<std::vector<std::uint8_t>> encode_png(const RasterImage& image);
// A PNG of the same layouts made for speed (one filter, fast deflate): about
// a tenth of encode_png's CPU for a few percent more bytes. For pictures that
// are sent once, not for files that are kept.
CodecResult<std::vector<std::uint8_t>> encode_png_quick(const RasterImage& image);
CodecResult<std::vector<std::uint8_t>> encode_webp_lossless(const RasterImage& image);
// libwebp's default configuration apart from the quality; alpha is kept and
// compressed.
CodecResult<std::vector<std::uint8_t>> encode_webp_lossy(const RasterImage& image, float quality);

}  // namespace quillory::codec
