// A fresh data directory and library folder per test, with helpers that seed
// catalogue rows directly through SQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "platform/image_codec/fixtures.h"

namespace quillory::test {

class CollectionsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    replace_app_data_dir_for_testing(data_.path());
    folder_ = add_folder(library_.path().string());
  }

  const std::filesystem::path& library() const { return library_.path(); }
  const std::filesystem::path& data_dir() const { return data_.path(); }

  void sql(const std::string& statement) {
    auto connection = initialize_database();
    ASSERT_TRUE(connection.has_value()) << connection.error().text();
    auto done = connection->exec(statement);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << statement;
  }

  std::int64_t scalar(const std::string& query) {
    auto connection = initialize_database();
    EXPECT_TRUE(connection.has_value());
    auto value = query_int64(*connection, query);
    EXPECT_TRUE(value.has_value()) << query;
    return value.value_or(-1);
  }

  std::int64_t add_folder(const std::string& path) {
    sql("INSERT INTO folders (path) VALUES ('" + path + "')");
    return scalar("SELECT MAX(id) FROM folders");
  }

  std::int64_t add_image(const std::string& path, std::int64_t modified = 0,
                         std::int64_t folder = 0) {
    sql("INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at) VALUES "
        "('" +
        path + "', " + std::to_string(folder ? folder : folder_) + ", 'h', 1, " +
        std::to_string(modified) + ")");
    return scalar("SELECT MAX(id) FROM images");
  }

  std::int64_t add_video(const std::string& path, std::int64_t modified = 0,
                         std::int64_t folder = 0) {
    sql("INSERT INTO videos (path, folder_id, hash, video_created_at, video_modified_at, "
        "duration) VALUES ('" +
        path + "', " + std::to_string(folder ? folder : folder_) + ", 'h', 1, " +
        std::to_string(modified) + ", 7)");
    return scalar("SELECT MAX(id) FROM videos");
  }

  // Bound, not spliced: names may hold quotes or NUL.
  std::int64_t add_collection(const std::string& name) {
    auto connection = initialize_database();
    EXPECT_TRUE(connection.has_value());
    auto done = execute(*connection, "INSERT INTO collections (name, folder_id) VALUES (?, ?)",
                        {name, folder_});
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return connection->last_insert_rowid();
  }

  std::int64_t folder_ = 0;

 private:
  TempDir data_;
  TempDir library_;
};

}  // namespace quillory::test
