// Thumbnails: size, format, write-once, failures, no leftovers.
#include "images/thumbnails.h"
#include "images/images_fixture.h"

namespace quillory {
namespace {

using test::ImagesDbTest;

class ImageThumbnailTest : public ImagesDbTest {
 protected:
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(thumbnails())) {
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename());
    }
    return names;
  }
};

TEST_F(ImageThumbnailTest, IsAnRgbJpegOfTheRuleSizeNamedById) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t channels;
    codec::Size thumbnail;
  } cases[] = {
      {"wide.jpg", 1600, 1200, 3, {341, 256}},  // decoded at a reduced DCT scale
      {"tall.png", 30, 40, 4, {256, 341}},      // alpha dropped, enlarged
      {"one.png", 1, 7, 3, {256, 1791}},
  };
  std::int64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image{.id = ++id, .path = write_image(c.name, c.width, c.height, c.channels)};
    auto path = make_image_thumbnail(image);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (thumbnails() / (std::to_string(id) + ".jpg")).string());
    EXPECT_EQ(*path, get_image_thumbnail_path(image));
    auto decoded = codec::decode_image(test::read_file(*path), codec::ImageFormat::jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ((codec::Size{decoded->width, decoded->height}), c.thumbnail);
    EXPECT_EQ(decoded->channels, 3);
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ImageThumbnailTest, ReducedDecodeKeepsTheColours) {
  test::write_file(library() / "flat.jpg",
                   codec::encode_jpeg(test::flat_image(2000, 1500, {200, 40, 90}), 95).value());
  Image image{.id = 3, .path = (library() / "flat.jpg").string()};
  const auto path = make_image_thumbnail(image).value();
  const auto thumb = codec::decode_image(test::read_file(path), codec::ImageFormat::jpeg).value();
  const std::size_t middle = (std::size_t{thumb.height / 2} * thumb.width + thumb.width / 2) * 3;
  EXPECT_NEAR(thumb.samples[middle], 200, 4);
  EXPECT_NEAR(thumb.samples[middle + 1], 40, 4);
  EXPECT_NEAR(thumb.samples[middle + 2], 90, 4);
}

TEST_F(ImageThumbnailTest, AnExistingEntryIsNeverReplaced) {
  Image image{.id = 9, .path = write_image("a.png", 20, 20)};
  test::write_file(thumbnails() / "9.jpg", {});
  EXPECT_EQ(make_image_thumbnail(image).value(), get_image_thumbnail_path(image));
  EXPECT_EQ(std::filesystem::file_size(thumbnails() / "9.jpg"), 0u);
}

TEST_F(ImageThumbnailTest, FailuresLeaveNothingBehind) {
  Image undecodable{.id = 1, .path = (library() / "missing.jpg").string()};
  EXPECT_EQ(make_image_thumbnail(undecodable).error().display_message, "Could not open image");

  // 1 x 100000 would need a 256 x 25600000 thumbnail: refused before resampling.
  test::write_file(library() / "needle.png",
                   test::write_png(1, 100000, 0, 8, test::ByteVector(100000, 9)));
  Image needle{.id = 2, .path = (library() / "needle.png").string()};
  EXPECT_EQ(make_image_thumbnail(needle).error(),
            (Error{"make_image_thumbnail", "Could not save image",
                   "Please try again or restart the application"}));

  Image fine{.id = 3, .path = write_image("fine.png", 8, 8)};
  std::filesystem::remove_all(thumbnails());
  EXPECT_EQ(make_image_thumbnail(fine).error(),
            (Error{"make_image_thumbnail", "Could not create thumbnail image",
                   "Please check if you have write permissions and try again"}));
  std::filesystem::create_directory(thumbnails());
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(thumbnails() / "2.jpg"));
}

}  // namespace
}  // namespace quillory
