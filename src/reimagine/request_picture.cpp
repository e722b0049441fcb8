/*
 * Turns a decoded picture into the base64 JPEG text that the request body carries. The caller
 * decodes with request_decode_options and hands the result to encode_request_picture, which
 * resizes, compresses and encodes it. Both steps take their target from request_picture_size, so
 * the size asked of the decoder and the size sent follow one rule.
 */
#include "reimagine/detail/request_picture.h"

#include "embeddings/service_client.h"
#include "reimagine/detail/base64.h"
#include "reimagine/detail/texts.h"

namespace quillory::reimagine_detail {
namespace {

constexpr int kJpegQuality = 75;

// A reduced decode is smaller than its file, so the target is computed from the source size; if
// either source side is 0, the raster's own size stands in.
codec::Size stored_size(const codec::RasterImage& picture) {
  if (picture.source_width != 0 && picture.source_height != 0) {
    return {picture.source_width, picture.source_height};
  }
  return {picture.width, picture.height};
}

codec::CodecResult<std::vector<std::uint8_t>> prepared_jpeg(const codec::RasterImage& picture) {
  const codec::Size size = request_picture_size(stored_size(picture));
  // Checked before the resize, so a refused size costs no pixel work.
  if (size.width > codec::kJpegMaxSide || size.height > codec::kJpegMaxSide) {
    return std::unexpected("picture of " + std::to_string(size.width) + "x" +
                           std::to_string(size.height) + " exceeds the JPEG side limit");
  }
  // No full-size RGB copy of the decode, which the caller still holds.
  auto resized = codec::resize_to_rgb8(picture, size.width, size.height);
  if (!resized) return std::unexpected(resized.error());
  return codec::encode_jpeg(*resized, kJpegQuality);
}

}  // namespace

codec::Size request_picture_size(codec::Size stored) {
  return request_image_size(stored, kRequestShortSide);
}

codec::DecodeOptions request_decode_options() {
  codec::DecodeOptions options;
  options.minimum_size = [](codec::Size stored) {
    const codec::Size target = request_picture_size(stored);
    // Saturating: a refused panorama needs no reduction at all.
    const auto twice = [](std::uint32_t side) {
      // Doubling 3000000000 would wrap to 1705032704, so sides above 2147483647 become UINT32_MAX
      // instead.
      return side > UINT32_MAX / 2 ? UINT32_MAX : side * 2;
    };
    return codec::Size{twice(target.width), twice(target.height)};
  };
  return options;
}

Result<std::string> encode_request_picture(const codec::RasterImage& picture,
                                           const ContextMap& context) {
  auto jpeg = prepared_jpeg(picture);
  if (!jpeg) return std::unexpected(to_app_error(jpeg.error(), kMethod, context, kEncodeFailed));
  return base64_encode(*jpeg);
}

}  // namespace quillory::reimagine_detail
