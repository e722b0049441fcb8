// The shared database fixture with the library folder's row, and the images,
// videos and collections these tests seed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/image_codec/fixtures.h"
#include "support/data_dir_test.h"

namespace quillory::test {

class CollectionsDbTest : public testing::TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    folder_ = add_folder(library().string());
  }

  const std::filesystem::path& library() const { return library_dir_.path(); }
  const std::filesystem::path& data_dir() const { return dir_; }

  void sql(const std::string& statement) { exec(statement); }

  std::int64_t add_folder(const std::string& path) { return seed_folder(path); }

  // Created at 1; in the library folder unless `folder` is given.
  std::int64_t add_image(const std::string& path, std::int64_t modified = 0,
                         std::int64_t folder = 0) {
    return seed_image(folder ? folder : folder_, path,
                      {{"image_created_at", 1}, {"image_modified_at", modified}});
  }
  std::int64_t add_video(const std::string& path, std::int64_t modified = 0,
                         std::int64_t folder = 0) {
    return seed_video(folder ? folder : folder_, path,
                      {{"video_created_at", 1}, {"video_modified_at", modified}, {"duration", 7}});
  }

  // Names may hold quotes or NUL: they are bound, never spliced.
  std::int64_t add_collection(const std::string& name) {
    return insert_row("collections", {{"name", name}, {"folder_id", folder_}});
  }

  std::int64_t folder_ = 0;
};

}  // namespace quillory::test
