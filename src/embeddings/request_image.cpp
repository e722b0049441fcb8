// Request pictures: the sizes, the PNG hex text, and the batches of images and
// video frames that the embedding and face requests send.
#include <algorithm>
#include <array>

#include "core/log.h"
#include "embeddings/detail/service_internal.h"
#include "images/decode.h"
#include "media/sizes.h"

namespace quillory {

using namespace embeddings_detail;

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

codec::CodecResult<std::string> encode_request_image_at(const codec::RasterImage& picture,
                                                        codec::Size size) {
  const bool is_rgb8 = picture.channels == 3 && picture.bits_per_sample == 8;
  auto resized = is_rgb8 ? codec::resize_lanczos3(picture, size.width, size.height)
                         : codec::resize_lanczos3(codec::to_rgb8(picture), size.width, size.height);
  if (!resized) return std::unexpected(resized.error());
  auto png = codec::encode_png(*resized);
  if (!png) return std::unexpected(png.error());
  static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string hex(png->size() * 2, '\0');
  for (std::size_t i = 0; i < png->size(); ++i) {
    hex[2 * i] = kDigits[(*png)[i] >> 4];
    hex[2 * i + 1] = kDigits[(*png)[i] & 0x0f];
  }
  return hex;
}

namespace {

codec::Size stored_size(const codec::RasterImage& picture) {
  if (picture.source_width != 0 && picture.source_height != 0) {
    return {picture.source_width, picture.source_height};
  }
  return {picture.width, picture.height};
}

void log_encode_failure(std::string_view failure, std::string_view method,
                        const ContextMap& context) {
  to_app_error(failure, method, context, "Failed to encode image to hex",
               "Could not encode image to hex", kActionRetryOrRestart);
}

codec::RasterImage frame_picture(const VideoFrame& frame) {
  codec::RasterImage picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.channels = 3;
  picture.samples = frame.rgb;
  return picture;
}

}  // namespace

codec::CodecResult<std::string> encode_request_image(const codec::RasterImage& picture,
                                                     std::uint32_t short_side) {
  return encode_request_image_at(picture, request_image_size(stored_size(picture), short_side));
}

namespace embeddings_detail {

Result<EncodedImages> encode_image_batch(const std::vector<Image>& images, std::uint32_t short_side,
                                         std::string_view method, ContextMap& context) {
  context["image_count"] = std::to_string(images.size());
  if (!images.empty()) context["first_image_path"] = images.front().path;
  if (images.size() >= 2) context["last_image_path"] = images.back().path;

  // A JPEG is decoded at the smallest DCT scale that keeps twice the request
  // size; the size itself always comes from the stored picture.
  codec::DecodeOptions options;
  options.minimum_size = [short_side](codec::Size stored) {
    const codec::Size target = request_image_size(stored, short_side);
    return codec::Size{target.width * 2, target.height * 2};
  };
  EncodedImages batch;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    context["current_image_id"] = std::to_string(images[i].id);
    context["current_image_path"] = images[i].path;
    context["current_index"] = std::to_string(i);
    // read_image has logged why, naming the file; one bad file must not cost
    // the rest of its batch their request.
    auto decoded = read_image(images[i].path, options);
    if (!decoded) {
      ++failed;
      continue;
    }
    auto hex = encode_request_image(*decoded, short_side);
    if (!hex) {
      log_encode_failure(hex.error(), method, context);
      ++failed;
      continue;
    }
    batch.pictures.push_back(std::move(*hex));
    batch.sent.push_back(images[i]);
  }
  context["successful_count"] = std::to_string(batch.sent.size());
  context["failed_count"] = std::to_string(failed);
  if (batch.sent.empty()) {
    return std::unexpected(to_app_error("No images could be processed", method, context,
                                        "All images in the batch failed to process",
                                        "Could not analyze any images in this batch",
                                        "The images may be corrupted or in unsupported formats"));
  }
  return batch;
}

std::vector<std::string> encode_video_frames(const std::vector<VideoFrame>& frames,
                                             std::string_view method, const ContextMap& context) {
  std::vector<std::string> pictures;
  if (frames.empty()) return pictures;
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
