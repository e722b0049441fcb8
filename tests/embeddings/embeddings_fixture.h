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
#include "core/types.h"
#include "platform/image_codec/image_codec.h"
#include "support/data_dir_test.h"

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

// The shared database fixture with the folders, images and videos these
// tests seed (created at 100, modified at 200) and one connection opened
// before the test.
class EmbeddingsDbTest : public TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    (void)open_migrated();  // the migrations' lines are dropped
    db();
  }

  std::int64_t add_folder(const std::string& path = "/library") { return seed_folder(path); }

  Image add_image(std::int64_t folder_id, const std::string& path) {
    Image image;
    image.id = seed_image(folder_id, path, {{"image_created_at", 100}, {"image_modified_at", 200}});
    image.path = path;
    image.hash = "h";
    image.folder_id = folder_id;
    image.created_at = 100;
    image.modified_at = 200;
    return image;
  }

  Video add_video(std::int64_t folder_id, const std::string& path) {
    Video video;
    video.id = seed_video(folder_id, path, {{"video_created_at", 100}, {"video_modified_at", 200}});
    video.path = path;
    video.hash = "h";
    video.folder_id = folder_id;
    return video;
  }

  void store_image_vector(std::int64_t image_id, const std::vector<float>& vector) {
    seed_image_vector(image_id, vector);
  }

  std::int64_t count(const std::string& sql) { return query_int(db(), sql); }
};

}  // namespace quillory::testing
