// Resampling, conversion and encoding: sizes, geometry, encoder limits and
// what survives a round trip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/image_codec/fixtures.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::codec {
namespace {

// Checks resizing, channel conversion and encoding on small synthetic images, reading results
// through pixel, which returns one pixel's channels as ints and expects 8-bit interleaved samples,
// rows without padding and coordinates inside the image. The resampler is first held to sizes,
// flat colours and geometry, then to a slow reference built from reference_axis_weights. The
// combined resize_to_rgb8 and resize_to_rgba8 are compared with to_rgb8 or to_rgba8 followed by
// resize_lanczos3, so they lean on those being right. Lossless encoders must give back identical
// samples, while lossy ones are judged by mean_abs_difference. The tests share no state.
std::vector<int> pixel(const RasterImage& image, std::uint32_t x, std::uint32_t y) {
  std::vector<int> out;
  for (int c = 0; c < image.channels; ++c) {
    out.push_back(image.samples[(std::size_t{y} * image.width + x) * image.channels + c]);
  }
  return out;
}

// Averages over all samples, alpha included: differences of 0, 2 and 4 give 2.0. EXPECT_EQ records
// a size mismatch and goes on, so the loop stops at the shorter buffer. An empty first image gives
// 0/0, a NaN, which fails the callers' EXPECT_LT.
double mean_abs_difference(const RasterImage& a, const RasterImage& b) {
  EXPECT_EQ(a.samples.size(), b.samples.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i) {
    sum += std::abs(int(a.samples[i]) - int(b.samples[i]));
  }
  return sum / static_cast<double>(a.samples.size());
}

TEST(CodecResizeTest, GivesExactlyTheAskedSize) {
  const struct {
    Size from, to;
    std::uint8_t channels;
  } cases[] = {
      {{40, 30}, {13, 9}, 3},   {{30, 40}, {9, 13}, 4}, {{10, 10}, {256, 256}, 3},
      {{1, 7}, {256, 1791}, 3}, {{7, 1}, {1, 1}, 4},    {{5, 5}, {5, 5}, 3},
  };
  // The cases mix slightly different ratios per axis (40 to 13 against 30 to 9), a source one
  // pixel wide, a collapse to a single pixel and an unchanged size.
  for (const auto& c : cases) {
    const RasterImage image = test::pattern_image(c.from.width, c.from.height, c.channels);
    auto resized = resize_lanczos3(image, c.to.width, c.to.height);
    // Has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(resized.has_value()) << resized.error();
    EXPECT_EQ((Size{resized->width, resized->height}), c.to);
    EXPECT_EQ(resized->channels, c.channels);
    EXPECT_EQ(resized->samples.size(), std::size_t{c.to.width} * c.to.height * c.channels);
  }
}

// Normalised weights keep a flat image flat, shrinking or enlarging, alpha too.
TEST(CodecResizeTest, FlatImagesStayFlat) {
  // From 31 x 17, the first size shrinks both axes and the second enlarges both.
  for (const Size to : {Size{7, 3}, Size{90, 61}}) {
    const RasterImage image = test::flat_image(31, 17, {12, 200, 99, 180});
    const RasterImage resized = resize_lanczos3(image, to.width, to.height).value();
    for (std::uint32_t y = 0; y < to.height; ++y) {
      for (std::uint32_t x = 0; x < to.width; ++x) {
        // Equality is exact: weights summing to 1.003 would already turn 200 into 200.6, which
        // rounds to 201. ASSERT stops at the first wrong pixel instead of reporting up to 5490 of
        // them.
        ASSERT_THAT(pixel(resized, x, y), testing::ElementsAre(12, 200, 99, 180)) << x << "," << y;
      }
    }
  }
}

// Left/right and top/bottom halves keep their sides: no axis is swapped or mirrored.
TEST(CodecResizeTest, KeepsGeometry) {
  RasterImage image = test::flat_image(40, 20, {255, 0, 0});
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) image.samples[(y * 40 + x) * 3] = 0;  // right half black
  }
  for (std::uint32_t x = 0; x < 40; ++x) image.samples[(19 * 40 + x) * 3 + 1] = 255;  // bottom row green
  const RasterImage down = resize_lanczos3(image, 10, 5).value();
  // Shrinking 40 columns to 10 gives a kernel radius of 3 * 4 = 12 source pixels. Output column 0
  // is centred on 2 and reaches to 14, inside the red half; column 9 is centred on 38 and reaches
  // back to 26, inside the black half. The edge at 20 touches neither, so the limits of 240 and 15
  // leave ample room.
  EXPECT_GT(pixel(down, 0, 2)[0], 240);
  EXPECT_LT(pixel(down, 9, 2)[0], 15);
  // Output row 4 is centred on source row position 18 and takes in the green row 19, while row 0
  // reaches only to 14 and sees no green. A vertical flip would reverse the comparison.
  EXPECT_GT(pixel(down, 0, 4)[1], pixel(down, 0, 0)[1]);
  const RasterImage up = resize_lanczos3(image, 80, 40).value();
  EXPECT_GT(pixel(up, 0, 10)[0], 240);
  EXPECT_LT(pixel(up, 79, 10)[0], 15);
}

// Lanczos3 straight from its definition, in double precision, one output
// sample at a time.
std::vector<double> reference_axis_weights(std::uint32_t source, std::uint32_t target,
                                           std::uint32_t i, std::int64_t& first) {
  // The ratio is source pixels per output pixel. The kernel is stretched by it only when
  // shrinking, so that every source pixel contributes; when enlarging, the radius stays at 3
  // source pixels. For 97 to 23 the ratio is about 4.22 and the radius about 12.65.
  const double ratio = double(source) / target, scale = std::max(ratio, 1.0);
  // Pixel centres lie at half positions, so both images cover the same extent. Output 0 of 97 to
  // 23 is centred on about 2.11, not on 0.
  const double center = (i + 0.5) * ratio;
  const auto kernel = [](double x) {
    const auto sinc = [](double v) {
      // The limit at zero is given directly, because the formula would divide 0 by 0 there.
      return v == 0 ? 1.0 : std::sin(v * 3.14159265358979323846) / (v * 3.14159265358979323846);
    };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  // The range from first to last is half-open and cut at the image's edges. For output 0 of 97 to
  // 23 it would start at -11 and end at 15, so it becomes 0 to 15 and holds 15 weights.
  first = std::max<std::int64_t>(0, std::int64_t(std::floor(center - 3 * scale)));
  const auto last = std::min<std::int64_t>(source, std::int64_t(std::ceil(center + 3 * scale)));
  std::vector<double> weights;
  double sum = 0;
  for (std::int64_t j = first; j < last; ++j) {
    weights.push_back(kernel((j + 0.5 - center) / scale));
    sum += weights.back();
  }
  // Makes the weights sum to 1, also where the edge cut some off; otherwise the brightness would
  // shift near the borders.
  for (double& w : weights) w /= sum;
  return weights;
}

// The vectorised resampler against the definition: at most one level apart
// (float rounding), for every channel count and for row lengths that are not
// multiples of the vector width, shrinking and enlarging.
TEST(CodecResizeTest, MatchesTheDefinitionWithinOneLevel) {
  const struct {
    Size from, to;
    std::uint8_t channels;
  } cases[] = {{{97, 61}, {23, 17}, 3}, {{61, 97}, {20, 31}, 4}, {{45, 33}, {13, 70}, 1},
               {{19, 11}, {50, 29}, 2}, {{300, 7}, {37, 3}, 3}};
  for (const auto& c : cases) {
    RasterImage image = test::pattern_image(c.from.width, c.from.height, c.channels);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
      // Replaces the pattern with noise from a fixed formula, the same on every run. Neighbours
      // differ sharply, so a weight applied to the wrong sample shows up, where smooth content
      // could hide it.
      image.samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    }
    const RasterImage out = resize_lanczos3(image, c.to.width, c.to.height).value();
    int worst = 0;
    for (std::uint32_t y = 0; y < c.to.height; ++y) {
      std::int64_t top = 0;
      const auto wy = reference_axis_weights(c.from.height, c.to.height, y, top);
      for (std::uint32_t x = 0; x < c.to.width; ++x) {
        std::int64_t left = 0;
        const auto wx = reference_axis_weights(c.from.width, c.to.width, x, left);
        for (int ch = 0; ch < c.channels; ++ch) {
          double v = 0;
          for (std::size_t a = 0; a < wy.size(); ++a) {
            for (std::size_t b = 0; b < wx.size(); ++b) {
              // The weight in two dimensions is the product of the two axis weights. Summing all
              // products in one go avoids any rounding between a horizontal and a vertical pass;
              // top and left move the weight indices to source coordinates.
              v += wy[a] * wx[b] *
                   image.samples[((top + a) * c.from.width + left + b) * c.channels + ch];
            }
          }
          // Lanczos weights can be negative, so sums may leave the byte range near sharp edges:
          // -6.3 has to become 0 and 261.2 has to become 255. The bounds are long because lround
          // returns long and clamp needs a single type.
          const int expected = int(std::clamp(std::lround(v), 0L, 255L));
          worst = std::max(worst, std::abs(expected - pixel(out, x, y)[ch]));
        }
      }
    }
    // Checked once per case, so a failure prints one line with the worst difference rather than
    // one line per sample.
    EXPECT_LE(worst, 1) << c.from.width << "x" << c.from.height << " -> " << c.to.width << "x"
                        << c.to.height << " channels " << int(c.channels);
  }
}

