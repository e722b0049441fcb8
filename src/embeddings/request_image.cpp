// Request pictures: the sizes, the PNG hex text, and the batches of images and
// video frames that the embedding and face requests send.
#include <algorithm>
#include <array>

#include "core/file_gone.h"
#include "core/log.h"
#include "embeddings/detail/picture_batches.h"
#include "embeddings/detail/request_picture_store.h"
#include "embeddings/detail/service_internal.h"
#include "media/sizes.h"

namespace quillory {

using namespace embeddings_detail;

// Scales the shorter side to short_side and keeps the aspect ratio. With a short side of 224, a
// 400x200 picture has ratio 2 and becomes 448x224; a 200x400 one has ratio 0.5 and becomes
// 224x448. A square takes the second branch and gets short_side both ways. The picture's height is
// a divisor, so callers pass real dimensions.
codec::Size request_image_size(codec::Size picture, std::uint32_t short_side) {
  const float side = static_cast<float>(short_side);
  const float ratio = static_cast<float>(picture.width) / static_cast<float>(picture.height);
  codec::Size size;
  if (ratio > 1.0f) {
    size = {saturate_to_u32(ratio * side), short_side};
  } else {
    size = {short_side, saturate_to_u32(side / ratio)};
  }
  // Extreme aspect ratios must not ask for an empty picture.
  size.width = std::max<std::uint32_t>(size.width, 1);
  size.height = std::max<std::uint32_t>(size.height, 1);
  return size;
}

namespace {

// Each byte's two lowercase hex digits, looked up at once.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  // The high four bits pick the first digit and the low four the second: 0x3f gives '3' and 'f'.
  for (std::size_t i = 0; i < 256; ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 0x0f]};
  return pairs;
}();

std::string hex_text(const std::vector<std::uint8_t>& bytes) {
  // Sized once to exactly two characters per byte, so the loop can write through a bare pointer
  // without growing the string.
  std::string hex(bytes.size() * 2, '\0');
  char* out = hex.data();
  for (const std::uint8_t byte : bytes) {
    *out++ = kHexPairs[byte][0];
    *out++ = kHexPairs[byte][1];
  }
  return hex;
}

// The request picture's PNG at the given size.
codec::CodecResult<std::vector<std::uint8_t>> encode_png_at(const codec::RasterImage& picture,
                                                            codec::Size size) {
  // No full-size RGB copy of the decode, which the caller still holds.
  auto resized = codec::resize_to_rgb8(picture, size.width, size.height);
  if (!resized) return std::unexpected(resized.error());
  // Sent once and kept at most until the fill: the quick encoder's few extra
  // bytes cost far less than zlib's default effort.
  return codec::encode_png_quick(*resized);
}

// Prefers the size of the picture as stored in the file over that of the decoded samples. A decode
// at reduced scale then leads to the same request size as a full one, where rounding in the
// reduced dimensions could otherwise shift it by a pixel.
codec::Size stored_size(const codec::RasterImage& picture) {
  if (picture.source_width != 0 && picture.source_height != 0) {
    return {picture.source_width, picture.source_height};
  }
  return {picture.width, picture.height};
}

// Copies the frame's samples into a three-channel picture, so the frame itself stays untouched.
// The source size is not set here; encode_video_frames passes the target size explicitly.
codec::RasterImage frame_picture(const VideoFrame& frame) {
  codec::RasterImage picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.channels = 3;
  picture.samples = frame.rgb;
  return picture;
}

}  // namespace

// Resizes to exactly the given size without looking at the picture's own proportions; keeping the
// aspect ratio is up to whoever computed the size.
codec::CodecResult<std::string> encode_request_image_at(const codec::RasterImage& picture,
                                                        codec::Size size) {
  auto png = encode_png_at(picture, size);
  if (!png) return std::unexpected(png.error());
  return hex_text(*png);
}

codec::CodecResult<std::string> encode_request_image(const codec::RasterImage& picture,
                                                     std::uint32_t short_side) {
  return encode_request_image_at(picture, request_image_size(stored_size(picture), short_side));
}

namespace embeddings_detail {

codec::DecodeOptions request_decode_options(std::uint32_t short_side) {
  codec::DecodeOptions options;
  // Called with the stored size once that is known, hence a function and not a fixed number. It
  // captures short_side by value because the options outlive this call. The answer is twice the
  // request size each way: 400x200 at a short side of 224 asks for at least 896x448, so the final
  // resize still has detail to work from.
  options.minimum_size = [short_side](codec::Size stored) {
    const codec::Size target = request_image_size(stored, short_side);
    return codec::Size{target.width * 2, target.height * 2};
  };
  return options;
}

// Stops at the PNG bytes, half the length of their hex text, which suits keeping them in the
// store. request_hex_text later turns them into the same text encode_request_image would give, as
// both go through encode_png_at and hex_text.
codec::CodecResult<std::vector<std::uint8_t>> encode_request_png(const codec::RasterImage& picture,
                                                                 std::uint32_t short_side) {
  return encode_png_at(picture, request_image_size(stored_size(picture), short_side));
}

std::string request_hex_text(const std::vector<std::uint8_t>& png) { return hex_text(png); }

// The error object that to_app_error builds is dropped on purpose: callers carry on without the
// picture and return no error for it.
void log_encode_failure(std::string_view failure, std::string_view method,
                        const ContextMap& context) {
  to_app_error(failure, method, context, "Failed to encode image to hex",
               "Could not encode image to hex", kActionRetryOrRestart);
}

Result<EncodedImages> encode_image_batch(const std::vector<Image>& images, std::uint32_t short_side,
                                         std::string_view method, ContextMap& context) {
  // The batch size equals the list's length, so a single call of next covers every image. The
  // local object joins its workers before this function returns.
  PictureBatches batches(images, short_side, method, images.size());
  return batches.next(context);
}

Error no_video_frames_error(std::string_view path, std::string_view method,
                            const ContextMap& context) {
  return file_read_error(path, "No frames could be read from the video", method, context,
                         "Video has no frames to analyze", "Could not analyze this video",
                         "The video may be corrupted or in an unsupported format");
}

// A frame that cannot be encoded is logged and left out, so the result may be shorter than the
// input and positions need not match. No frames give an empty result, not an error.
std::vector<std::string> encode_video_frames(const std::vector<VideoFrame>& frames,
                                             std::string_view method, const ContextMap& context) {
  std::vector<std::string> pictures;
  if (frames.empty()) return pictures;
  // The first frame sets the size for all: a later frame of other dimensions would be stretched to
  // it.
  const codec::Size size =
      request_image_size({frames.front().width, frames.front().height}, kRequestShortSide);
  for (const VideoFrame& frame : frames) {
    auto hex = encode_request_image_at(frame_picture(frame), size);
    if (!hex) {
      log_encode_failure(hex.error(), method, context);
      continue;
    }
    pictures.push_back(std::move(*hex));
  }
  return pictures;
}

}  // namespace embeddings_detail
}  // namespace quillory
