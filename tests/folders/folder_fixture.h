// A fresh data directory (real SQLite with vec0) and a library directory per
// test, with raw SQL helpers for arranging rows and reading them back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/db.h"
#include "core/paths.h"
#include "folders/folder_store.h"
#include "support/waits.h"

namespace quillory::testing_folders {

namespace fs = std::filesystem;

inline fs::path unique_temp_dir(const std::string& tag) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() /
                 (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = unique_temp_dir("quillory-data");
    library_ = unique_temp_dir("quillory-library");
    replace_app_data_dir_for_testing(data_dir_);
    ASSERT_TRUE(initialize_database().has_value());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(library_, fs::perms::owner_all, ec);
    fs::remove_all(library_, ec);
    fs::remove_all(data_dir_, ec);
  }

  void exec(const std::string& sql) {
    auto connection = initialize_database();
    ASSERT_TRUE(connection.has_value());
    auto done = connection->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << " in " << sql;
  }

  // The first column of the first row of a query, read by `read`.
  template <class Read>
  auto first_value(const std::string& sql, Read read) {
    auto connection = initialize_database();
    EXPECT_TRUE(connection.has_value());
    auto statement = Statement::prepare(*connection, sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return read(*statement);
  }
  std::int64_t scalar(const std::string& sql) {
    return first_value(sql, [](const Statement& s) { return s.column_int64(0); });
  }
  std::string text(const std::string& sql) {
    return first_value(sql, [](const Statement& s) { return s.column_text(0).value_or("<null>"); });
  }

  static std::string quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  // A folder row added without starting any background task.
  std::int64_t insert_folder(const std::string& path) {
    exec("INSERT INTO folders (path) VALUES (" + quote(path) + ")");
    return scalar("SELECT max(id) FROM folders");
  }

  std::int64_t insert_image(std::int64_t folder_id, const std::string& path) {
    exec("INSERT INTO images (path, folder_id, hash) VALUES (" + quote(path) + ", " +
         std::to_string(folder_id) + ", 'h')");
    return scalar("SELECT max(id) FROM images");
  }

  std::int64_t insert_video(std::int64_t folder_id, const std::string& path) {
    exec("INSERT INTO videos (path, folder_id, hash) VALUES (" + quote(path) + ", " +
         std::to_string(folder_id) + ", 'h')");
    return scalar("SELECT max(id) FROM videos");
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

  fs::path data_dir_;
  fs::path library_;
};

}  // namespace quillory::testing_folders
