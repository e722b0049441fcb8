// The image tile: the design's own image file, made translucent by the
// opacity and resized so that its longer side is s.
//
// The decoded image, its RGBA copy and the resized tile are alive together,
// and all three count against the pixel budget. A design image is only ever
// shown s pixels wide, so one whose copies would pass the budget (a tiny PNG
// of 20000 x 20000 grey pixels asks 400 MB decoded and 1.6 GB as RGBA) is
// refused before it is decoded.
#include <algorithm>

#include "platform/image_codec/decode_budget.h"
#include "watermarks/detail/tiles.h"

namespace quillory::watermarks_detail {
namespace {

constexpr std::string_view kMethod = "load_image_watermark";
// The Lanczos filter tables grow with the output's sides; no tile that a
// decodable target could ask for comes near this.
constexpr std::uint64_t kMaxTileSide = 1u << 18;
constexpr std::uint64_t kRgbaBytes = 4;

// The bytes as any format the codec reads, recognised by content. An image
// too large for the budget stops the trial: its own decoder recognised it.
codec::CodecResult<codec::RasterImage> decode_any(std::span<const std::uint8_t> bytes) {
  codec::DecodeOptions options;
  options.reserved_bytes_per_pixel = kRgbaBytes;  // the RGBA copy made next
  std::string failure = "no decoder accepted the data";
  for (const codec::ImageFormat format : codec::kTrialOrder) {
    auto decoded = codec::decode_image(bytes, format, options);
    if (decoded || codec::exceeds_decode_budget(decoded.error())) return decoded;
    failure = std::move(decoded.error());
  }
  return std::unexpected(failure);
}

bool is_rgba8(const codec::RasterImage& image) {
  return image.channels == 4 && image.bits_per_sample == 8;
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
  if (!decoded && codec::exceeds_decode_budget(decoded.error())) {
    return std::unexpected(too_large(kMethod, decoded.error()));
  }
  if (!decoded) {
    return std::unexpected(
        to_app_error(decoded.error(), kMethod, {}, "Failed to load watermark image",
                     "Unable to load watermark image", "Please try a different image format"));
  }
  const std::uint64_t source_width = decoded->width;
  const std::uint64_t source_height = decoded->height;
  const double scale =
      static_cast<double>(size) / static_cast<double>(std::max(source_width, source_height));
  const std::uint64_t width = to_u32(source_width * scale);
  const std::uint64_t height = to_u32(source_height * scale);

  StepBudget budget;
  if (!budget.add(decoded->samples.size(), 1, 1) ||
      (!is_rgba8(*decoded) && !budget.add(source_width, source_height, kRgbaBytes))) {
    return std::unexpected(too_large(kMethod, source_width, source_height));
  }
  if (width > kMaxTileSide || height > kMaxTileSide || !budget.add(width, height, kRgbaBytes)) {
    return std::unexpected(too_large(kMethod, width, height));
  }

  codec::RasterImage image = codec::to_rgba8(std::move(*decoded));
  decoded = {};  // the source layout is not needed any more
  const double factor = design.opacity / 100.0;
  for (std::size_t i = 3; i < image.samples.size(); i += 4) {
    image.samples[i] = to_byte_wide(image.samples[i] * factor);
  }
  if (width == 0 || height == 0) {
    // Too thin to keep a pixel: a tile that draws nothing.
    codec::RasterImage nothing;
    nothing.channels = 4;
    return nothing;
  }
  auto resized = codec::resize_lanczos3(image, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
  if (!resized) return std::unexpected(too_large(kMethod, width, height));
  return std::move(*resized);
}

}  // namespace quillory::watermarks_detail
