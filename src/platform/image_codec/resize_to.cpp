// Reductions of a decode to a small 8-bit RGB or RGBA picture. Resampling
// treats every channel on its own with the same weights, so resampling grey
// and spreading it afterwards gives exactly the pixels of spreading first;
// doing it in this order keeps the only full-size buffer the decode itself.
#include <utility>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec {
namespace {

std::string over_budget(std::uint32_t width, std::uint32_t height) {
  return "resize: " + detail::over_budget_failure("picture of " + std::to_string(width) + "x" +
                                                  std::to_string(height));
}

// `image` (8-bit, any layout) resampled, then converted to `channels`, with
// `budget` already holding the source.
CodecResult<RasterImage> resample_then_convert(const RasterImage& image, std::uint32_t width,
                                               std::uint32_t height, std::uint8_t channels,
                                               PixelBudget& budget) {
  const bool converts = image.channels != channels;
  if (!budget.add(width, height, image.channels) ||
      (converts && !budget.add(width, height, channels))) {
    return std::unexpected(over_budget(width, height));
  }
  auto resized = resize_lanczos3(image, width, height);
  if (!resized || !converts) return resized;
  return channels == 3 ? to_rgb8(std::move(*resized)) : to_rgba8(std::move(*resized));
}

CodecResult<RasterImage> resize_owned(RasterImage image, std::uint32_t width, std::uint32_t height,
                                      std::uint8_t channels) {
  image = to_8bit(std::move(image));
  // Dropping alpha in place is cheaper than resampling a channel to drop.
  if (channels == 3 && image.channels == 4) image = to_rgb8(std::move(image));
  PixelBudget budget;
  budget.add_bytes(image.samples.capacity());  // a buffer narrowed in place keeps its size
  return resample_then_convert(image, width, height, channels, budget);
}

}  // namespace

CodecResult<RasterImage> resize_to_rgb8(const RasterImage& image, std::uint32_t width,
                                        std::uint32_t height) {
  PixelBudget budget;
  budget.add_bytes(image.samples.size());
  if (image.bits_per_sample == 8) return resample_then_convert(image, width, height, 3, budget);
  // A borrowed 16-bit source stays as it is, beside its 8-bit copy.
  if (!budget.add(image.width, image.height, image.channels)) {
    return std::unexpected(over_budget(image.width, image.height));
  }
  return resample_then_convert(to_8bit(image), width, height, 3, budget);
}

CodecResult<RasterImage> resize_to_rgb8(RasterImage&& image, std::uint32_t width,
                                        std::uint32_t height) {
  return resize_owned(std::move(image), width, height, 3);
}

CodecResult<RasterImage> resize_to_rgba8(RasterImage&& image, std::uint32_t width,
                                         std::uint32_t height) {
  return resize_owned(std::move(image), width, height, 4);
}

}  // namespace quillory::codec
