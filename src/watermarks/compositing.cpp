// apply_watermark: size, tile, rotation, placement and overlay.
//
// Placement is computed in 64-bit arithmetic, so no position or step can
// overflow. A tiling step is never shorter than the tile: a negative spacing
// (refused on input, but possibly stored by an older version) draws as 0,
// since a step of a few pixels would draw the tile millions of times; a tile
// with a zero side draws nothing and is never placed.
#include <algorithm>
#include <utility>

#include "watermarks/detail/tiles.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace watermarks_detail {

void overlay(codec::RasterImage& canvas, const codec::RasterImage& tile, std::int64_t x,
             std::int64_t y) {
  const std::int64_t first_i = std::max<std::int64_t>(0, -x);
  const std::int64_t first_j = std::max<std::int64_t>(0, -y);
  const std::int64_t end_i = std::min<std::int64_t>(tile.width, std::int64_t(canvas.width) - x);
  const std::int64_t end_j = std::min<std::int64_t>(tile.height, std::int64_t(canvas.height) - y);
  for (std::int64_t j = first_j; j < end_j; ++j) {
    const std::uint8_t* from = &tile.samples[std::size_t(j * tile.width) * 4];
    std::uint8_t* to = &canvas.samples[std::size_t((y + j) * canvas.width) * 4];
    for (std::int64_t i = first_i; i < end_i; ++i) {
      const std::uint8_t* source = from + i * 4;
      if (source[3] == 0) continue;
      std::uint8_t* target = to + (x + i) * 4;
      const float a = static_cast<float>(source[3]) / 255.0f;
      for (int channel = 0; channel < 3; ++channel) {
        target[channel] = to_byte(target[channel] * (1.0f - a) + source[channel] * a);
      }
    }
  }
}

namespace {

void place_tiled(std::int64_t width, std::int64_t height, std::int64_t tile_width,
                 std::int64_t tile_height, const Watermark& design, const PlaceFn& place) {
  const std::int64_t gap_x = std::max(0, to_i32(width * design.tile_spacing_x / 100.0));
  const std::int64_t gap_y = std::max(0, to_i32(height * design.tile_spacing_y / 100.0));
  // At least one pixel, for callers placing a tile with a zero side.
  const std::int64_t step_x = std::max<std::int64_t>(1, tile_width + gap_x);
  const std::int64_t step_y = std::max<std::int64_t>(1, tile_height + gap_y);
  std::int64_t row = 0;
  for (std::int64_t y = -tile_height; y < height + tile_height; y += step_y, ++row) {
    const std::int64_t first_x = row % 2 == 0 ? -tile_width : gap_x / 2 - tile_width;
    for (std::int64_t x = first_x; x < width + tile_width; x += step_x) place(x, y);
  }
}

void place_anchored(std::int64_t width, std::int64_t height, std::int64_t tile_width,
                    std::int64_t tile_height, const Watermark& design, const PlaceFn& place) {
  const std::int64_t margin_x = to_i32(width * design.margin_percent / 100.0);
  const std::int64_t margin_y = to_i32(height * design.margin_percent / 100.0);
  const std::int64_t xs[] = {margin_x, (width - tile_width) / 2, width - tile_width - margin_x};
  const std::int64_t ys[] = {margin_y, (height - tile_height) / 2, height - tile_height - margin_y};
  const auto index = static_cast<std::size_t>(design.position);
  place(xs[index % 3], ys[index / 3]);
}

}  // namespace

void for_each_placement(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width,
                        std::uint32_t tile_height, const Watermark& design, const PlaceFn& place) {
  if (design.mode == WatermarkMode::tiled) {
    place_tiled(width, height, tile_width, tile_height, design, place);
  } else {
    place_anchored(width, height, tile_width, tile_height, design, place);
  }
}

}  // namespace watermarks_detail

namespace {

// The tile of one size, rotated: what a design draws on every image whose
// shorter side gives that size. An empty image draws nothing.
Result<codec::RasterImage> build_tile(const Watermark& design, std::uint32_t size) {
  using namespace watermarks_detail;
  auto tile = design.watermark_type == WatermarkType::image ? make_image_tile(design, size)
                                                            : make_text_tile(design, size);
  if (!tile || tile->width == 0 || tile->height == 0) return tile;
  return rotate_tile(std::move(*tile), design.rotation);
}

Result<codec::RasterImage> draw(const codec::RasterImage& image, const Watermark& design,
                                const codec::RasterImage& tile) {
  using namespace watermarks_detail;
  // The image, the tile and the canvas are held together.
  codec::PixelBudget budget;
  if (!budget.add_bytes(image.samples.size()) || !budget.add_bytes(tile.samples.size()) ||
      !budget.add(image.width, image.height, 4)) {
    return std::unexpected(too_large("apply_watermark", image.width, image.height));
  }
  codec::RasterImage canvas = codec::to_rgba8(image);
  if (tile.width == 0 || tile.height == 0) return canvas;
  for_each_placement(canvas.width, canvas.height, tile.width, tile.height, design,
                     [&](std::int64_t x, std::int64_t y) { overlay(canvas, tile, x, y); });
  return canvas;
}

// Tiles kept by one painter at most: photos of one camera share a size, and
// a job of many sizes must not hold a tile for each.
constexpr std::uint64_t kMaxCachedTileBytes = codec::kDecodeBudgetBytes / 4;

}  // namespace

codec::DecodeOptions marked_picture_decode_options() {
  codec::DecodeOptions options;
  options.reserved_bytes_per_pixel = 4;  // the RGBA canvas
  return options;
}

Result<codec::RasterImage> apply_watermark(const codec::RasterImage& image,
                                           const Watermark& design) {
  const std::uint32_t size =
      watermarks_detail::tile_size(image.width, image.height, design.size_percent);
  auto tile = build_tile(design, size);
  if (!tile) return std::unexpected(tile.error());
  return draw(image, design, *tile);
}

WatermarkPainter::WatermarkPainter(Watermark design) : design_(std::move(design)) {}

Result<codec::RasterImage> WatermarkPainter::apply(const codec::RasterImage& image) {
  const std::uint32_t size =
      watermarks_detail::tile_size(image.width, image.height, design_.size_percent);
  auto cached = tiles_.find(size);
  if (cached == tiles_.end()) {
    auto tile = build_tile(design_, size);
    if (!tile) return std::unexpected(tile.error());
    const std::uint64_t bytes = tile->samples.size();
    if (cached_bytes_ + bytes > kMaxCachedTileBytes) {
      tiles_.clear();
      cached_bytes_ = 0;
    }
    if (bytes > kMaxCachedTileBytes) return draw(image, design_, *tile);
    cached_bytes_ += bytes;
    cached = tiles_.emplace(size, std::move(*tile)).first;
  }
  return draw(image, design_, cached->second);
}

}  // namespace quillory
