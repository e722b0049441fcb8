// The shared database fixture with a thumbnails folder, no reachable AI
// service, and the folders and images these tests seed.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/types.h"
#include "platform/image_codec/fixtures.h"
#include "support/data_dir_test.h"

namespace quillory::test {

class ImagesDbTest : public testing::TempDataDirTest {
 protected:
  void SetUp() override;

  const std::filesystem::path& library() const { return library_dir_.path(); }
  std::filesystem::path thumbnails() const { return dir_ / "thumbnails"; }

  void sql(const std::string& statement) { exec(statement); }

  std::int64_t add_folder(const std::string& path, bool optimize = false,
                          std::int64_t max_side_size = 1920) {
    return seed_folder(path, {{"to_optimize", optimize}, {"max_side_size", max_side_size}});
  }
  // Created and modified at `modified`.
  std::int64_t add_image(std::int64_t folder_id, const std::string& path, std::int64_t modified = 0,
                         const std::string& hash = "h") {
    return seed_image(
        folder_id, path,
        {{"hash", hash}, {"image_created_at", modified}, {"image_modified_at", modified}});
  }
  void add_vector(std::int64_t image_id, const std::vector<float>& vector) {
    seed_image_vector(image_id, vector);
  }

  // Writes an image file of the given size (PNG, or JPEG by extension).
  std::string write_image(const std::string& name, std::uint32_t width, std::uint32_t height,
                          std::uint8_t channels = 3);
};

}  // namespace quillory::test
