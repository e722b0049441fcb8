// A picture that is small on disk but large in pixels: a grey 20000 x 20000
// PNG is about 380 KB and 400 MB decoded; spread over RGB or RGBA it would be
// 1.2 or 1.6 GB. Steps that want it small (thumbnail, clipboard copy,
// optimised WebP) must make their small results without a full-size colour
// copy. Each runs in a child bounded to 1 GB beyond its start, which the
// decode fits and any full-size copy does not.
#include <set>

#include "images/commands.h"
#include "images/decode.h"
#include "images/detail/optimize.h"
#include "images/images_fixture.h"
#include "images/thumbnails.h"
#include "support/address_space.h"

namespace quillory {
namespace {

using test::ImagesDbTest;

constexpr std::uint32_t kSide = 20000;
constexpr std::uint64_t kBound = std::uint64_t{1} << 30;

class ImageLargePictureTest : public ImagesDbTest {
 protected:
  // A copy of the grey picture in the library under `name`.
  std::string grey_picture(const std::string& name) {
    static const test::ByteVector png = test::write_black_grey_png(kSide, kSide);
    const auto path = library() / name;
    test::write_file(path, png);
    return path.string();
  }
  static codec::Size size_of(const std::filesystem::path& path, codec::ImageFormat format) {
    const auto image = codec::decode_image(test::read_file(path), format).value();
    return {image.width, image.height};
  }
};

TEST_F(ImageLargePictureTest, GreyPictureGivesSmallResultsWithoutAFullSizeColourCopy) {
  const auto thumbnail = [&] {
    const Image image{.id = 7, .path = grey_picture("thumb.png")};
    auto made = make_image_thumbnail(image);
    return made && size_of(*made, codec::ImageFormat::jpeg) == codec::Size{256, 256};
  };
  const auto clipboard = [&] {
    codec::Size copied;
    const ClipboardImageWriter writer = [&](std::span<const std::uint8_t> rgba, std::uint32_t w,
                                            std::uint32_t h) -> std::expected<void, std::string> {
      copied = {w, h};
      if (rgba.size() != std::size_t{w} * h * 4) return std::unexpected("not RGBA");
      return {};
    };
    return copy_image_to_clipboard(grey_picture("copy.png"), writer).has_value() &&
           copied == codec::Size{1280, 1280};
  };
  const auto optimisation = [&] {
    auto written = optimize_image(grey_picture("optimise.png"), 1920);
    return written && size_of(written->path(), codec::ImageFormat::webp) == codec::Size{1920, 1920};
  };
  const struct {
    const char* step;
    std::function<bool()> run;
  } cases[] = {
      {"thumbnail", thumbnail},
      {"clipboard copy", clipboard},
      {"optimisation", optimisation},
  };
  for (const auto& c : cases) EXPECT_TRUE(test::succeeds_within(kBound, c.run)) << c.step;
}

TEST_F(ImageLargePictureTest, OptimisationRefusesAFullSizeCopyBeyondTheBudget) {
  // Within the size limit nothing is resized, so the RGBA copy is full size:
  // 4 x 12000 x 12000 beside the 144 MB decode passes the budget.
  const auto path = library() / "wide.png";
  test::write_file(path, test::write_black_grey_png(12000, 12000));
  auto written = optimize_image(path.string(), 16000);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), (Error{"read_image", "The image is too large to open",
                                    "Please use an image with fewer pixels"}));
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quillory
