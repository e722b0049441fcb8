// Previews: decode by extension, composite, JPEG bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/image_codec/fixtures.h"
#include "support/data_dir_test.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

class WatermarksPreview : public testing::TempDataDirTest {
 protected:
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = dir_ / name;
    test::write_file(path, bytes);
    return path.string();
  }
  // The bytes are JPEG whatever extension `name` has, which lets tests build files whose name and
  // content disagree.
  std::string jpeg(const std::string& name, std::uint32_t width, std::uint32_t height) {
    return write(name, codec::encode_jpeg(test::pattern_image(width, height, 3), 90).value());
  }
};

// Returns void because the ASSERT macros need it. A fatal failure leaves only this helper, and the
// calling test goes on.
void expect_jpeg_of_size(const Result<std::vector<std::uint8_t>>& bytes, std::uint32_t width,
                         std::uint32_t height) {
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  ASSERT_GE(bytes->size(), 2u);
  // FF D8 is the marker that starts a JPEG stream; the size check above makes both reads valid.
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
  auto decoded = codec::decode_image(*bytes, codec::ImageFormat::jpeg);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, width);
  EXPECT_EQ(decoded->height, height);
}

TEST_F(WatermarksPreview, StoredAndUnsavedDesignsGiveJpegsOfTheSourceSize) {
  // The upper-case extension must be recognised too, and the unequal sides would reveal swapped
  // dimensions.
  const std::string photo = jpeg("photo.JPG", 321, 123);
  CreateWatermarkInput input;
  input.name = "tiles";
  input.mode = WatermarkMode::tiled;
  input.rotation = 30;
  // The rotation turns the tiles, not the photo, so the preview keeps 321 x 123.
  expect_jpeg_of_size(generate_watermark_preview_from_input(photo, input), 321, 123);
  // Storing the same input gives an id, so the lookup by id is held to the same result as the
  // unsaved design.
  auto stored = create_watermark(input);
  ASSERT_TRUE(stored.has_value());
  expect_jpeg_of_size(generate_watermark_preview(photo, stored->id), 321, 123);

  // A PNG with transparent areas: alpha dropped, no background blended.
  const std::string png =
      write("clear.png", codec::encode_png(test::flat_image(50, 40, {9, 9, 9, 0})).value());
  expect_jpeg_of_size(generate_watermark_preview_from_input(png, input), 50, 40);
}

TEST_F(WatermarksPreview, OpacityZeroPreviewsTheUnchangedImage) {
  const codec::RasterImage source = test::pattern_image(64, 48, 3);
  // PNG is lossless, so the decoded photo equals `source` sample for sample; a JPEG here would
  // break the byte comparison below.
  const std::string photo = write("plain.png", codec::encode_png(source).value());
  CreateWatermarkInput input;
  input.opacity = 0;
  auto bytes = generate_watermark_preview_from_input(photo, input);
  ASSERT_TRUE(bytes.has_value());
  // Equal bytes pin both the untouched pixels and the preview's JPEG quality of 75.
  EXPECT_EQ(*bytes, codec::encode_jpeg(source, 75).value());
}

// The preview shows the photo as the page does, upright by its EXIF
// orientation, with the design drawn on the upright picture.
TEST_F(WatermarksPreview, TurnedPhotosArePreviewedUpright) {
  CreateWatermarkInput input;
  input.opacity = 0;  // the photo alone, to see which way it stands
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::string photo = write("o" + std::to_string(orientation) + ".jpg",
                                    test::oriented_jpeg(test::quadrant_image(90, 60), orientation));
    auto bytes = generate_watermark_preview_from_input(photo, input);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    auto preview = codec::decode_image(*bytes, codec::ImageFormat::jpeg);
    ASSERT_TRUE(preview.has_value());
    // Orientations 5 to 8 swap width and height, so a missed turn shows up here as 60 x 90.
    EXPECT_EQ((codec::Size{preview->width, preview->height}), (codec::Size{90, 60}));
    // Orientations 2 to 4 keep the size, so only the place of the coloured quadrants tells whether
    // they were applied.
    EXPECT_EQ(test::quadrant_colours(*preview), test::kUprightQuadrants);
  }
}

TEST_F(WatermarksPreview, FilesThatCannotBeDecodedByTheirExtensionFail) {
  const std::string named_png = jpeg("really_a_jpeg.png", 20, 20);
  const std::string no_extension = jpeg("noext", 20, 20);
  const std::string fifo = dir_.string() + "/pipe.jpg";
  // Opening a pipe that has no writer blocks, so the preview has to refuse it without waiting for
  // data. If mkfifo failed, this path would merely repeat the missing-file case.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Error expected{"generate_watermark_preview_from_input", "Unable to load preview image",
                       "Please try again"};
  for (const std::string& path : {named_png, no_extension, fifo, dir_.string() + "/gone.jpg"}) {
    EXPECT_EQ(generate_watermark_preview_from_input(path, {}).error(), expected) << path;
  }
}

// 400 MB decoded, but 1.6 GB more as the RGBA copy drawn on: refused before
// either is allocated, as a picture too large to open.
TEST_F(WatermarksPreview, PictureWhoseCopyPassesTheBudgetIsRefused) {
  const std::string grey = write("grey.png", test::write_black_grey_png(20000, 20000));
  CreateWatermarkInput input;
  input.size_percent = 1.0;
  EXPECT_EQ(generate_watermark_preview_from_input(grey, input).error(),
            (Error{"generate_watermark_preview_from_input", "Unable to load preview image",
                   "Please try again"}));
}

TEST_F(WatermarksPreview, FailuresOfTheDesignAreAnsweredUnchanged) {
  const std::string photo = jpeg("photo.jpg", 30, 30);
  // No design is created in this test, so the id finds nothing.
  EXPECT_EQ(generate_watermark_preview(photo, 424242).error().display_message,
            "Watermark not found");
  CreateWatermarkInput image;
  image.watermark_type = WatermarkType::image;
  // The error keeps `apply_watermark` as its source, while a photo that fails to load is reported
  // under the preview function's own name.
  EXPECT_EQ(
      generate_watermark_preview_from_input(photo, image).error(),
      (Error{"apply_watermark", "No watermark image data", "Please provide a watermark image"}));
}

}  // namespace
}  // namespace quillory
