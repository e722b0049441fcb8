// Thumbnails: size, format, write-once, failures, no leftovers.
#include "images/thumbnails.h"

#include <algorithm>
#include <optional>

#include "images/decode.h"
#include "images/images_fixture.h"
#include "images/new_image_decode.h"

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

// A use installed for the whole test, removed again at its end.
class InstalledUse {
 public:
  explicit InstalledUse(NewImageDecodeUse use) { set_new_image_decode_use(std::move(use)); }
  ~InstalledUse() { set_new_image_decode_use({}); }
};

// Both sides at least twice those of a picture whose shorter side is `side`.
codec::DecodeOptions twice_short_side(std::uint32_t side) {
  codec::DecodeOptions options;
  options.minimum_size = [side](codec::Size stored) {
    const double scale = 2.0 * side / std::min(stored.width, stored.height);
    return codec::Size{static_cast<std::uint32_t>(stored.width * scale),
                       static_cast<std::uint32_t>(stored.height * scale)};
  };
  return options;
}

// The use gets the new image's decode only when it is the very decode it
// would make on its own, and the thumbnail never depends on the sharing: a
// JPEG whose two DCT scales differ still gets the thumbnail of its own scale.
TEST_F(ImageThumbnailTest, NewImageDecodeIsSharedOnlyWhereItIsTheSameDecode) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint32_t use_side;
    bool shared;
  } cases[] = {
      {"small.png", 300, 200, 512, true},  // only JPEGs are decoded at a smaller scale
      {"large.png", 2400, 1800, 64, true},
      {"same_scale.jpg", 1200, 900, 512, true},        // both at full scale
      {"finer_for_use.jpg", 2400, 1800, 512, true},    // full for the use, 1/2 for the thumbnail
      {"coarser_for_use.jpg", 2400, 1800, 64, false},  // 1/8 would do for the use
  };
  std::optional<codec::RasterImage> handed;
  std::optional<FileStamp> stamp_handed;
  int calls = 0;
  std::uint32_t use_side = 0;
  InstalledUse installed(NewImageDecodeUse{
      .minimum_size =
          [&](codec::Size stored) { return twice_short_side(use_side).minimum_size(stored); },
      .take =
          [&](const Image&, const FileStamp& stamp, const codec::RasterImage& picture) {
            ++calls;
            handed = picture;
            stamp_handed = stamp;
          }});
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_side = c.use_side;
    calls = 0;
    handed.reset();
    const Image image{.id = ++id, .path = write_image(c.name, c.width, c.height)};
    auto made = make_new_image_thumbnail(image);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(calls, c.shared ? 1 : 0);
    if (c.shared) {
      auto own = read_image(image.path, twice_short_side(c.use_side));
      ASSERT_TRUE(own.has_value());
      ASSERT_TRUE(handed.has_value());
      EXPECT_EQ((codec::Size{handed->width, handed->height}),
                (codec::Size{own->width, own->height}));
      EXPECT_TRUE(handed->samples == own->samples);
      EXPECT_EQ(stamp_handed, read_file_stamp(image.path));
    }
    const Image unshared{.id = ++id, .path = image.path};
    auto plain = make_image_thumbnail(unshared);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(test::read_file(*made) == test::read_file(*plain)) << "thumbnail bytes differ";

    // A thumbnail in place: nothing is decoded, nothing handed on.
    calls = 0;
    ASSERT_TRUE(make_new_image_thumbnail(image).has_value());
    EXPECT_EQ(calls, 0);
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  // A use that does not want the image (no room left) is not handed it.
  InstalledUse declining(NewImageDecodeUse{
      .wants = [](const Image&) { return false; },
      .minimum_size = [](codec::Size stored) { return stored; },
      .take = [&](const Image&, const FileStamp&, const codec::RasterImage&) { ++calls; }});
  calls = 0;
  const Image declined{.id = ++id, .path = write_image("declined.png", 40, 30)};
  ASSERT_TRUE(make_new_image_thumbnail(declined).has_value());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(std::filesystem::exists(get_image_thumbnail_path(declined)));
}

// A photo shows upright in the viewer, which follows its EXIF orientation:
// its thumbnail is upright too and sized by the upright picture, whether it
// is made alone or from the decode shared with the request picture.
TEST_F(ImageThumbnailTest, ThumbnailsAreUprightByTheExifOrientation) {
  const struct {
    int orientation;
    std::uint32_t width, height;  // upright
    codec::Size thumbnail;
  } cases[] = {
      {1, 300, 200, {384, 256}}, {2, 300, 200, {384, 256}},  {3, 300, 200, {384, 256}},
      {4, 300, 200, {384, 256}}, {5, 300, 200, {384, 256}},  {6, 300, 200, {384, 256}},
      {7, 300, 200, {384, 256}}, {8, 300, 200, {384, 256}},
      {6, 2400, 1600, {384, 256}},  // decoded at half scale
      {8, 200, 300, {256, 384}},
  };
  std::optional<codec::RasterImage> handed;
  InstalledUse installed(NewImageDecodeUse{
      .minimum_size = [](codec::Size stored) { return twice_short_side(256).minimum_size(stored); },
      .take = [&](const Image&, const FileStamp&, const codec::RasterImage& picture) {
        handed = picture;
      }});
  std::int64_t id = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + ", " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::filesystem::path file =
        library() / ("o" + std::to_string(c.orientation) + "_" + std::to_string(c.width) + ".jpg");
    test::write_file(file,
                     test::oriented_jpeg(test::quadrant_image(c.width, c.height), c.orientation));
    const Image alone{.id = ++id, .path = file.string()};
    const auto thumbnail = codec::decode_image(test::read_file(make_image_thumbnail(alone).value()),
                                               codec::ImageFormat::jpeg)
                               .value();
    EXPECT_EQ((codec::Size{thumbnail.width, thumbnail.height}), c.thumbnail);
    EXPECT_EQ(test::quadrant_colours(thumbnail), test::kUprightQuadrants);

    handed.reset();
    const Image shared{.id = ++id, .path = file.string()};
    EXPECT_TRUE(test::read_file(make_new_image_thumbnail(shared).value()) ==
                test::read_file(get_image_thumbnail_path(alone)));
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ((codec::Size{handed->source_width, handed->source_height}),
              (codec::Size{c.width, c.height}));
    EXPECT_EQ(test::quadrant_colours(*handed), test::kUprightQuadrants);
  }
}

}  // namespace
}  // namespace quillory
