#include "images/images_fixture.h"

#include "core/db.h"
#include "core/paths.h"
#include "embeddings/search_embedding.h"

namespace quillory::test {

void ImagesDbTest::SetUp() {
  replace_app_data_dir_for_testing(data_.path());
  std::filesystem::create_directory(data_.path() / "thumbnails");
  // No test reaches for the real AI service.
  set_search_vector_source([](const std::string&, bool) -> Result<std::vector<float>> {
    return std::unexpected(Error{"get_text_embedding", "offline", "offline"});
  });
}

void ImagesDbTest::sql(const std::string& statement) {
  auto connection = initialize_database();
  ASSERT_TRUE(connection.has_value());
  auto done = connection->exec(statement);
  ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << statement;
}

std::int64_t ImagesDbTest::scalar(const std::string& query) {
  auto connection = initialize_database();
  EXPECT_TRUE(connection.has_value());
  auto statement = Statement::prepare(*connection, query);
  EXPECT_TRUE(statement.has_value()) << statement.error().message << "\n" << query;
  auto row = statement->step();
  EXPECT_TRUE(row.has_value() && *row) << query;
  return statement->column_int64(0);
}

std::int64_t ImagesDbTest::add_folder(const std::string& path, bool optimize,
                                      std::int64_t max_side_size) {
  sql("INSERT INTO folders (path, to_optimize, max_side_size) VALUES ('" + path + "', " +
      (optimize ? "1" : "0") + ", " + std::to_string(max_side_size) + ")");
  return scalar("SELECT MAX(id) FROM folders");
}

std::int64_t ImagesDbTest::add_image(std::int64_t folder_id, const std::string& path,
                                     std::int64_t modified, const std::string& hash) {
  sql("INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at) VALUES ('" +
      path + "', " + std::to_string(folder_id) + ", '" + hash + "', " + std::to_string(modified) +
      ", " + std::to_string(modified) + ")");
  return scalar("SELECT MAX(id) FROM images");
}

std::vector<float> ImagesDbTest::unit_vector(std::size_t index, float value) {
  std::vector<float> vector(1152, 0.0f);
  vector[index] = value;
  return vector;
}

void ImagesDbTest::add_vector(std::int64_t image_id, const std::vector<float>& vector) {
  auto connection = initialize_database();
  ASSERT_TRUE(connection.has_value());
  auto statement =
      Statement::prepare(*connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  ASSERT_TRUE(statement.has_value());
  ASSERT_TRUE(statement->bind_int64(1, image_id).has_value());
  ASSERT_TRUE(statement->bind_blob(2, vector_to_blob(vector)).has_value());
  ASSERT_TRUE(statement->step().has_value());
}

std::string ImagesDbTest::write_image(const std::string& name, std::uint32_t width,
                                      std::uint32_t height, std::uint8_t channels) {
  const auto path = library() / name;
  std::filesystem::create_directories(path.parent_path());
  const codec::RasterImage image = pattern_image(width, height, channels);
  const auto extension = path.extension().string();
  auto bytes = (extension == ".jpg" || extension == ".JPG" || extension == ".jpeg")
                   ? codec::encode_jpeg(image, 90)
                   : codec::encode_png(image);
  EXPECT_TRUE(bytes.has_value());
  write_file(path, *bytes);
  return path.string();
}

}  // namespace quillory::test
