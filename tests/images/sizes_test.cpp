// The float size rules, checked on the examples they are defined by.
#include <gtest/gtest.h>

#include "media/sizes.h"

namespace quillory {
namespace {

using codec::Size;

TEST(ImageSizesTest, ThumbnailShortSideIs256) {
  const std::pair<Size, Size> cases[] = {
      {{4000, 3000}, {341, 256}}, {{3000, 4000}, {256, 341}}, {{100, 100}, {256, 256}},
      {{1, 7}, {256, 1791}},      {{1000, 10}, {25600, 256}}, {{5000, 5000}, {256, 256}},
      // Extreme ratios still give at least one pixel.
      {{100000, 1}, {25600000, 256}}, {{1, 100000}, {256, 25600000}},
  };
  for (const auto& [image, thumbnail] : cases) {
    EXPECT_EQ(thumbnail_size(image), thumbnail) << image.width << "x" << image.height;
  }
}

TEST(ImageSizesTest, FitWithinShrinksTheLongerSideOnly) {
  const struct {
    Size image;
    std::uint32_t limit;
    Size fitted;
  } cases[] = {
      {{4000, 3000}, 1920, {1920, 1440}}, {{3000, 4000}, 1920, {1440, 1920}},
      {{6000, 4000}, 1920, {1920, 1280}}, {{2000, 500}, 1920, {1920, 480}},
      {{500, 2000}, 1920, {480, 1920}},   {{1921, 1000}, 1920, {1920, 999}},
      {{2500, 2500}, 1920, {1920, 1920}}, {{1920, 1080}, 1920, {1920, 1080}},
      {{1080, 1920}, 1920, {1080, 1920}}, {{300, 200}, 1920, {300, 200}},
      // The clipboard's 1280 bound.
      {{4000, 3000}, 1280, {1280, 960}},  {{3000, 4000}, 1280, {960, 1280}},
      {{6000, 4000}, 1280, {1280, 853}},  {{1281, 10}, 1280, {1280, 9}},
      {{2000, 2000}, 1280, {1280, 1280}}, {{1280, 1280}, 1280, {1280, 1280}},
      {{800, 600}, 1280, {800, 600}},
      // Never an empty side; no limit means no change.
      {{100000, 2}, 10, {10, 1}},         {{5000, 10}, 0, {5000, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.image, c.limit), c.fitted)
        << c.image.width << "x" << c.image.height << " in " << c.limit;
  }
}

}  // namespace
}  // namespace quillory
