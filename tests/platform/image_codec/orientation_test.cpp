// JPEGs come out upright by their EXIF orientation, as WebKit shows them;
// PNG and WebP orientation tags are ignored, as WebKit ignores them. Every
// valid JPEG decodes, including subsamplings TurboJPEG does not name.
#include <gtest/gtest.h>
#include <png.h>

#include <optional>

#include "platform/image_codec/fixtures.h"
#include "platform/image_codec/image_codec.h"
#include "platform/image_codec/jpeg_scale.h"

namespace quillory::codec {
namespace {

using test::ByteVector;
using test::kUprightQuadrants;

RasterImage decode_ok(const ByteVector& bytes, ImageFormat format,
                      const DecodeOptions& options = {}) {
  auto image = decode_image(bytes, format, options);
  EXPECT_TRUE(image.has_value()) << image.error();
  return image.value_or(RasterImage{});
}

Size size_of(const RasterImage& image) { return {image.width, image.height}; }
Size source_size_of(const RasterImage& image) { return {image.source_width, image.source_height}; }

// Full and quarter-scale decodes of `jpeg`, whose picture is 96 x 64 upright.
void expect_upright_96x64(const ByteVector& jpeg) {
  const RasterImage full = decode_ok(jpeg, ImageFormat::jpeg);
  EXPECT_EQ(size_of(full), (Size{96, 64}));
  EXPECT_EQ(source_size_of(full), (Size{96, 64}));
  EXPECT_EQ(test::quadrant_colours(full), kUprightQuadrants);

  // A scaled decode is asked about, and covers, the upright size.
  std::optional<Size> asked;
  const DecodeOptions options{.minimum_size = [&](Size stored) {
    asked = stored;
    return Size{24, 16};
  }};
  const RasterImage quarter = decode_ok(jpeg, ImageFormat::jpeg, options);
  EXPECT_EQ(asked, (Size{96, 64}));
  EXPECT_EQ(size_of(quarter), (Size{24, 16}));
  EXPECT_EQ(source_size_of(quarter), (Size{96, 64}));
  EXPECT_EQ(jpeg_decoded_size(source_size_of(quarter), options), size_of(quarter));
  EXPECT_EQ(test::quadrant_colours(quarter), kUprightQuadrants);
}

TEST(CodecOrientationTest, EveryExifOrientationDecodesUpright) {
  const RasterImage upright = test::quadrant_image(96, 64);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const RasterImage stored = test::stored_for_orientation(upright, orientation);
    const ByteVector untagged = encode_jpeg(stored, 90).value();
    for (const bool big_endian : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) +
                   (big_endian ? ", big-endian" : ", little-endian"));
      expect_upright_96x64(test::with_exif_orientation(untagged, orientation, big_endian));
    }
  }
}

// Grey JPEGs turn too, one byte a pixel: the quadrants' grey levels land in
// the upright corners.
TEST(CodecOrientationTest, GreyJpegsDecodeUpright) {
  RasterImage grey = to_rgb8(test::quadrant_image(96, 64));
  const std::uint8_t levels[4] = {60, 120, 180, 240};  // red, green, blue, white quadrants
  RasterImage upright = test::flat_image(96, 64, {0});
  for (std::size_t i = 0; i < upright.samples.size(); ++i) {
    const std::uint8_t* rgb = &grey.samples[i * 3];
    upright.samples[i] = rgb[0] && rgb[1] ? levels[3]
                         : rgb[0]         ? levels[0]
                         : rgb[1]         ? levels[1]
                                          : levels[2];
  }
  for (const int orientation : {3, 6, 7}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const ByteVector jpeg = test::with_exif_orientation(
        encode_jpeg(test::stored_for_orientation(upright, orientation), 95).value(), orientation);
    const RasterImage image = decode_ok(jpeg, ImageFormat::jpeg);
    ASSERT_EQ(size_of(image), (Size{96, 64}));
    ASSERT_EQ(image.channels, 1);
    const std::pair<std::uint32_t, std::uint32_t> centres[4] = {
        {24, 16}, {72, 16}, {24, 48}, {72, 48}};
    for (int q = 0; q < 4; ++q) {
      const auto [x, y] = centres[q];
      EXPECT_NEAR(image.samples[std::size_t{y} * 96 + x], levels[q], 8) << "quadrant " << q;
    }
  }
}

// 4:1:0 (luma sampled 4x2 against chroma) is valid JPEG that TurboJPEG's
// header call refuses; it decodes like any other, scaled and turned too.
TEST(CodecJpegTest, FourOneZeroSubsamplingDecodes) {
  const RasterImage upright = test::quadrant_image(96, 64);
  for (const int orientation : {1, 6}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const ByteVector jpeg =
        test::write_jpeg_410(test::stored_for_orientation(upright, orientation));
    expect_upright_96x64(test::with_exif_orientation(jpeg, orientation));
  }
}

// Tags a viewer does not act on leave the pixels as stored: values outside
// 1-8, damaged Exif blocks, and the orientation of other formats.
TEST(CodecOrientationTest, TagsViewersIgnoreLeaveThePixelsAsStored) {
  const RasterImage picture = test::quadrant_image(48, 32);
  const ByteVector untagged = encode_jpeg(picture, 90).value();
  // with_exif_orientation's TIFF block begins at byte 12 of the file: byte
  // order, 42, directory offset (16), entry count (20), then the entry's
  // tag (22), type (24), count (26) and value (30).
  const auto tagged = [&](int orientation, std::size_t at, const ByteVector& bytes) {
    ByteVector jpeg = test::with_exif_orientation(untagged, orientation);
    std::copy(bytes.begin(), bytes.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    return jpeg;
  };
  const ByteVector png = test::write_png(48, 32, PNG_COLOR_TYPE_RGB, 8, picture.samples);
  const struct {
    const char* name;
    ByteVector bytes;
    ImageFormat format;
  } cases[] = {
      {"orientation 0", tagged(0, 0, {}), ImageFormat::jpeg},
      {"orientation 9", tagged(9, 0, {}), ImageFormat::jpeg},
      {"directory past the end", tagged(6, 16, {0xF0, 0xFF, 0xFF, 0xFF}), ImageFormat::jpeg},
      {"directory at the block's end", tagged(6, 16, {24, 0, 0, 0}), ImageFormat::jpeg},
      {"tag of type LONG", tagged(6, 24, {4, 0}), ImageFormat::jpeg},
      {"two values", tagged(6, 26, {2, 0, 0, 0}), ImageFormat::jpeg},
      {"not a TIFF block", tagged(6, 14, {43, 0}), ImageFormat::jpeg},
      {"not Exif", tagged(6, 6, {'E', 'x', 'i', 'x'}), ImageFormat::jpeg},
      {"PNG eXIf 6", test::png_with_exif_orientation(png, 6), ImageFormat::png},
      {"WebP EXIF 6", test::webp_with_exif_orientation(encode_webp_lossless(picture).value(), 6),
       ImageFormat::webp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterImage image = decode_ok(c.bytes, c.format);
    EXPECT_EQ(size_of(image), (Size{48, 32}));
    EXPECT_EQ(test::quadrant_colours(image), kUprightQuadrants);
  }
}

}  // namespace
}  // namespace quillory::codec
