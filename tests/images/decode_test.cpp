// read_image: decoding by extension, then by trial, and its two failures.
#include <sys/stat.h>

#include <functional>

#include "images/decode.h"
#include "images/images_fixture.h"
#include "media/file_hash.h"
#include "videos/video_test_support.h"

namespace quillory {
namespace {

using test::ByteVector;

// Compares sizes only. That is enough to show that some decoder accepted the bytes and that a
// stored rotation was applied.
TEST(ReadImageTest, DecodesByExtensionThenByContent) {
  test::TempDir dir;
  const codec::RasterImage rgb = test::pattern_image(12, 8, 3);
  const ByteVector png = codec::encode_png(rgb).value();
  const ByteVector jpeg = codec::encode_jpeg(rgb, 90).value();
  // Not square, so a quarter turn shows in the size: 40 x 10 becomes 10 x 40.
  const ByteVector jpeg40x10 = codec::encode_jpeg(test::pattern_image(40, 10, 3), 80).value();
  // The first two names contradict their bytes and the third has no extension, so the content has
  // to decide. The upper-case TIFF name must work as well.
  const struct {
    const char* name;
    ByteVector bytes;
    codec::Size size;
  } cases[] = {
      {"png-named.jpg", png, {12, 8}},
      {"jpeg-named.png", jpeg, {12, 8}},
      {"no-extension", png, {12, 8}},
      {"a.webp", codec::encode_webp_lossless(rgb).value(), {12, 8}},
      {"a.TIFF", test::write_tiff(12, 8, 2 /*RGB*/, 3, 8, rgb.samples), {12, 8}},
      {"a.gif", test::write_gif(5, 4, {1, 2, 3, 4, 5, 6}, {{.indices = ByteVector(20, 1)}}), {5, 4}},
      // Stored 40 x 10, shown a quarter turned by its EXIF orientation.
      {"rotated.jpg", test::with_exif_orientation(jpeg40x10, 6), {10, 40}},
      {"rotated-jpeg-named.png", test::with_exif_orientation(jpeg40x10, 8), {10, 40}},
      {"subsampled-4-1-0.jpg", test::write_jpeg_410(rgb), {12, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / c.name, c.bytes);
    auto image = read_image((dir / c.name).string());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ((codec::Size{image->width, image->height}), c.size);
  }
}

TEST(ReadImageTest, FailuresCarryTheirTexts) {
  test::TempDir dir;
  // Opens like any other file but holds no picture, which separates the decode error from the open
  // error.
  test::write_file(dir / "notes.jpg", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
  // A FIFO without a writer: a plain blocking open for reading would wait forever, so a reader
  // that tried one would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  const Error open_error{"read_image", "Could not open image",
                         "Please check if the file exists and try again"};
  const Error decode_error{"read_image", "Could not decode image",
                           "Please ensure the file is a valid (JPEG, PNG, WebP, GIF, BMP or TIFF) image"};
  // A well-formed GIF whose 65535 x 65535 screen is beyond the pixel budget.
  test::write_file(dir / "huge.gif",
                   test::write_gif(65535, 65535, {1, 2, 3, 4, 5, 6},
                                   {{.width = 2, .height = 2, .indices = ByteVector(4, 1)}}));
  // A TIFF whose single strip needs more memory than libtiff may allocate.
  test::write_file(dir / "huge.tif", test::write_tiff_needing_strip_of(1000, 1000, 597));
  // Two different limits lead to this text. The GIF's screen has 65535 x 65535 = 4,294,836,225
  // pixels although its one frame is 2 x 2, so the screen size must count; the TIFF fails on the
  // memory for its strip.
  const Error too_large_error{"read_image", "The image is too large to open",
                              "Please use an image with fewer pixels"};
  const std::pair<const char*, Error> cases[] = {{"notes.jpg", decode_error},
                                                 {"missing.jpg", open_error},
                                                 {"pipe.jpg", open_error},
                                                 {"huge.gif", too_large_error},
                                                 {"huge.tif", too_large_error}};
  for (const auto& [name, error] : cases) {
    auto image = read_image((dir / name).string());
    ASSERT_FALSE(image.has_value()) << name;
    EXPECT_EQ(image.error(), error) << name;
  }
}

// A file renamed or deleted since it was seen (stat: ENOENT, or ENOTDIR below
// what is now a file) is the watcher's normal case: one info line, no error
// line, and the same Error. Any other failure to open stays an error.
TEST(ReadImageTest, AFileThatIsGoneIsNotedNotLoggedAsAnError) {
  test::TempDir dir;
  test::write_file(dir / "notes.jpg", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  using Read = std::function<Status(const std::string&)>;
  // Dropping the value gives both functions one signature, so the loop can put every file through
  // each of them. The Error passes through unchanged, and its method_name tells which one ran.
  const Read readers[] = {
      [](const std::string& path) -> Status {
        if (auto read = read_image(path); !read) return std::unexpected(read.error());
        return {};
      },
      [](const std::string& path) -> Status {
        if (auto read = calculate_file_hash(path); !read) return std::unexpected(read.error());
        return {};
      }};
  // The flag says whether the path counts as gone. Nothing can lie below notes.jpg, a regular
  // file, so inside.jpg does; the pipe exists and does not.
  const std::pair<const char*, bool> files[] = {
      {"missing.jpg", true}, {"notes.jpg/inside.jpg", true}, {"pipe.jpg", false}};
  for (const auto& [name, gone] : files) {
    for (const Read& read : readers) {
      const std::string path = (dir / name).string();
      // A new capture for each read, so the text checked below belongs to this read and not to an
      // earlier one.
      test::LogCapture log;
      const Status done = read(path);
      const std::string text = log.text();
      ASSERT_FALSE(done.has_value()) << name;
      SCOPED_TRACE(std::string(name) + " " + done.error().method_name);
      // Built from the returned Error, so the log line and the Error must carry the same method
      // name.
      const std::string noted = "[INFO] [" + done.error().method_name +
                                "] File vanished before it could be read: " + path + "\n";
      // Both checks turn with the flag: a file that is gone must leave the info line and no error
      // line, the pipe an error line and no such info line.
      EXPECT_EQ(text.find("[ERROR]") == std::string::npos, gone) << text;
      EXPECT_EQ(text.find(noted) != std::string::npos, gone) << text;
    }
  }
}

}  // namespace
}  // namespace quillory
