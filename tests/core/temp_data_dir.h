// Test helpers: a fresh data directory per test case (removed afterwards) and
// small database probes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"

namespace quillory::testing {

class TempDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillory-core-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    replace_app_data_dir_for_testing(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A connection that has run every migration; its stdout lines are dropped.
  Connection open_migrated() {
    ::testing::internal::CaptureStdout();
    auto connection = initialize_database();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(connection.has_value()) << connection.error().text();
    return std::move(*connection);
  }

  std::filesystem::path dir_;
};

// The first column of the first row as an integer (-1 when there is no row).
inline std::int64_t query_int(const Connection& connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
  if (!statement) return -1;
  auto row = statement->step();
  EXPECT_TRUE(row.has_value()) << sql << ": " << row.error().message;
  return row && *row ? statement->column_int64(0) : -1;
}

// Every row's first column as text.
inline std::vector<std::string> query_texts(const Connection& connection, std::string_view sql) {
  std::vector<std::string> out;
  auto statement = Statement::prepare(connection, sql);
  EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
  if (!statement) return out;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.has_value()) << sql << ": " << row.error().message;
    if (!row || !*row) break;
    out.push_back(statement->column_text(0).value_or("<not text>"));
  }
  return out;
}

}  // namespace quillory::testing
