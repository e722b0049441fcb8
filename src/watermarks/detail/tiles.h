// The steps of apply_watermark: the number conversions they share, the two
// kinds of tile, the rotation and the overlay.
//
// Every buffer a step makes (the decoded design image and its RGBA copy, the
// resized tile, the text canvas and a glyph box, the tile and its rotation)
// is sized in 64-bit arithmetic and counted, with the others the step holds
// at the same time, against the codec's pixel budget before it is allocated:
// an absurd size fails as an Error instead of taking gigabytes or ending the
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/error.h"
#include "platform/image_codec/image_codec.h"
#include "watermarks/watermarks.h"

namespace quillory::watermarks_detail {

// Truncation toward zero, then clamping to the type's range; NaN gives 0.
std::uint32_t to_u32(double value);
std::int32_t to_i32(double value);
// Clamping to 0..255, then truncation.
std::uint8_t to_byte(float value);
std::uint8_t to_byte_wide(double value);

// The buffers one step holds at once, counted against the pixel budget.
using StepBudget = codec::PixelBudget;

// The failure of a buffer beyond the budget, for the step `method`.
Error too_large(std::string_view method, std::uint64_t width, std::uint64_t height);
Error too_large(std::string_view method, std::string_view failure);

// s: the tile's size in pixels for a W x H target.
std::uint32_t tile_size(std::uint32_t width, std::uint32_t height, double size_percent);

struct Rgb {
  std::uint8_t red = 255;
  std::uint8_t green = 255;
  std::uint8_t blue = 255;
  bool operator==(const Rgb&) const = default;
};
// Leading '#' removed; each two-byte pair in base 16 (an optional leading '+'
// allowed); a pair that is missing, cut short or does not parse gives 255.
Rgb parse_colour(std::string_view text);

// The tiles, 8-bit RGBA with straight alpha.
Result<codec::RasterImage> make_image_tile(const Watermark& design, std::uint32_t size);
Result<codec::RasterImage> make_text_tile(const Watermark& design, std::uint32_t size);

// The tile turned clockwise by `degrees` (nearest neighbour, inverse
// mapping) when |degrees| > 0.1; otherwise the tile unchanged.
Result<codec::RasterImage> rotate_tile(codec::RasterImage tile, double degrees);

// Calls `place` with the top-left corner of every drawing of a w x h tile on
// a W x H image, in drawing order: the anchor for mode position, the
// staggered rows for mode tiled.
using PlaceFn = std::function<void(std::int64_t x, std::int64_t y)>;
void for_each_placement(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width,
                        std::uint32_t tile_height, const Watermark& design, const PlaceFn& place);

// Blends the tile's colour over the canvas at (x, y) by the tile's alpha;
// the canvas alpha is kept. Pixels outside the canvas are skipped.
void overlay(codec::RasterImage& canvas, const codec::RasterImage& tile, std::int64_t x,
             std::int64_t y);

}  // namespace quillory::watermarks_detail
