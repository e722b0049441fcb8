// JPEG through TurboJPEG, with optional DCT-scaled decoding: a thumbnail of a
// 12 MP photo needs only a quarter or an eighth of the coefficients, which
// is roughly ten times faster than a full decode followed by resampling.
// Files whose subsampling TurboJPEG's header call refuses go through
// libjpeg's own interface; either way the pixels are turned upright by the
// file's EXIF orientation, and the scale is chosen for the upright size.
#include <turbojpeg.h>

#include <memory>

#include "platform/image_codec/decode_budget.h"
#include "platform/image_codec/detail/jpeg.h"
#include "platform/image_codec/detail/orientation.h"
#include "platform/image_codec/jpeg_scale.h"

namespace quillory::codec::detail {
namespace {

// Decodes a JPEG into an upright image, reduced when the caller's minimum size allows it.
// decode_jpeg reads the EXIF orientation first, because the scale depends on the upright size,
// then decodes the stored pixels with TurboJPEG or, if its header call fails, with libjpeg, and
// turns the result last. Scale choice, budget check and CMYK conversion are separate functions
// that work on plain sizes and samples. jpeg_decoded_size uses the same scale choice, so it can
// tell the resulting size without decoding.
struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

std::string tj_error(tjhandle handle) { return std::string("JPEG: ") + tjGetErrorStr2(handle); }

struct TjHeader {
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
};

// The stored pixels of a file whose header TurboJPEG has read.
CodecResult<RasterImage> decode_stored_with_turbojpeg(tjhandle handle, Bytes bytes,
                                                      const TjHeader& header,
                                                      Orientation orientation,
                                                      const DecodeOptions& options) {
  const bool grey = header.colorspace == TJCS_GRAY;
  const bool cmyk = header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK;
  const int decoded_channels = grey ? 1 : cmyk ? 4 : 3;
  const JpegScale scale =
      choose_stored_jpeg_scale(header.width, header.height, swaps_sides(orientation), options);
  if (auto ok = check_jpeg_budget(header.width, header.height, decoded_channels, cmyk, scale,
                                  orientation, options);
      !ok) {
    return std::unexpected("JPEG: " + ok.error());
  }
  const int out_w = scaled_side(header.width, scale);
  const int out_h = scaled_side(header.height, scale);
  const int pixel_format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;

  RasterImage image = make_raster(static_cast<std::uint32_t>(out_w),
                                  static_cast<std::uint32_t>(out_h), grey ? 1 : 3);
  std::vector<std::uint8_t> cmyk_samples;
  std::uint8_t* target = image.samples.data();
  // CMYK is decoded into a buffer of its own with four samples per pixel, because the image holds
  // only three channels.
  if (cmyk) {
    cmyk_samples.resize(std::size_t{image.width} * image.height * 4);
    target = cmyk_samples.data();
  }
  // The scale reaches TurboJPEG only through the requested width and height. The 0 between them is
  // the pitch and means rows without padding, which both target buffers expect.
  if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), target, out_w,
                    0, out_h, pixel_format, 0) != 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING) {
    // A warning (say, a truncated scan) still leaves a usable picture.
    return std::unexpected(tj_error(handle));
  }
  if (cmyk) cmyk_to_rgb(cmyk_samples, image);
  // Records the full stored size, before scaling and before any turn.
  image.source_width = static_cast<std::uint32_t>(header.width);
  image.source_height = static_cast<std::uint32_t>(header.height);
  return image;
}

}  // namespace

// Tries 1/2, 1/4 and 1/8 and keeps the last one whose sides both reach the minimum. For 4000x3000
// with a minimum of 600x450, 1/4 gives 1000x750 and passes, 1/8 gives 500x375 and fails, so 1/4 is
// used. Stopping at the first failure is enough, as smaller scales only shrink the sides further.
JpegScale choose_jpeg_scale(Size upright, const DecodeOptions& options) {
  JpegScale best;
  if (!options.minimum_size) return best;
  const Size minimum = options.minimum_size(upright);
  const int width = static_cast<int>(upright.width);
  const int height = static_cast<int>(upright.height);
  for (int denom = 2; denom <= 8; denom *= 2) {
    const JpegScale scale{1, denom};
    if (static_cast<std::uint32_t>(scaled_side(width, scale)) < minimum.width ||
        static_cast<std::uint32_t>(scaled_side(height, scale)) < minimum.height) {
      break;
    }
    best = scale;
  }
  return best;
}

