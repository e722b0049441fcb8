// Designs that are odd or absurd end in a drawing or an Error, never in a
// hang or an out-of-memory end of the process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "platform/image_codec/fixtures.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

// The PNG signature and a header claiming 100000 x 100000 pixels: a few
// bytes that would ask for 40 GB.
std::vector<std::uint8_t> png_bomb() {
  codec::RasterImage one = test::flat_image(1, 1, {0, 0, 0, 255});
  std::vector<std::uint8_t> png = codec::encode_png(one).value();
  const std::uint8_t side[] = {0x00, 0x01, 0x86, 0xA0};  // 100000, big-endian
  std::copy(side, side + 4, png.begin() + 16);
  std::copy(side, side + 4, png.begin() + 20);
  // A valid header checksum, so the decoder reaches the size check.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// The design image's decoded pixels and their RGBA copy count together: a
// 144-megapixel grey PNG decodes within the budget, but its RGBA copy alone
// would take 576 MB more. Refused before decoding, whatever the target.
TEST(WatermarksRobustness, DesignImageIsRefusedWhenItsCopiesPassTheBudget) {
  const codec::RasterImage target = test::pattern_image(200, 120, 3);
  const struct {
    std::uint32_t side;
    bool drawn;
  } cases[] = {{12000, false}, {2000, true}};
  for (const auto& c : cases) {
    Watermark design;
    design.watermark_type = WatermarkType::image;
    design.image_data = test::write_black_grey_png(c.side, c.side);
    auto marked = apply_watermark(target, design);
    ASSERT_EQ(marked.has_value(), c.drawn) << c.side;
    if (c.drawn) continue;
    EXPECT_EQ(marked.error(),
              (Error{"load_image_watermark", "The watermark is too large for this image",
                     "Please choose a smaller watermark size"}));
  }
}

TEST(WatermarksRobustness, OddDesignsEndPromptly) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Watermark design;
    bool succeeds;
  };
  const auto text = [](auto change) {
    Watermark design;
    change(design);
    return design;
  };
  const std::vector<Case> cases = {
      {"short colour", text([](Watermark& d) { d.text_color = "#FFF"; }), true},
      {"colour of one multi-byte character", text([](Watermark& d) { d.text_color = "\xC3\xA9"; }),
       true},
      {"text of one accented letter", text([](Watermark& d) { d.text_content = "\xC3\xA9"; }),
       true},
      {"text with a line break and unmapped characters",
       text([](Watermark& d) { d.text_content = "a\nb\xF0\x9F\x98\x80\xFF"; }), true},
      {"empty text", text([](Watermark& d) { d.text_content = ""; }), true},
      {"negative spacing", text([](Watermark& d) {
         d.mode = WatermarkMode::tiled;
         d.tile_spacing_x = d.tile_spacing_y = -100;
       }),
       true},
      {"huge spacing", text([](Watermark& d) {
         d.mode = WatermarkMode::tiled;
         d.tile_spacing_x = d.tile_spacing_y = 1e12;
       }),
       true},
      {"infinite rotation", text([&](Watermark& d) { d.rotation = inf; }), true},
      {"NaN numbers", text([&](Watermark& d) {
         d.rotation = d.margin_percent = d.opacity = d.size_percent = nan;
       }),
       true},
      {"size 1e9", text([](Watermark& d) { d.size_percent = 1e9; }), false},
      {"size 1e9 without text", text([](Watermark& d) {
         d.size_percent = 1e9;
         d.text_content = "";
       }),
       false},
      {"long text beyond the pixel budget", text([](Watermark& d) {
         d.size_percent = 50;
         d.text_content = std::string(200000, 'W');
       }),
       false},
      {"image of size 1e9", text([](Watermark& d) {
         d.watermark_type = WatermarkType::image;
         d.image_data = codec::encode_png(test::flat_image(4, 4, {1, 2, 3, 255})).value();
         d.size_percent = 1e9;
       }),
       false},
      {"decompression bomb", text([](Watermark& d) {
         d.watermark_type = WatermarkType::image;
         d.image_data = png_bomb();
       }),
       false},
  };
  const codec::RasterImage target = test::pattern_image(200, 120, 3);
  for (const Case& c : cases) {
    std::promise<bool> done;
    std::future<bool> answer = done.get_future();
    // Detached, so a hang fails this case instead of blocking the suite.
    std::thread([target, design = c.design, done = std::move(done)]() mutable {
      done.set_value(apply_watermark(target, design).has_value());
    }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    EXPECT_EQ(answer.get(), c.succeeds) << c.name;
  }
}

}  // namespace
}  // namespace quillory