TEST(CodecResizeTest, RefusesEmptyAndWideSamples) {
  const RasterImage image = test::pattern_image(4, 4, 3);
  EXPECT_FALSE(resize_lanczos3(image, 0, 4).has_value());
  EXPECT_FALSE(resize_lanczos3(image, 4, 0).has_value());
  EXPECT_FALSE(resize_lanczos3(RasterImage{}, 4, 4).has_value());
  RasterImage wide = image;
  wide.bits_per_sample = 16;
  EXPECT_FALSE(resize_lanczos3(wide, 2, 2).has_value());
}

// A 16-bit copy of an 8-bit image whose low bytes vary too, so the rounding
// to 8 bits matters.
RasterImage widened(const RasterImage& image) {
  RasterImage wide = image;
  wide.bits_per_sample = 16;
  wide.samples.resize(image.samples.size() * 2);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // Multiplying by 257 repeats the byte in both halves: 18 becomes 4626, or 0x1212. The added 0
    // to 199 then moves some values past the midpoint between levels: at i = 4 it adds 148, and
    // 4774 is nearer to level 19 (4883) than to 18.
    const std::uint16_t value = static_cast<std::uint16_t>(image.samples[i] * 257 + (i * 37) % 200);
    // Stores the value in the machine's own byte order, without writing through a 16-bit pointer
    // into a byte buffer.
    std::memcpy(wide.samples.data() + i * 2, &value, 2);
  }
  return wide;
}

// Resampling before the colour conversion must give the pixels of the
// conversion followed by resampling, for every layout, shrinking and
// enlarging, whether the source is lent or handed over.
TEST(CodecResizeTest, ResizeToRgbOrRgbaGivesThePixelsOfConvertingFirst) {
  // From 53 x 41, the first size shrinks and the second enlarges.
  const codec::Size sizes[] = {{23, 17}, {97, 61}};
  for (const int bits : {8, 16}) {
    for (const std::uint8_t channels : {1, 2, 3, 4}) {
      const RasterImage eight = test::pattern_image(53, 41, channels);
      const RasterImage source = bits == 8 ? eight : widened(eight);
      for (const codec::Size size : sizes) {
        SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels, to " +
                     std::to_string(size.width) + "x" + std::to_string(size.height));
        // The expected pixels take the long way round: the whole source is converted to 8 bits
        // first and resampled afterwards.
        const RasterImage rgb = resize_lanczos3(to_rgb8(source), size.width, size.height).value();
        const RasterImage rgba = resize_lanczos3(to_rgba8(source), size.width, size.height).value();
        const auto lent = resize_to_rgb8(source, size.width, size.height);
        ASSERT_TRUE(lent.has_value()) << lent.error();
        EXPECT_EQ(lent->channels, 3);
        EXPECT_EQ(lent->samples, rgb.samples);
        // Hands over a temporary copy, because the same source is still needed for the RGBA call
        // and the next size.
        EXPECT_EQ(resize_to_rgb8(RasterImage(source), size.width, size.height)->samples,
                  rgb.samples);
        const auto handed = resize_to_rgba8(RasterImage(source), size.width, size.height);
        ASSERT_TRUE(handed.has_value()) << handed.error();
        EXPECT_EQ(handed->channels, 4);
        EXPECT_EQ(handed->samples, rgba.samples);
        // The source size has to pass through the resize unchanged, not be replaced by the new
        // width and height.
        EXPECT_EQ((codec::Size{handed->source_width, handed->source_height}),
                  (codec::Size{source.source_width, source.source_height}));
      }
    }
  }
}

TEST(CodecConvertTest, AddsOrDropsAlpha) {
  const RasterImage rgb = test::flat_image(2, 1, {1, 2, 3});
  // An added alpha channel is fully opaque.
  EXPECT_THAT(pixel(to_rgba8(rgb), 1, 0), testing::ElementsAre(1, 2, 3, 255));
  const RasterImage rgba = test::flat_image(2, 1, {1, 2, 3, 4});
  // Dropping alpha keeps the stored colour. Blending by an alpha of 4 out of 255 would have
  // changed it almost completely.
  EXPECT_THAT(pixel(to_rgb8(rgba), 1, 0), testing::ElementsAre(1, 2, 3));
  // Two channels are grey and alpha: the 9 is copied into red, green and blue, and the 8 stays
  // alpha.
  EXPECT_THAT(pixel(to_rgba8(test::flat_image(1, 1, {9, 8})), 0, 0), testing::ElementsAre(9, 9, 9, 8));
}