// The minimum is stated for the upright picture, so a stored 4000x3000 that will be turned on its
// side is judged as 3000x4000. The fraction applies to both sides alike and so holds for the
// stored size as well.
JpegScale choose_stored_jpeg_scale(int stored_width, int stored_height, bool swaps_sides,
                                   const DecodeOptions& options) {
  const auto w = static_cast<std::uint32_t>(stored_width);
  const auto h = static_cast<std::uint32_t>(stored_height);
  return choose_jpeg_scale(swaps_sides ? Size{h, w} : Size{w, h}, options);
}

// Checks the full-size image alone first, then the sum of the buffers a decode may need. A
// 4000x3000 RGB file at half scale that must be turned counts 4000 x 3000 x 3 plus 2000 x 1500 x
// 3, with the caller's reserved bytes per full-size pixel on top.
CodecResult<void> check_jpeg_budget(int width, int height, int channels, bool cmyk, JpegScale scale,
                                    Orientation orientation, const DecodeOptions& options) {
  if (auto ok =
          check_pixel_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                             static_cast<std::uint64_t>(channels), options);
      !ok) {
    return ok;
  }
  const auto out_width = static_cast<std::uint64_t>(scaled_side(width, scale));
  const auto out_height = static_cast<std::uint64_t>(scaled_side(height, scale));
  // CMYK is decoded as four channels but leaves the conversion as three.
  const std::uint64_t out_channels = cmyk ? 3 : static_cast<std::uint64_t>(channels);
  PixelBudget budget;
  budget.add(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
             static_cast<std::uint64_t>(channels) + options.reserved_bytes_per_pixel);
  // Orientation 1 is already upright; 2 to 8 need a second buffer for the turned copy.
  const bool turned = orientation >= 2 && orientation <= 8;
  if ((cmyk && !budget.add(out_width, out_height, out_channels)) ||
      (turned && !budget.add(out_width, out_height, out_channels))) {
    return std::unexpected(
        over_budget_failure("image of " + std::to_string(width) + "x" + std::to_string(height)));
  }
  return {};
}

// Treats samples as inverted, with 255 meaning no ink, so each colour is simply scaled by k.
// Adding 127 rounds to nearest: 200 with k = 127 gives 25527 / 255 = 100, where plain division
// would give 99. The image must already have three channels, and cmyk four samples for each of its
// pixels.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, RasterImage& rgb) {
  const std::size_t pixels = std::size_t{rgb.width} * rgb.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned k = cmyk[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      rgb.samples[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
    }
  }
}

CodecResult<RasterImage> decode_jpeg(Bytes bytes, const DecodeOptions& options) {
  if (bytes.empty()) return std::unexpected("JPEG: no data");
  const Orientation orientation = jpeg_exif_orientation(bytes);
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected("JPEG: cannot create decoder");
  TjHeader header;
  CodecResult<RasterImage> stored;
  if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                          &header.width, &header.height, &header.subsampling,
                          &header.colorspace) == 0) {
    stored = decode_stored_with_turbojpeg(handle.get(), bytes, header, orientation, options);
  } else {
    // TurboJPEG names only the common subsamplings; libjpeg reads every
    // valid file. Its failure on foreign bytes is as cheap as TurboJPEG's.
    const std::string refused = tj_error(handle.get());
    stored = decode_jpeg_with_libjpeg(bytes, orientation, options);
    // When both decoders fail, TurboJPEG's message is reported. A budget refusal from libjpeg is
    // kept instead, so that callers can still recognise an image that is merely too large.
    if (!stored && !exceeds_decode_budget(stored.error())) return std::unexpected(refused);
  }
  if (!stored) return stored;
  return turn_upright(std::move(*stored), orientation);
}

}  // namespace quillory::codec::detail

namespace quillory::codec {

// Takes the upright size, not the stored one. Each side is scaled separately, so the result is the
// same whether the turn comes before or after scaling.
Size jpeg_decoded_size(Size upright, const DecodeOptions& options) {
  const detail::JpegScale scale = detail::choose_jpeg_scale(upright, options);
  return {static_cast<std::uint32_t>(detail::scaled_side(static_cast<int>(upright.width), scale)),
          static_cast<std::uint32_t>(detail::scaled_side(static_cast<int>(upright.height), scale))};
}

}  // namespace quillory::codec
