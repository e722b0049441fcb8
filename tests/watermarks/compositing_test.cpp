// Sizes, rotation, placement and blending of apply_watermark.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/image_codec/fixtures.h"
#include "watermarks/detail/tiles.h"

namespace quillory {
namespace {

using namespace watermarks_detail;
using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

Points placements(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width,
                  std::uint32_t tile_height, const Watermark& design) {
  Points points;
  for_each_placement(width, height, tile_width, tile_height, design,
                     [&](std::int64_t x, std::int64_t y) { points.emplace_back(x, y); });
  return points;
}

Watermark tiled(double spacing_x, double spacing_y) {
  Watermark design;
  design.mode = WatermarkMode::tiled;
  design.tile_spacing_x = spacing_x;
  design.tile_spacing_y = spacing_y;
  return design;
}

// An image design whose tile is a w x h PNG of one colour.
Watermark image_design(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  Watermark design;
  design.watermark_type = WatermarkType::image;
  codec::RasterImage tile = test::flat_image(width, height, std::move(rgba));
  design.image_data = codec::encode_png(tile).value();
  return design;
}

TEST(WatermarksSize, ShorterSideTimesPercentWithAFloorOfTen) {
  struct Case {
    double percent;
    std::uint32_t size;
  } cases[] = {{10, 20},          {1, 10},   {0, 10},
               {-5, 10},          {50, 100}, {std::numeric_limits<double>::quiet_NaN(), 10},
               {1e9, 2000000000u}};
  for (const Case& c : cases) EXPECT_EQ(tile_size(300, 200, c.percent), c.size) << c.percent;
}

TEST(WatermarksRotation, SizesFollowTheWidenedSinglePrecisionPi) {
  struct Case {
    double degrees;
    std::uint32_t width, height;
  } cases[] = {{90, 101, 201},  {180, 201, 101},
               {0.1, 200, 100}, {-0.11, 201, 101},
               {0, 200, 100},   {std::numeric_limits<double>::quiet_NaN(), 200, 100}};
  for (const Case& c : cases) {
    auto rotated = rotate_tile(test::flat_image(200, 100, {1, 2, 3, 255}), c.degrees);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_EQ(rotated->width, c.width) << c.degrees;
    EXPECT_EQ(rotated->height, c.height) << c.degrees;
  }
}

TEST(WatermarksRotation, QuarterTurnMovesPixelsClockwise) {
  // A 2 x 1 tile: left pixel red, right pixel blue. Turned clockwise, red
  // ends up above blue.
  codec::RasterImage tile = test::flat_image(2, 1, {255, 0, 0, 255});
  tile.samples[4] = 0;
  tile.samples[6] = 255;
  auto rotated = rotate_tile(tile, 90);
  ASSERT_TRUE(rotated.has_value());
  std::vector<std::pair<int, int>> reds, blues;
  for (std::uint32_t y = 0; y < rotated->height; ++y) {
    for (std::uint32_t x = 0; x < rotated->width; ++x) {
      const std::uint8_t* p = &rotated->samples[(y * rotated->width + x) * 4];
      if (p[3] == 0) continue;
      (p[0] == 255 ? reds : blues).emplace_back(x, y);
    }
  }
  ASSERT_FALSE(reds.empty());
  ASSERT_FALSE(blues.empty());
  EXPECT_LT(reds.front().second, blues.front().second);
}

TEST(WatermarksPlacement, StaggeredRowsWithSpacing) {
  const Points points = placements(1000, 800, 100, 40, tiled(25, 25));
  const Points even = {{-100, 0}, {250, 0}, {600, 0}, {950, 0}};
  const Points odd = {{25, 0}, {375, 0}, {725, 0}, {1075, 0}};
  Points expected;
  for (std::int64_t row = 0; row < 4; ++row) {
    for (auto [x, unused] : (row % 2 == 0 ? even : odd)) expected.emplace_back(x, -40 + row * 240);
  }
  EXPECT_EQ(points, expected);
}

TEST(WatermarksPlacement, ZeroSpacingMakesTilesTouch) {
  const Points points = placements(200, 80, 100, 40, tiled(0, 0));
  Points expected;
  for (std::int64_t y : {-40, 0, 40, 80}) {
    for (std::int64_t x : {-100, 0, 100, 200}) expected.emplace_back(x, y);
  }
  EXPECT_EQ(points, expected);
}

TEST(WatermarksPlacement, NegativeSpacingDrawsAsTouchingTiles) {
  // A negative spacing stored by an older version must not step by less than
  // the tile: -100 % once meant steps of one pixel and 160 s for a preview.
  const Points touching = placements(200, 80, 100, 40, tiled(0, 0));
  const struct { double x, y; } spacings[] = {{-100, -100}, {-0.5, 0}, {0, -3}, {-1e12, -1e12}};
  for (const auto& spacing : spacings) {
    EXPECT_EQ(placements(200, 80, 100, 40, tiled(spacing.x, spacing.y)), touching)
        << spacing.x << " x " << spacing.y;
  }
}

TEST(WatermarksPlacement, AnchorsWithAndWithoutMargin) {
  struct Case {
    WatermarkPosition position;
    double margin;
    std::int64_t x, y;
  } cases[] = {
      {WatermarkPosition::top_left, 0, 0, 0},
      {WatermarkPosition::top_center, 0, 450, 0},
      {WatermarkPosition::top_right, 0, 900, 0},
      {WatermarkPosition::middle_left, 0, 0, 380},
      {WatermarkPosition::middle_center, 0, 450, 380},
      {WatermarkPosition::middle_right, 0, 900, 380},
      {WatermarkPosition::bottom_left, 0, 0, 760},
      {WatermarkPosition::bottom_center, 0, 450, 760},
      {WatermarkPosition::bottom_right, 0, 900, 760},
      {WatermarkPosition::bottom_right, 5, 850, 720},
      {WatermarkPosition::top_left, 5, 50, 40},
  };
  for (const Case& c : cases) {
    Watermark design;
    design.position = c.position;
    design.margin_percent = c.margin;
    EXPECT_EQ(placements(1000, 800, 100, 40, design), (Points{{c.x, c.y}}))
        << to_string(c.position) << " margin " << c.margin;
  }
  Watermark centred;
  centred.position = WatermarkPosition::middle_center;
  EXPECT_EQ(placements(100, 100, 151, 11, centred), (Points{{-25, 44}}));
}

TEST(WatermarksApply, OpacityZeroReturnsTheInputUnchanged) {
  const codec::RasterImage target = test::pattern_image(120, 90, 4);
  Watermark text;
  text.opacity = 0;
  Watermark image = image_design(8, 8, {255, 255, 255, 255});
  image.opacity = 0;
  image.mode = WatermarkMode::tiled;
  for (const Watermark& design : {text, image}) {
    auto result = apply_watermark(target, design);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->samples, target.samples);
  }
}

TEST(WatermarksApply, TargetAlphaIsNeverChanged) {
  codec::RasterImage target = test::flat_image(64, 64, {10, 20, 30, 0});
  for (std::size_t i = 0; i < 32 * 64; ++i) target.samples[i * 4 + 3] = 77;
  Watermark design = image_design(16, 16, {250, 250, 250, 255});
  design.mode = WatermarkMode::tiled;
  design.opacity = 100;
  auto result = apply_watermark(target, design);
  ASSERT_TRUE(result.has_value());
  bool coloured = false;
  for (std::size_t i = 0; i < result->samples.size(); i += 4) {
    EXPECT_EQ(result->samples[i + 3], target.samples[i + 3]);
    coloured |= result->samples[i] != 10;
  }
  EXPECT_TRUE(coloured);
}

TEST(WatermarksApply, AnyTargetLayoutComesBackAsRgba8OfTheSameSize) {
  codec::RasterImage grey16;
  grey16.width = grey16.source_width = 40;
  grey16.height = grey16.source_height = 30;
  grey16.channels = 1;
  grey16.bits_per_sample = 16;
  grey16.samples.assign(40 * 30 * 2, 0x80);
  for (const codec::RasterImage& target :
       {grey16, test::pattern_image(40, 30, 2), test::pattern_image(40, 30, 3)}) {
    auto result = apply_watermark(target, Watermark{});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->width, 40u);
    EXPECT_EQ(result->height, 30u);
    EXPECT_EQ(result->channels, 4);
    EXPECT_EQ(result->bits_per_sample, 8);
  }
}

