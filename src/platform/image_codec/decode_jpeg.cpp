// JPEG through TurboJPEG, with optional DCT-scaled decoding: a thumbnail of a
// 12 MP photo needs only a quarter or an eighth of the coefficients, which
// is roughly ten times faster than a full decode followed by resampling.
#include <turbojpeg.h>

#include <memory>

#include "platform/image_codec/detail/decoders.h"
#include "platform/image_codec/jpeg_scale.h"

namespace quillory::codec::detail {
namespace {

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

std::string tj_error(tjhandle handle) { return std::string("JPEG: ") + tjGetErrorStr2(handle); }

// The smallest 1/2^n scale (n <= 3) whose output still covers the minimum in
// both sides; 1/1 when no minimum is asked for or none smaller fits.
tjscalingfactor choose_scale(int width, int height, const DecodeOptions& options) {
  tjscalingfactor best{1, 1};
  if (!options.minimum_size) return best;
  const Size minimum = options.minimum_size(
      Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  for (int denom = 2; denom <= 8; denom *= 2) {
    const tjscalingfactor factor{1, denom};
    const auto scaled_w = static_cast<std::uint32_t>(TJSCALED(width, factor));
    const auto scaled_h = static_cast<std::uint32_t>(TJSCALED(height, factor));
    if (scaled_w < minimum.width || scaled_h < minimum.height) break;
    best = factor;
  }
  return best;
}

// Adobe writes CMYK inverted (0 = full ink), which is what libjpeg hands back.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, RasterImage& rgb) {
  const std::size_t pixels = std::size_t{rgb.width} * rgb.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned k = cmyk[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      rgb.samples[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
    }
  }
}

}  // namespace

CodecResult<RasterImage> decode_jpeg(Bytes bytes, const DecodeOptions& options) {
  if (bytes.empty()) return std::unexpected("JPEG: no data");
  TjHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected("JPEG: cannot create decoder");
  const auto* data = bytes.data();
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) !=
      0) {
    return std::unexpected(tj_error(handle.get()));
  }
  const bool grey = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int decoded_channels = grey ? 1 : cmyk ? 4 : 3;
  // Judged on the full size: progressive files keep whole-image coefficient
  // buffers whatever the output scale.
  if (auto ok = check_pixel_budget(static_cast<std::uint64_t>(width),
                                   static_cast<std::uint64_t>(height), decoded_channels);
      !ok) {
    return std::unexpected("JPEG: " + ok.error());
  }
  const tjscalingfactor scale = choose_scale(width, height, options);
  const int out_w = TJSCALED(width, scale);
  const int out_h = TJSCALED(height, scale);
  const int pixel_format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;

  RasterImage image = make_raster(static_cast<std::uint32_t>(out_w),
                                  static_cast<std::uint32_t>(out_h), grey ? 1 : 3);
  std::vector<std::uint8_t> cmyk_samples;
  std::uint8_t* target = image.samples.data();
  if (cmyk) {
    cmyk_samples.resize(std::size_t{image.width} * image.height * 4);
    target = cmyk_samples.data();
  }
  if (tjDecompress2(handle.get(), data, size, target, out_w, 0, out_h, pixel_format, 0) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    // A warning (say, a truncated scan) still leaves a usable picture.
    return std::unexpected(tj_error(handle.get()));
  }
  if (cmyk) cmyk_to_rgb(cmyk_samples, image);
  image.source_width = static_cast<std::uint32_t>(width);
  image.source_height = static_cast<std::uint32_t>(height);
  return image;
}

}  // namespace quillory::codec::detail

namespace quillory::codec {

Size jpeg_decoded_size(Size stored, const DecodeOptions& options) {
  const int width = static_cast<int>(stored.width);
  const int height = static_cast<int>(stored.height);
  const tjscalingfactor scale = detail::choose_scale(width, height, options);
  return {static_cast<std::uint32_t>(TJSCALED(width, scale)),
          static_cast<std::uint32_t>(TJSCALED(height, scale))};
}

}  // namespace quillory::codec
