// The image tile: the design's own image file, made translucent by the
// opacity and resized so that its longer side is s.
#include <algorithm>

#include "watermarks/detail/tiles.h"

namespace quillory::watermarks_detail {
namespace {

constexpr std::string_view kMethod = "load_image_watermark";
// The Lanczos filter tables grow with the output's sides; no tile that a
// decodable target could ask for comes near this.
constexpr std::uint64_t kMaxTileSide = 1u << 18;

// The bytes as any format the codec reads, recognised by content.
codec::CodecResult<codec::RasterImage> decode_any(std::span<const std::uint8_t> bytes) {
  std::string failure = "no decoder accepted the data";
  for (const codec::ImageFormat format : codec::kTrialOrder) {
    auto decoded = codec::decode_image(bytes, format);
    if (decoded) return decoded;
    failure = std::move(decoded.error());
  }
  return std::unexpected(failure);
}

}  // namespace

Result<codec::RasterImage> make_image_tile(const Watermark& design, std::uint32_t size) {
  if (!design.image_data) {
    // Returned as it is, without logging: the editor's own validation
    // normally prevents it.
    return std::unexpected(
        Error{"apply_watermark", "No watermark image data", "Please provide a watermark image"});
  }
  auto decoded = decode_any(*design.image_data);
  if (!decoded) {
    return std::unexpected(
        to_app_error(decoded.error(), kMethod, {}, "Failed to load watermark image",
                     "Unable to load watermark image", "Please try a different image format"));
  }
  codec::RasterImage image = codec::to_rgba8(std::move(*decoded));

  const double factor = design.opacity / 100.0;
  for (std::size_t i = 3; i < image.samples.size(); i += 4) {
    image.samples[i] = to_byte_wide(image.samples[i] * factor);
  }

  const double scale =
      static_cast<double>(size) / static_cast<double>(std::max(image.width, image.height));
  const std::uint64_t width = to_u32(image.width * scale);
  const std::uint64_t height = to_u32(image.height * scale);
  if (width == 0 || height == 0) {
    // Too thin to keep a pixel: a tile that draws nothing.
    image.width = image.source_width = 0;
    image.height = image.source_height = 0;
    image.samples.clear();
    return image;
  }
  if (width > kMaxTileSide || height > kMaxTileSide || !fits_budget(width, height)) {
    return std::unexpected(too_large(kMethod, width, height));
  }
  auto resized = codec::resize_lanczos3(image, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
  if (!resized) return std::unexpected(too_large(kMethod, width, height));
  return std::move(*resized);
}

}  // namespace quillory::watermarks_detail