TEST(WatermarksApply, EmptyTextDrawsNothingAndRedTextDrawsRed) {
  const codec::RasterImage target = test::flat_image(300, 200, {0, 0, 0, 255});
  Watermark empty;
  empty.text_content = "";
  auto unchanged = apply_watermark(target, empty);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->samples, target.samples);

  Watermark red;
  red.text_color = "##FF0000";
  red.opacity = 100;
  red.size_percent = 40;
  auto drawn = apply_watermark(target, red);
  ASSERT_TRUE(drawn.has_value());
  bool pure_red = false;
  for (std::size_t i = 0; i < drawn->samples.size(); i += 4) {
    EXPECT_EQ(drawn->samples[i + 1], 0);
    pure_red |= drawn->samples[i] == 255;
  }
  EXPECT_TRUE(pure_red);
}

TEST(WatermarksApply, ImageTileAlphaIsScaledBeforeTheResize) {
  Watermark design = image_design(20, 20, {9, 8, 7, 255});
  design.opacity = 80;
  auto tile = make_image_tile(design, 20);
  ASSERT_TRUE(tile.has_value());
  EXPECT_EQ(tile->width, 20u);
  for (std::size_t i = 0; i < tile->samples.size(); i += 4) {
    EXPECT_EQ(tile->samples[i + 3], 204);
    EXPECT_EQ(tile->samples[i], 9);
  }
  // Longer side becomes s, the other keeps the ratio.
  auto wide = make_image_tile(image_design(40, 10, {1, 1, 1, 255}), 100);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->width, 100u);
  EXPECT_EQ(wide->height, 25u);
}

