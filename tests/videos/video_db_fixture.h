// A fresh data directory with the real schema (SQLite + vec0) for each test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "video_test_support.h"
#include "videos/detail/ffmpeg_tools.h"

namespace quillory::test {

class VideoDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_data_dir(dir_ / "data");
    fs::create_directories(dir_ / "data" / "thumbnails");
    fs::create_directories(library_);
    set_ffmpeg_tools_dir(dir_ / "no-tools");
    folder_id_ = insert("INSERT INTO folders (path) VALUES (?)", {library_.string()});
  }

  Connection db() {
    auto c = initialize_database();
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  // Runs one statement with text parameters ("#n" binds the integer n).
  std::int64_t insert(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto c = db();
    auto s = Statement::prepare(c, sql);
    EXPECT_TRUE(s.has_value()) << sql;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      if (params[i].starts_with("#")) (void)s->bind_int64(index, std::stoll(params[i].substr(1)));
      else (void)s->bind_text(index, params[i]);
    }
    auto r = s->step();
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
    return c.last_insert_rowid();
  }

  std::int64_t scalar(const std::string& sql) {
    auto c = db();
    auto s = Statement::prepare(c, sql);
    EXPECT_TRUE(s.has_value()) << sql;
    auto r = s->step();
    EXPECT_TRUE(r && *r) << sql;
    return s->column_int64(0);
  }

  void add_vector(std::int64_t video_id, float first) {
    std::vector<float> v(1152, 0.0f);
    v[0] = first;
    auto c = db();
    auto s = Statement::prepare(c, "INSERT INTO video_embeddings (video_id, vector) VALUES (?, ?)");
    ASSERT_TRUE(s.has_value());
    (void)s->bind_int64(1, video_id);
    auto blob = vector_to_blob(v);
    (void)s->bind_blob(2, blob);
    ASSERT_TRUE(s->step().has_value());
  }

  std::string id_text(std::int64_t id) { return "#" + std::to_string(id); }

  ScratchDir dir_{"videos-db"};
  fs::path library_ = dir_ / "library";
  std::int64_t folder_id_ = 0;
};

}  // namespace quillory::test
