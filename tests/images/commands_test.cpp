// delete_image and copy_image_to_clipboard end to end on real files.
#include "images/commands.h"
#include "images/images_fixture.h"
#include "images/lookups.h"

namespace quillory {
namespace {

using test::ImagesDbTest;

class ImageCommandsTest : public ImagesDbTest {};

TEST_F(ImageCommandsTest, DeleteRemovesRowsThenFile) {
  const auto folder = add_folder(library().string());
  sql("UPDATE folders SET images_count = 2");
  const std::string path = write_image("a.png", 4, 4);
  const auto id = add_image(folder, path);
  test::write_file(thumbnails() / (std::to_string(id) + ".jpg"), {1});
  ASSERT_TRUE(delete_image(id).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(find_image_by_path(path).value(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(thumbnails() / (std::to_string(id) + ".jpg")));
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 1);
}

TEST_F(ImageCommandsTest, DeleteOfAFileAlreadyGoneStillDropsTheRows) {
  const auto folder = add_folder(library().string());
  const auto id = add_image(folder, (library() / "gone.png").string());
  EXPECT_EQ(delete_image(id).error(),
            (Error{"delete_image", "Could not delete the image file from disk",
                   "Please check if the file exists and you have permission to delete it"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM images"), 0);
}

TEST_F(ImageCommandsTest, DeleteOfAnUnknownIdChangesNothing) {
  const auto folder = add_folder(library().string());
  add_image(folder, write_image("a.png", 4, 4));
  EXPECT_EQ(delete_image(999).error(),
            (Error{"delete_image", "The image you're trying to delete could not be found",
                   "Please refresh the image list and try again"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM images"), 1);
}

TEST_F(ImageCommandsTest, ClipboardGetsRgbaAtMost1280ASide) {
  struct Written {
    std::uint32_t width = 0, height = 0;
    std::size_t bytes = 0;
    int alpha = -1;
  } written;
  const ClipboardImageWriter writer = [&](std::span<const std::uint8_t> rgba, std::uint32_t w,
                                          std::uint32_t h) -> std::expected<void, std::string> {
    written = {w, h, rgba.size(), rgba[3]};
    return {};
  };
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t channels;
    codec::Size copied;
  } cases[] = {
      {"big.png", 2000, 1000, 3, {1280, 640}},
      {"small.png", 800, 600, 4, {800, 600}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(copy_image_to_clipboard(write_image(c.name, c.width, c.height, c.channels), writer).has_value());
    EXPECT_EQ((codec::Size{written.width, written.height}), c.copied) << c.name;
    EXPECT_EQ(written.bytes, std::size_t{c.copied.width} * c.copied.height * 4) << c.name;
  }
  EXPECT_EQ(written.alpha, 150);  // the pattern's alpha at (0, 0), kept
}

TEST_F(ImageCommandsTest, ClipboardFailures) {
  const ClipboardImageWriter refusing = [](std::span<const std::uint8_t>, std::uint32_t,
                                           std::uint32_t) -> std::expected<void, std::string> {
    return std::unexpected("no display");
  };
  EXPECT_EQ(copy_image_to_clipboard(write_image("a.png", 4, 4), refusing).error(),
            (Error{"copy_image_to_clipboard", "Could not copy image to clipboard", "Please try again"}));
  bool called = false;
  const ClipboardImageWriter watching = [&](std::span<const std::uint8_t>, std::uint32_t,
                                            std::uint32_t) -> std::expected<void, std::string> {
    called = true;
    return {};
  };
  test::write_file(library() / "bad.png", {'x'});
  EXPECT_EQ(copy_image_to_clipboard((library() / "bad.png").string(), watching).error().method_name,
            "read_image");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillory
