// Optimisation outcomes on disk: sizes, alpha, and that no file is ever lost
// or overwritten, whatever names are already taken.
#include <algorithm>
#include <set>
#include <string_view>

#include "images/detail/optimize.h"
#include "images/images_fixture.h"

namespace quillory {
namespace {

using test::ByteVector;
using test::ImagesDbTest;

class ImageOptimizeTest : public ImagesDbTest {
 protected:
  codec::RasterImage decode(const std::filesystem::path& path) {
    return codec::decode_image(test::read_file(path), codec::ImageFormat::webp).value();
  }
  std::vector<std::string> temporaries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library())) {
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().string());
    }
    return names;
  }
};

TEST_F(ImageOptimizeTest, ResizesToTheLimitAndKeepsAlpha) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t channels;
    std::int64_t limit;
    codec::Size out;
  } cases[] = {
      {"wide.png", 50, 20, 3, 16, {16, 6}},
      {"tall.JPG", 20, 50, 3, 16, {6, 16}},
      {"fits.png", 12, 9, 4, 16, {12, 9}},  // never enlarged, alpha kept
      {"nolimit.png", 30, 10, 3, 0, {30, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = write_image(c.name, c.width, c.height, c.channels);
    const std::string out = optimize_image(source, c.limit).value().path();
    EXPECT_EQ(out, (library() / std::filesystem::path(c.name).replace_extension("webp")).string());
    const codec::RasterImage image = decode(out);
    EXPECT_EQ((codec::Size{image.width, image.height}), c.out);
    EXPECT_EQ(image.channels, c.channels == 4 ? 4 : 3);
    EXPECT_TRUE(std::filesystem::exists(library() / "_original" / c.name));
    EXPECT_FALSE(std::filesystem::exists(source));
  }
}

// The optimised WebP replaces the photo for good: it must be upright in its
// pixels (the viewer showed the original upright by its EXIF orientation),
// sized by the upright picture, and carry no tag that would turn it again.
TEST_F(ImageOptimizeTest, WebpIsUprightWithoutAnOrientationTag) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::filesystem::path source = library() / ("o" + std::to_string(orientation) + ".jpg");
    test::write_file(source, test::oriented_jpeg(test::quadrant_image(120, 80), orientation));
    const std::string out = optimize_image(source.string(), 60).value().path();
    const ByteVector webp = test::read_file(out);
    const codec::RasterImage image = decode(out);
    EXPECT_EQ((codec::Size{image.width, image.height}), (codec::Size{60, 40}));
    EXPECT_EQ(test::quadrant_colours(image), test::kUprightQuadrants);
    for (const std::string_view tag : {"EXIF", "Exif", "XMP "}) {
      EXPECT_EQ(std::search(webp.begin(), webp.end(), tag.begin(), tag.end()), webp.end()) << tag;
    }
  }
}

