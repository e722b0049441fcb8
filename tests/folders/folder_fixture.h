// The shared database fixture for the folder tests: a migrated database, a
// library directory, and rows added without starting any background task.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/db.h"
#include "folders/folder_store.h"
#include "support/data_dir_test.h"
#include "support/waits.h"

namespace quillory::testing_folders {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class FolderTest : public testing::TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    ASSERT_TRUE(initialize_database().has_value());
  }

  static std::string quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  std::int64_t insert_folder(const std::string& path) { return seed_folder(path); }
  std::int64_t insert_image(std::int64_t folder_id, const std::string& path) {
    return seed_image(folder_id, path);
  }
  std::int64_t insert_video(std::int64_t folder_id, const std::string& path) {
    return seed_video(folder_id, path);
  }

  // Waits (with a bound) until a background check of the folder has ended;
  // the status it ended with, or the one it still has when the wait ran out.
  std::string wait_for_settled_status(std::int64_t folder_id) {
    std::string status;
    (void)test::eventually([&] {
      status = text("SELECT indexing_status FROM folders WHERE id = " + std::to_string(folder_id));
      return status == kStatusReady || status == kStatusFailed;
    });
    return status;
  }

  const fs::path data_dir_ = dir_;
  const fs::path library_ = library_dir_.path();
};

}  // namespace quillory::testing_folders
