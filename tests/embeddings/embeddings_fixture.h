// A fresh data directory with a migrated database, and small helpers to put
// folders, images, videos and vectors into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/temp_data_dir.h"
#include "core/types.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::testing {

// A deterministic vector of `dim` floats in [-1, 1].
inline std::vector<float> seeded_vector(std::uint32_t seed, std::size_t dim = 1152) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> v(dim);
  for (float& x : v) x = uniform(rng);
  return v;
}

// Writes an RGB PNG of the given size whose pixels depend on `seed`.
inline void write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                      int seed = 0) {
  codec::RasterImage picture;
  picture.width = width;
  picture.height = height;
  picture.channels = 3;
  picture.samples.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < picture.samples.size(); ++i) {
    picture.samples[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed) * 31);
  }
  auto png = codec::encode_png(picture);
  ASSERT_TRUE(png.has_value());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

class EmbeddingsDbTest : public TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    db_.emplace(open_migrated());
  }
  void TearDown() override {
    db_.reset();
    TempDataDirTest::TearDown();
  }

  const Connection& db() { return *db_; }

  void exec(const std::string& sql) {
    auto done = db().exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

  std::int64_t add_folder(const std::string& path = "/library") {
    exec("INSERT INTO folders (path) VALUES ('" + path + "')");
    return db().last_insert_rowid();
  }

  Image add_image(std::int64_t folder_id, const std::string& path) {
    exec(
        "INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at) VALUES "
        "('" +
        path + "', " + std::to_string(folder_id) + ", 'h', 100, 200)");
    Image image;
    image.id = db().last_insert_rowid();
    image.path = path;
    image.hash = "h";
    image.folder_id = folder_id;
    image.created_at = 100;
    image.modified_at = 200;
    return image;
  }

  Video add_video(std::int64_t folder_id, const std::string& path) {
    exec(
        "INSERT INTO videos (path, folder_id, hash, video_created_at, video_modified_at) VALUES "
        "('" +
        path + "', " + std::to_string(folder_id) + ", 'h', 100, 200)");
    Video video;
    video.id = db().last_insert_rowid();
    video.path = path;
    video.folder_id = folder_id;
    return video;
  }

  void store_image_vector(std::int64_t image_id, const std::vector<float>& vector) {
    auto insert =
        Statement::prepare(db(), "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
    ASSERT_TRUE(insert.has_value());
    const auto blob = vector_to_blob(vector);
    ASSERT_TRUE(insert->bind_int64(1, image_id).has_value());
    ASSERT_TRUE(insert->bind_blob(2, blob).has_value());
    auto ran = insert->step();
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }

  std::int64_t count(const std::string& sql) { return query_int(db(), sql); }

  std::optional<Connection> db_;
};

}  // namespace quillory::testing