TEST_F(ImageOptimizeTest, NothingIsLostWhenNamesAreTaken) {
  // The user's own a.webp beside a.jpg; a taken name in _original.
  const std::string jpg = write_image("a.jpg", 8, 8);
  const ByteVector jpg_bytes = test::read_file(jpg);
  test::write_file(library() / "a.webp", {'m', 'i', 'n', 'e'});
  std::filesystem::create_directory(library() / "_original");
  test::write_file(library() / "_original" / "a.jpg", {'o', 'l', 'd'});

  const std::string out = optimize_image(jpg, 1920).value().path();
  EXPECT_EQ(out, (library() / "a (2).webp").string());
  EXPECT_EQ(test::read_file(library() / "a.webp"), (ByteVector{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(test::read_file(library() / "_original" / "a.jpg"), (ByteVector{'o', 'l', 'd'}));
  EXPECT_EQ(test::read_file(library() / "_original" / "a (2).jpg"), jpg_bytes);
  EXPECT_EQ(decode(out).width, 8u);

  // a.png's natural name is now taken twice over.
  const std::string png = write_image("a.png", 8, 8);
  EXPECT_EQ(optimize_image(png, 1920).value().path(), (library() / "a (3).webp").string());
  EXPECT_TRUE(std::filesystem::exists(library() / "_original" / "a.png"));
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(ImageOptimizeTest, WebpSourceIsKeptBeforeItIsReplaced) {
  const auto path = library() / "pic.webp";
  const ByteVector original = codec::encode_webp_lossless(test::pattern_image(30, 10, 3)).value();
  test::write_file(path, original);
  EXPECT_EQ(optimize_image(path.string(), 16).value().path(), path.string());
  EXPECT_EQ(test::read_file(library() / "_original" / "pic.webp"), original);
  EXPECT_EQ(decode(path).width, 16u);
}

// A lossy WebP that already fits the limit is the optimised file as it
// stands: the program's own output renamed by the user above all, whose
// "original" would otherwise be an earlier encoding of itself, losing
// quality with every rename. A lossless WebP, or one over the limit, is
// optimised as any picture.
TEST_F(ImageOptimizeTest, ALossyWebpThatFitsStandsAsItIs) {
  const struct {
    const char* name;
    bool lossy;
    std::uint8_t channels;
    std::int64_t limit;
    bool stands;
  } cases[] = {
      {"lossy.webp", true, 3, 1920, true},
      {"lossy with alpha.webp", true, 4, 1920, true},
      {"lossy at the limit.webp", true, 3, 30, true},
      {"lossy over the limit.webp", true, 3, 16, false},
      {"lossless.webp", false, 3, 1920, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = library() / c.name;
    const codec::RasterImage picture = test::pattern_image(30, 10, c.channels);
    const ByteVector bytes = c.lossy ? codec::encode_webp_lossy(picture, 80.0f).value()
                                     : codec::encode_webp_lossless(picture).value();
    test::write_file(path, bytes);
    EXPECT_EQ(optimize_image(path.string(), c.limit).value().path(), path.string());
    const bool kept = std::filesystem::exists(library() / "_original" / c.name);
    EXPECT_EQ(kept, !c.stands);
    EXPECT_EQ(test::read_file(path) == bytes, c.stands);
  }

  // The program's own output, renamed: it stays as it is, and "_original"
  // keeps only the one original.
  const std::string jpg = write_image("x.jpg", 40, 20);
  const std::string webp = optimize_image(jpg, 1920).value().path();
  const auto renamed = library() / "y.webp";
  std::filesystem::rename(webp, renamed);
  const ByteVector output = test::read_file(renamed);
  EXPECT_EQ(optimize_image(renamed.string(), 1920).value().path(), renamed.string());
  EXPECT_EQ(test::read_file(renamed), output);
  EXPECT_TRUE(std::filesystem::exists(library() / "_original" / "x.jpg"));
  EXPECT_FALSE(std::filesystem::exists(library() / "_original" / "y.webp"));
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

// What a kill leaves between the steps of an optimisation, and the next
// run's optimisation of the same source from there: one WebP stands in
// place and the one original is in "_original", never a second encoding.
TEST_F(ImageOptimizeTest, ARunAfterAKillEndsWithOneWebpAndOneOriginal) {
  const auto names = [](const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  };
  using Names = std::set<std::string>;

  // Killed after the WebP was published, before the JPEG moved: the WebP
  // found at the name is this source's own (same bytes, same time).
  test::TempDir earlier;
  const auto first_run = earlier.path() / "x.jpg";
  test::write_file(first_run, test::oriented_jpeg(test::pattern_image(40, 20, 3), 1));
  const auto stamp = std::filesystem::last_write_time(first_run);
  const auto jpg = library() / "x.jpg";
  std::filesystem::copy_file(first_run, jpg);
  std::filesystem::last_write_time(jpg, stamp);
  const auto published = optimize_image(first_run.string(), 1920).value().path();
  std::filesystem::copy_file(published, library() / "x.webp");
  std::filesystem::last_write_time(library() / "x.webp", std::filesystem::last_write_time(published));

  EXPECT_EQ(optimize_image(jpg.string(), 1920).value().path(), (library() / "x.webp").string());
  EXPECT_EQ(names(library()), (Names{"_original", "x.webp"}));
  EXPECT_EQ(names(library() / "_original"), (Names{"x.jpg"}));

  // The same picture beside a source of another time is not its output.
  const auto other = library() / "other";
  std::filesystem::create_directory(other);
  std::filesystem::copy_file(earlier.path() / "_original" / "x.jpg", other / "x.jpg");
  std::filesystem::copy_file(published, other / "x.webp");
  std::filesystem::last_write_time(other / "x.jpg", stamp - std::chrono::hours(1));
  EXPECT_EQ(optimize_image((other / "x.jpg").string(), 1920).value().path(),
            (other / "x (2).webp").string());

  // Killed after a .webp source got its second name in "_original", before
  // the swap: that name serves, no second copy is made.
  const auto pic = library() / "pic.webp";
  const ByteVector lossless = codec::encode_webp_lossless(test::pattern_image(30, 10, 3)).value();
  test::write_file(pic, lossless);
  std::filesystem::create_hard_link(pic, library() / "_original" / "pic.webp");
  EXPECT_EQ(optimize_image(pic.string(), 16).value().path(), pic.string());
  EXPECT_EQ(names(library() / "_original"), (Names{"pic.webp", "x.jpg"}));
  EXPECT_EQ(test::read_file(library() / "_original" / "pic.webp"), lossless);
  EXPECT_EQ(decode(pic).width, 16u);
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(ImageOptimizeTest, UndecodableSourceIsLeftAlone) {
  const auto path = library() / "bad.jpg";
  test::write_file(path, {'x'});
  EXPECT_EQ(optimize_image(path.string(), 1920).error().method_name, "read_image");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(library() / "bad.webp"));
  EXPECT_FALSE(std::filesystem::exists(library() / "_original"));
}

// The original cannot move into "_original" (a file of that name is in the
// way): it stays where it was, the WebP written for it goes again, and the
// failure says so.
TEST_F(ImageOptimizeTest, FailedMoveOfTheOriginalRemovesTheNewWebp) {
  test::write_file(library() / "_original", {'f'});
  const codec::RasterImage picture = test::pattern_image(20, 10, 3);
  const std::pair<const char*, ByteVector> sources[] = {
      {"a.png", codec::encode_png(picture).value()},
      {"b.webp", codec::encode_webp_lossless(picture).value()}};  // replaced in place
  for (const auto& [name, original] : sources) {
    SCOPED_TRACE(name);
    const std::string path = (library() / name).string();
    test::write_file(path, original);
    std::set<std::filesystem::path> before;
    for (const auto& entry : std::filesystem::directory_iterator(library())) {
      before.insert(entry.path());
    }
    auto optimized = optimize_image(path, 1920);
    ASSERT_FALSE(optimized.has_value());
    EXPECT_EQ(optimized.error(),
              (Error{"optimize_image", "Could not backup the original image",
                     "The original image was left in place and no optimized copy was kept"}));
    EXPECT_EQ(test::read_file(path), original);
    std::set<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::directory_iterator(library())) {
      after.insert(entry.path());
    }
    EXPECT_EQ(after, before);
  }
}

// "_original" as a link to another disk, in the library root or a folder
// below it: moving through it would carry the user's original out of the
// library. The picture is not optimised and nothing moves.
TEST_F(ImageOptimizeTest, ALinkedOriginalFolderKeepsTheSourceInPlace) {
  const struct {
    const char* name;
    const char* folder;
    const char* file;
  } cases[] = {
      {"in the library root", "", "a.jpg"},
      {"in a subfolder", "trips/2023", "b.png"},
      {"a .webp source replaced in place", "", "c.webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir drive;
    const std::filesystem::path folder = library() / c.folder;
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(drive.path(), folder / "_original");
    const std::string source = (folder / c.file).string();
    if (source.ends_with(".webp")) {
      test::write_file(source, codec::encode_webp_lossless(test::pattern_image(20, 10, 3)).value());
    } else {
      write_image((std::filesystem::path(c.folder) / c.file).string(), 20, 10);
    }
    const ByteVector bytes = test::read_file(source);
    std::set<std::filesystem::path> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      before.insert(entry.path());
    }

    auto optimized = optimize_image(source, 1920);
    ASSERT_FALSE(optimized.has_value()) << optimized->path();
    EXPECT_EQ(optimized.error().display_message, "Could not backup the original image");
    EXPECT_TRUE(std::filesystem::is_empty(drive.path()));
    EXPECT_EQ(test::read_file(source), bytes);
    std::set<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      after.insert(entry.path());
    }
    EXPECT_EQ(after, before);
    std::filesystem::remove(folder / "_original");
  }
}

// A source named without a folder lies in the working directory: its WebP
// and its "_original" go there.
TEST_F(ImageOptimizeTest, ABareFileNameIsOptimisedInTheWorkingDirectory) {
  write_image("bare.png", 20, 10);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(library());
  auto optimized = optimize_image("bare.png", 1920);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(optimized.has_value()) << optimized.error().text();
  EXPECT_EQ(optimized->path(), "bare.webp");
  EXPECT_EQ(decode(library() / "bare.webp").width, 20u);
  EXPECT_TRUE(std::filesystem::exists(library() / "_original" / "bare.png"));
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(ImageOptimizeTest, SizesBeyondWebpAreRefusedUpFront) {
  const std::string wide = write_image("wide.png", 20000, 1, 3);
  EXPECT_EQ(optimize_image(wide, 30000).error(),
            (Error{"optimize_image", "Could not convert the image to WebP format",
                   "Please try with a different image"}));
  EXPECT_TRUE(std::filesystem::exists(wide));
}

}  // namespace
}  // namespace quillory