TEST(CodecEncodeTest, RoundTripsThroughTheDecoders) {
  const RasterImage rgb = test::pattern_image(33, 17, 3);
  const RasterImage rgba = test::pattern_image(33, 17, 4);

  // One image for each channel count from 1 to 4; both PNG encoders must bring back the count as
  // well as the samples.
  for (const RasterImage& image : {rgb, rgba, test::pattern_image(5, 3, 1), test::pattern_image(5, 3, 2)}) {
    for (const auto& encode : {encode_png, encode_png_quick}) {
      const RasterImage back = decode_image(encode(image).value(), ImageFormat::png).value();
      EXPECT_EQ(back.channels, image.channels);
      EXPECT_EQ(back.samples, image.samples);
    }
  }
  const RasterImage lossless =
      decode_image(encode_webp_lossless(rgb).value(), ImageFormat::webp).value();
  EXPECT_EQ(lossless.samples, rgb.samples);

  // A flat colour leaves JPEG little to lose beyond rounding in the colour conversion and
  // quantisation, so a tight limit holds.
  const RasterImage smooth = test::flat_image(32, 16, {120, 60, 30});
  const RasterImage jpeg = decode_image(encode_jpeg(smooth, 90).value(), ImageFormat::jpeg).value();
  EXPECT_EQ(jpeg.channels, 3);
  EXPECT_LT(mean_abs_difference(jpeg, smooth), 2.0);

  // Lossy WebP keeps the alpha channel.
  const RasterImage half_clear = test::flat_image(16, 16, {10, 200, 30, 128});
  const RasterImage lossy =
      decode_image(encode_webp_lossy(half_clear, 95).value(), ImageFormat::webp).value();
  // Must stop the test here if alpha was lost, since index 3 below would run past a three-element
  // pixel.
  ASSERT_EQ(lossy.channels, 4);
  EXPECT_NEAR(pixel(lossy, 8, 8)[3], 128, 2);
  EXPECT_LT(mean_abs_difference(lossy, half_clear), 4.0);
}

TEST(CodecEncodeTest, JpegQualityChangesTheOutput) {
  const RasterImage image = test::pattern_image(64, 64, 3);
  // The strict comparison also fails if the quality is ignored, because both outputs would then
  // have the same size.
  EXPECT_LT(encode_jpeg(image, 20).value().size(), encode_jpeg(image, 95).value().size());
}

// Sizes beyond a format are refused from the header alone; a one-row image
// keeps the test cheap.
TEST(CodecEncodeTest, RefusesSizesBeyondTheFormat) {
  const auto row = [](std::uint32_t width, std::uint8_t channels) {
    // The parentheses matter: they make a vector of `channels` samples of value 7, where braces
    // would make the two elements `channels` and 7.
    return test::flat_image(width, 1, std::vector<std::uint8_t>(channels, 7));
  };
  // Each limit is tried at the exact value and one above, so a check that is off by one fails on
  // one side or the other.
  EXPECT_TRUE(encode_jpeg(row(kJpegMaxSide, 3), 75).has_value());
  EXPECT_FALSE(encode_jpeg(row(kJpegMaxSide + 1, 3), 75).has_value());
  EXPECT_TRUE(encode_webp_lossy(row(kWebpMaxSide, 4), 95).has_value());
  EXPECT_FALSE(encode_webp_lossy(row(kWebpMaxSide + 1, 4), 95).has_value());
  EXPECT_FALSE(encode_webp_lossless(row(kWebpMaxSide + 1, 3)).has_value());
  EXPECT_FALSE(encode_jpeg(row(10, 4), 75).has_value());  // JPEG has no alpha
  RasterImage wide = row(4, 3);
  wide.bits_per_sample = 16;
  EXPECT_FALSE(encode_png_quick(wide).has_value());
  EXPECT_FALSE(encode_png_quick(RasterImage{}).has_value());
  RasterImage short_buffer = row(8, 3);
  // An 8 x 1 RGB image needs 24 bytes and this one holds 5, so the encoder has to compare the
  // buffer with the dimensions before reading a row.
  short_buffer.samples.resize(5);
  EXPECT_FALSE(encode_png_quick(short_buffer).has_value());
}

}  // namespace
}  // namespace quillory::codec