TEST(WatermarksApply, TransparentAreasOfAnImageTileLeaveTheTargetAlone) {
  // Left half opaque white, right half fully transparent white.
  codec::RasterImage tile = test::flat_image(20, 10, {255, 255, 255, 255});
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 10; x < 20; ++x) tile.samples[(y * 20 + x) * 4 + 3] = 0;
  }
  Watermark design;
  design.watermark_type = WatermarkType::image;
  design.image_data = codec::encode_png(tile).value();
  design.opacity = 100;
  design.size_percent = 20;  // s = 20: the tile keeps its size
  design.position = WatermarkPosition::top_left;
  design.margin_percent = 0;
  const codec::RasterImage target = test::flat_image(100, 100, {0, 0, 0, 255});
  auto result = apply_watermark(target, design);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->samples[(5 * 100 + 2) * 4], 255);  // inside the opaque half
  EXPECT_EQ(result->samples[(5 * 100 + 17) * 4], 0);   // inside the transparent half
}

TEST(WatermarksApply, ImageDesignFailures) {
  const codec::RasterImage target = test::flat_image(50, 50, {0, 0, 0, 255});
  Watermark missing;
  missing.watermark_type = WatermarkType::image;
  EXPECT_EQ(
      apply_watermark(target, missing).error(),
      (Error{"apply_watermark", "No watermark image data", "Please provide a watermark image"}));
  Watermark garbage = missing;
  garbage.image_data = std::vector<std::uint8_t>{1, 2, 3, 4};
  Watermark empty = missing;
  empty.image_data = std::vector<std::uint8_t>{};
  for (const Watermark& design : {garbage, empty}) {
    EXPECT_EQ(apply_watermark(target, design).error(),
              (Error{"load_image_watermark", "Unable to load watermark image",
                     "Please try a different image format"}));
  }
}

// An export marks many images with one painter, which keeps each size's
// tile; every image must still come out as apply_watermark draws it,
// through sizes that repeat, alternate and vary.
TEST(WatermarksPainter, MarksEveryImageAsApplyWatermarkDoes) {
  Watermark rotated_text;
  rotated_text.mode = WatermarkMode::tiled;
  rotated_text.rotation = 30;
  rotated_text.size_percent = 20;
  Watermark logo = image_design(40, 20, {240, 200, 40, 255});
  logo.size_percent = 35;
  logo.position = WatermarkPosition::middle_center;
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {300, 200}, {300, 200}, {200, 300}, {640, 480}, {300, 200}, {301, 200}, {50, 40}};
  for (const Watermark& design : {rotated_text, logo}) {
    WatermarkPainter painter(design);
    for (const auto& [width, height] : sizes) {
      const codec::RasterImage image = test::pattern_image(width, height, 3);
      auto painted = painter.apply(image);
      auto applied = apply_watermark(image, design);
      ASSERT_TRUE(painted.has_value() && applied.has_value());
      EXPECT_EQ(painted->samples, applied->samples) << width << " x " << height;
    }
  }
  Watermark without_data;
  without_data.watermark_type = WatermarkType::image;
  WatermarkPainter failing(without_data);
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(failing.apply(test::pattern_image(30, 20, 3)).error().display_message,
              "No watermark image data");
  }
}

}  // namespace
}  // namespace quillory
