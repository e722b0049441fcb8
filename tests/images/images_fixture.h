// A fresh data directory with a migrated database and a thumbnails folder
// per test, a library folder beside it, and helpers to seed rows directly.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/types.h"
#include "platform/image_codec/fixtures.h"

namespace quillory::test {

class ImagesDbTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const std::filesystem::path& library() const { return library_.path(); }
  std::filesystem::path thumbnails() const { return data_.path() / "thumbnails"; }

  // Runs SQL on a connection of its own.
  void sql(const std::string& statement);
  std::int64_t scalar(const std::string& query);

  std::int64_t add_folder(const std::string& path, bool optimize = false,
                          std::int64_t max_side_size = 1920);
  std::int64_t add_image(std::int64_t folder_id, const std::string& path,
                         std::int64_t modified = 0, const std::string& hash = "h");
  // A 1152-float vector: `value` at `index`, zero elsewhere.
  static std::vector<float> unit_vector(std::size_t index, float value = 1.0f);
  void add_vector(std::int64_t image_id, const std::vector<float>& vector);

  // Writes an image file of the given size (PNG, or JPEG by extension).
  std::string write_image(const std::string& name, std::uint32_t width, std::uint32_t height,
                          std::uint8_t channels = 3);

 private:
  TempDir data_;
  TempDir library_;
};

}  // namespace quillory::test
