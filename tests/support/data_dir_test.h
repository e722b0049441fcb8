// The one database fixture of the tests. Each case gets a fresh data
// directory that the program takes as its own and a library directory
// beside it; the helpers run SQL on the real database (SQLite with vec0,
// every migration run) and put rows into it directly. The fixtures of the
// subsystems derive from it and add only their own seeds and defaults.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "support/temp_dir.h"

namespace quillory::testing {

// The first column of the first row as an integer (-1 when there is no row).
inline std::int64_t query_int(const Connection& connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
  if (!statement) return -1;
  auto row = statement->step();
  EXPECT_TRUE(row.has_value()) << sql << ": " << row.error().message;
  return row && *row ? statement->column_int64(0) : -1;
}

// Every row's first column, read by `read`.
template <class Read>
auto query_column(const Connection& connection, std::string_view sql, Read read) {
  std::vector<decltype(read(std::declval<const Statement&>()))> out;
  auto statement = Statement::prepare(connection, sql);
  EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
  if (!statement) return out;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.has_value()) << sql << ": " << row.error().message;
    if (!row || !*row) break;
    out.push_back(read(*statement));
  }
  return out;
}

// Every row's first column as text.
inline std::vector<std::string> query_texts(const Connection& connection, std::string_view sql) {
  return query_column(connection, sql, [](const Statement& row) {
    return row.column_text(0).value_or("<not text>");
  });
}

// Every row's first column as an integer.
inline std::vector<std::int64_t> query_ints(const Connection& connection, std::string_view sql) {
  return query_column(connection, sql, [](const Statement& row) { return row.column_int64(0); });
}

// (offset, limit) pairs that page a list of a few hundred rows every way a
// page can fall: first, following, single, odd, deep, at and past the end,
// no limit, a negative offset, an empty page.
inline constexpr std::pair<std::int64_t, std::int64_t> kPagesOfAFewHundred[] = {
    {0, 10}, {10, 10}, {0, 1}, {37, 3}, {85, 10}, {290, 20}, {500, 10}, {0, -1}, {-3, 5}, {4, 0},
};

class TempDataDirTest : public ::testing::Test {
 protected:
  // Column names and values of one row to insert (values are bound, never
  // spliced, so any text fits).
  using Columns = std::vector<std::pair<std::string, SqlValue>>;

  void SetUp() override { replace_app_data_dir_for_testing(dir_); }
  void TearDown() override { db_.reset(); }

  // A connection that has run every migration; its stdout lines are dropped.
  Connection open_migrated() {
    ::testing::internal::CaptureStdout();
    auto connection = initialize_database();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(connection.has_value()) << connection.error().text();
    return std::move(*connection);
  }

  // The test's own connection, opened on first use and kept to the end. It
  // captures nothing: a test may be capturing standard output itself.
  const Connection& db() {
    if (!db_) {
      auto connection = initialize_database();
      EXPECT_TRUE(connection.has_value()) << connection.error().text();
      db_.emplace(std::move(*connection));
    }
    return *db_;
  }

  void exec(const std::string& sql) {
    auto done = db().exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

  // The first column of the query's first row, which must exist.
  template <class Read>
  auto first_value(const std::string& sql, Read read) {
    auto statement = Statement::prepare(db(), sql);
    EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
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

  // Inserts one row and answers its rowid.
  std::int64_t insert_row(std::string_view table, const Columns& columns) {
    std::string names, marks;
    std::vector<SqlValue> values;
    for (const auto& [name, value] : columns) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(value);
    }
    const std::string sql =
        "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")";
    auto insert = Statement::prepare(db(), sql);
    EXPECT_TRUE(insert.has_value()) << sql << ": " << insert.error().message;
    if (!insert) return -1;
    auto bound = bind_values(*insert, values);
    EXPECT_TRUE(bound.has_value()) << sql << ": " << bound.error().message;
    auto ran = insert->step();
    EXPECT_TRUE(ran.has_value()) << sql << ": " << ran.error().message;
    return db().last_insert_rowid();
  }

  // A 1152-float vector: `value` at `index`, zero elsewhere.
  static std::vector<float> unit_vector(std::size_t index, float value = 1.0f) {
    std::vector<float> vector(1152, 0.0f);
    vector[index] = value;
    return vector;
  }

  // Catalogue rows with the columns every table needs; `more` adds columns.
  std::int64_t seed_folder(const std::string& path, Columns more = {}) {
    more.insert(more.begin(), {"path", path});
    return insert_row("folders", more);
  }
  std::int64_t seed_image(std::int64_t folder_id, const std::string& path, Columns more = {}) {
    return insert_row("images", with_media(folder_id, path, std::move(more)));
  }
  std::int64_t seed_video(std::int64_t folder_id, const std::string& path, Columns more = {}) {
    return insert_row("videos", with_media(folder_id, path, std::move(more)));
  }
  void seed_image_vector(std::int64_t image_id, const std::vector<float>& vector) {
    const auto blob = vector_to_blob(vector);
    insert_row("image_embeddings", {{"id", image_id}, {"vector", blob}});
  }
  // A frame vector, noted in indexed_videos as the program's writers do.
  void seed_video_vector(std::int64_t video_id, const std::vector<float>& vector) {
    const auto blob = vector_to_blob(vector);
    insert_row("video_embeddings", {{"video_id", video_id}, {"vector", blob}});
    exec("INSERT OR IGNORE INTO indexed_videos (video_id) VALUES (" + std::to_string(video_id) +
         ")");
  }

  test::TempDir data_{"data"};
  test::TempDir library_dir_{"library"};
  const std::filesystem::path dir_ = data_.path();

 private:
  // Path, folder and the hash "h" unless `more` gives one.
  static Columns with_media(std::int64_t folder_id, const std::string& path, Columns more) {
    bool hashed = false;
    for (const auto& column : more) hashed = hashed || column.first == "hash";
    Columns columns{{"path", path}, {"folder_id", folder_id}};
    if (!hashed) columns.emplace_back("hash", "h");
    columns.insert(columns.end(), more.begin(), more.end());
    return columns;
  }

  std::optional<Connection> db_;
};

}  // namespace quillory::testing
