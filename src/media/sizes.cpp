/*
 * Derives one side from the other through a single-precision width-to-height ratio, then clamps it
 * to between 1 and the 32-bit maximum.
 */
#include "media/sizes.h"

#include <algorithm>
#include <cmath>

namespace quillory {
namespace {

std::uint32_t at_least_one(float value) { return std::max<std::uint32_t>(1, saturate_to_u32(value)); }

}  // namespace

std::uint32_t saturate_to_u32(float value) {
  // NaN and out-of-range values are caught first, because casting them to an integer is undefined
  // behaviour.
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

codec::Size thumbnail_size(codec::Size image) {
  const float ratio = static_cast<float>(image.width) / static_cast<float>(image.height);
  if (ratio > 1.0f) return {at_least_one(ratio * kThumbnailShortSide), 256};
  return {256, at_least_one(kThumbnailShortSide / ratio)};
}

codec::Size fit_within(codec::Size image, std::uint32_t limit) {
  if (limit == 0) return image;  // no meaningful limit: keep the image as it is
  if (image.width <= limit && image.height <= limit) return image;
  const float ratio = static_cast<float>(image.width) / static_cast<float>(image.height);
  const auto side = static_cast<float>(limit);
  // A 1000x4000 image with limit 1920 has ratio 0.25 and becomes 480x1920; a square one takes the
  // line below.
  if (ratio < 1.0f) return {at_least_one(ratio * side), limit};
  return {limit, at_least_one(side / ratio)};
}

}  // namespace quillory
