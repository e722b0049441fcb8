// Rotation of a tile by inverse-mapped nearest neighbour. The angle uses pi
// rounded to single precision, so quarter turns miss exact zeros and ones by
// a little and the ceiling adds a pixel (200 x 100 at 90 degrees is 101 x 201).
#include <cmath>

#include "watermarks/detail/tiles.h"

namespace quillory::watermarks_detail {

Result<codec::RasterImage> rotate_tile(codec::RasterImage tile, double degrees) {
  if (!(std::abs(degrees) > 0.1)) return tile;  // NaN counts as no rotation
  const double t = degrees * static_cast<double>(3.1415927410125732) / 180.0;
  const double cos_t = std::cos(t);
  const double sin_t = std::sin(t);
  const double w = tile.width;
  const double h = tile.height;
  const std::uint64_t new_width = to_u32(std::ceil(w * std::abs(cos_t) + h * std::abs(sin_t)));
  const std::uint64_t new_height = to_u32(std::ceil(w * std::abs(sin_t) + h * std::abs(cos_t)));
  // The tile and its rotation are held together.
  StepBudget budget;
  if (!budget.add(tile.width, tile.height, 4) || !budget.add(new_width, new_height, 4)) {
    return std::unexpected(too_large("apply_watermark", new_width, new_height));
  }

  codec::RasterImage rotated;
  rotated.width = rotated.source_width = static_cast<std::uint32_t>(new_width);
  rotated.height = rotated.source_height = static_cast<std::uint32_t>(new_height);
  rotated.channels = 4;
  rotated.samples.assign(new_width * new_height * 4, 0);
  for (std::uint64_t y = 0; y < new_height; ++y) {
    const double dy = static_cast<double>(y) - static_cast<double>(new_height) * 0.5;
    for (std::uint64_t x = 0; x < new_width; ++x) {
      const double dx = static_cast<double>(x) - static_cast<double>(new_width) * 0.5;
      const std::int32_t sx = to_i32(cos_t * dx + sin_t * dy + w * 0.5);
      const std::int32_t sy = to_i32(cos_t * dy - sin_t * dx + h * 0.5);
      if (sx < 0 || sy < 0 || std::uint32_t(sx) >= tile.width || std::uint32_t(sy) >= tile.height) {
        continue;
      }
      const std::uint8_t* from =
          &tile.samples[(std::size_t(sy) * tile.width + std::size_t(sx)) * 4];
      std::uint8_t* to = &rotated.samples[(y * new_width + x) * 4];
      std::copy(from, from + 4, to);
    }
  }
  return rotated;
}

}  // namespace quillory::watermarks_detail
