// The carried font and the text tile built from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/font/font.h"
#include "watermarks/detail/tiles.h"

namespace quillory {
namespace {

using watermarks_detail::make_text_tile;
using watermarks_detail::parse_colour;
using watermarks_detail::Rgb;

TEST(WatermarksFont, CarriedFontHasTheMetricsAndKernPairsTheSizesRestOn) {
  auto face = font::Font::parse(font::ubuntu_regular());
  ASSERT_TRUE(face.has_value());
  const font::VerticalMetrics metrics = face->vertical_metrics();
  EXPECT_EQ(metrics.ascender, 932);
  EXPECT_EQ(metrics.descender, -189);
  EXPECT_EQ(metrics.line_gap, 28);
  EXPECT_EQ(face->kern_pair_count(), 5264u);
  // Kerning depends on the order of the pair: W before a is tightened by 29 units, while a before
  // W has no entry and gives 0.
  EXPECT_EQ(face->kern(face->glyph_index(U'W'), face->glyph_index(U'a')), -29);
  EXPECT_EQ(face->kern(face->glyph_index(U't'), face->glyph_index(U'e')), -10);
  EXPECT_EQ(face->kern(face->glyph_index(U'a'), face->glyph_index(U'W')), 0);
  // A space has no outline, hence no pixels to draw.
  EXPECT_TRUE(face->pixel_box(face->glyph_index(U' '), 0.1f, 0, 0).empty());
  EXPECT_FALSE(font::Font::parse(std::vector<std::uint8_t>(64, 7)).has_value());
}

TEST(WatermarksTextTile, CanvasSizeFollowsThePixelSize) {
  struct Case {
    std::uint32_t size;
    std::optional<std::string> text;
    std::uint32_t width, height;
  } cases[] = {
      {100, std::nullopt, 501, 153}, {50, std::nullopt, 250, 76}, {10, std::nullopt, 54, 19},
      {10, "Watermark", 54, 19},     {100, "", 50, 153},  // no text: the padding alone
  };
  // An absent text measures the same as "Watermark", 54 x 19 at size 10, but an empty one is kept
  // as empty. Its tile still has the full line height, 153 at size 100.
  for (const Case& c : cases) {
    Watermark design;
    design.text_content = c.text;
    auto tile = make_text_tile(design, c.size);
    ASSERT_TRUE(tile.has_value()) << c.size;
    EXPECT_EQ(tile->width, c.width) << c.size;
    EXPECT_EQ(tile->height, c.height) << c.size;
    EXPECT_EQ(tile->channels, 4);
  }
}

TEST(WatermarksTextTile, GlyphsCarryColourAndOpacityAsAlpha) {
  Watermark design;
  design.text_color = "#ff8800";
  // 80 percent of 255 is 204, the highest alpha a glyph pixel may reach.
  design.opacity = 80;
  auto tile = make_text_tile(design, 100);
  ASSERT_TRUE(tile.has_value());
  // Fully covered pixels hold the colour and opacity exactly; partly covered
  // ones are darker and more transparent alike.
  bool full = false;
  for (std::size_t i = 0; i < tile->samples.size(); i += 4) {
    const std::uint8_t* p = &tile->samples[i];
    if (p[3] == 204) {
      full = true;
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[1], 136);
      EXPECT_EQ(p[2], 0);
    }
    EXPECT_LE(p[3], 204);
  }
  // Without this flag the loop would pass on a tile that has no fully covered pixel at all.
  EXPECT_TRUE(full);
  // The padding rows stay transparent.
  for (std::uint32_t x = 0; x < tile->width; ++x) EXPECT_EQ(tile->samples[x * 4 + 3], 0);
}

TEST(WatermarksTextTile, ColourTextsReadPairByPair) {
  struct Case {
    std::string text;
    Rgb rgb;
  } cases[] = {
      {"#FFFFFF", {255, 255, 255}},
      {"FF0000", {255, 0, 0}},
      {"##FF0000", {255, 0, 0}},
      {"#GG0000", {255, 0, 0}},
      {"#ff8800", {255, 136, 0}},
      {"#+F0000", {15, 0, 0}},
      {"#11223344", {0x11, 0x22, 0x33}},
      // Short or broken texts: each missing or unreadable pair is 255.
      {"#000", {0, 255, 255}},
      {"#", {255, 255, 255}},
      {"", {255, 255, 255}},
      {"red", {255, 255, 255}},
      {"#0\xC3\xA9"
       "000",
       {255, 255, 0}},
      {"\xC3\xA9", {255, 255, 255}},
  };
  // Leading # signs are dropped, then bytes are taken two at a time and anything after the third
  // pair is ignored. "#000" gives the pair 00, a lone 0 and nothing, so 0, 255, 255. In "#+F0000"
  // the first pair +F reads as a signed hex number, 15. The accented letter's two bytes fall into
  // different pairs, spoiling both and leaving 00 for blue.
  for (const Case& c : cases) EXPECT_EQ(parse_colour(c.text), c.rgb) << c.text;
}

}  // namespace
}  // namespace quillory
