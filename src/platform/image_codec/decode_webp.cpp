// WebP through libwebp; an animation gives its first frame composed on the
// canvas, which is what a viewer shows before playing.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec::detail {
namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The result has four channels even when the animation is opaque, because the decoder composes its
// canvas as RGBA. The decoder only points into `bytes`, so the span has to stay valid until this
// function returns.
CodecResult<RasterImage> decode_first_frame(Bytes bytes, const DecodeOptions& decode_options) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected("WebP: bad library version");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // A view, not a copy: the decoder reads frames through this pointer while it lives.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return std::unexpected("WebP: invalid animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
    return std::unexpected("WebP: invalid animation");
  // The decoder keeps two canvases of its own (the frame and the one before
  // it), both filled by the first frame, beside the copy handed out.
  if (auto ok = check_pixel_budget(info.canvas_width, info.canvas_height, 3 * 4, decode_options);
      !ok) {
    return std::unexpected("WebP: " + ok.error());
  }
  // `frame` will point into a canvas the decoder owns, so it is copied out before `decoder` goes
  // out of scope and must not be freed here. The timestamp is only there because the call demands
  // it.
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
    return std::unexpected("WebP: cannot decode the first frame");
  }
  RasterImage image = make_raster(info.canvas_width, info.canvas_height, 4);
  std::memcpy(image.samples.data(), frame, image.samples.size());
  return image;
}

}  // namespace

// Reads the header first, since it settles the path, the channel count and the size to be checked.
// Only the animated path needs the demuxer; a still image is decoded straight into its raster.
CodecResult<RasterImage> decode_webp(Bytes bytes, const DecodeOptions& options) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected("WebP: not a WebP image");
  }
  if (features.has_animation) return decode_first_frame(bytes, options);
  // Opaque files get three channels, so 640x480 takes 921,600 bytes instead of 1,228,800.
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  // libwebp writes into the raster itself, so one copy of the pixels is counted here, against
  // three for an animation.
  if (auto ok = check_pixel_budget(static_cast<std::uint64_t>(features.width),
                                   static_cast<std::uint64_t>(features.height), channels, options);
      !ok) {
    return std::unexpected("WebP: " + ok.error());
  }
  RasterImage image = make_raster(static_cast<std::uint32_t>(features.width),
                                  static_cast<std::uint32_t>(features.height), channels);
  const auto stride = static_cast<int>(image.row_bytes());
  // The channel count picks the call, so the bytes written per pixel match the raster's layout.
  // Null means the data was corrupt or cut short, and the partly filled raster is dropped.
  const std::uint8_t* done =
      channels == 4 ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.samples.data(),
                                         image.samples.size(), stride)
                    : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.samples.data(),
                                        image.samples.size(), stride);
  if (done == nullptr) return std::unexpected("WebP: corrupt image data");
  return image;
}

}  // namespace quillory::codec::detail

namespace quillory::codec {

// Parses the header without decoding pixels, so success does not prove that the image data is
// intact. The third field is true for lossy files only: lossless and mixed ones both give false.
std::optional<WebpHeader> read_webp_header(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  // format: 1 lossy, 2 lossless, 0 mixed (an animation's frames may differ).
  return WebpHeader{static_cast<std::uint32_t>(features.width),
                    static_cast<std::uint32_t>(features.height), features.format == 1,
                    features.has_animation != 0};
}

}  // namespace quillory::codec
