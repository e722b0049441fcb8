/*
 * Prepares the folders on disk and makes requests for a text vector fail until a test installs its
 * own source, then generates picture files on demand, encoded to suit the extension asked for.
 */
#include "images/images_fixture.h"

#include "embeddings/search_embedding.h"

namespace quillory::test {

void ImagesDbTest::SetUp() {
  TempDataDirTest::SetUp();
  // Makes one level only, so the base SetUp has to come first.
  std::filesystem::create_directory(thumbnails());
  // No test reaches for the real AI service.
  set_search_vector_source([](const std::string&, bool) -> Result<std::vector<float>> {
    return std::unexpected(Error{"get_text_embedding", "offline", "offline"});
  });
}

std::string ImagesDbTest::write_image(const std::string& name, std::uint32_t width,
                                      std::uint32_t height, std::uint8_t channels) {
  const auto path = library() / name;
  std::filesystem::create_directories(path.parent_path());
  const codec::RasterImage image = pattern_image(width, height, channels);
  // The match is exact: "a.JPEG" or "a.webp" gets PNG bytes.
  const auto extension = path.extension().string();
  auto bytes = (extension == ".jpg" || extension == ".JPG" || extension == ".jpeg")
                   ? codec::encode_jpeg(image, 90)
                   : codec::encode_png(image);
  EXPECT_TRUE(bytes.has_value());
  write_file(path, *bytes);
  return path.string();
}

}  // namespace quillory::test
