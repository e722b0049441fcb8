// The number conversions and size rules shared by the compositing steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "watermarks/detail/tiles.h"

namespace quillory::watermarks_detail {
namespace {

// Truncates towards zero and clamps to the range of Int, because a plain cast of an out-of-range
// double is undefined. For uint32_t, -3.7 gives 0, 12.9 gives 12 and 5e9 gives 4294967295.
template <class Int>
Int saturate(double value) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (truncated >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(truncated);
}

}  // namespace

std::uint32_t to_u32(double value) { return saturate<std::uint32_t>(value); }
std::int32_t to_i32(double value) { return saturate<std::int32_t>(value); }

std::uint8_t to_byte(float value) {
  // std::clamp passes NaN through, and casting that to an integer is undefined.
  if (std::isnan(value)) return 0;
  // The fraction is dropped, not rounded: 254.9 becomes 254.
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

std::uint8_t to_byte_wide(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

Error too_large(std::string_view method, std::string_view failure) {
  return to_app_error(failure, method, {}, "Watermark exceeds the pixel budget",
                      "The watermark is too large for this image",
                      "Please choose a smaller watermark size");
}

Error too_large(std::string_view method, std::uint64_t width, std::uint64_t height) {
  return too_large(method, std::to_string(width) + " x " + std::to_string(height) + " pixels");
}

// Based on the shorter side, so portrait and landscape give the same size: 4000 x 3000 at 15
// percent gives 450. The minimum of 10 also covers a negative or NaN percentage, which to_u32
// turns into 0.
std::uint32_t tile_size(std::uint32_t width, std::uint32_t height, double size_percent) {
  const double shorter = std::min(width, height);
  return std::max<std::uint32_t>(10, to_u32(shorter * size_percent / 100.0));
}

// Reads up to three hex pairs after any leading # signs. A pair that is missing or malformed
// becomes 255 without affecting the others: "#ff8000" gives 255, 128, 0, while "12" gives 18, 255,
// 255.
Rgb parse_colour(std::string_view text) {
  const std::size_t start = text.find_first_not_of('#');
  text = start == std::string_view::npos ? std::string_view() : text.substr(start);
  const auto hex_digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const auto pair = [&](std::size_t offset) -> std::uint8_t {
    if (text.size() < offset + 2) return 255;
    const char first = text[offset];
    const int low = hex_digit(text[offset + 1]);
    if (low < 0) return 255;
    // A plus sign in the first place counts as no digit, so "+a" gives 10.
    if (first == '+') return static_cast<std::uint8_t>(low);
    const int high = hex_digit(first);
    if (high < 0) return 255;
    return static_cast<std::uint8_t>(high * 16 + low);
  };
  return {pair(0), pair(2), pair(4)};
}

}  // namespace quillory::watermarks_detail
