// The shared database fixture with a thumbnails folder, one library folder
// row, and no ffmpeg tools beside the program (the tests' ffmpeg is found on
// PATH).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/data_dir_test.h"
#include "video_test_support.h"
#include "videos/detail/ffmpeg_tools.h"

namespace quillory::test {

class VideoDbTest : public testing::TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    fs::create_directories(thumbnails());
    set_ffmpeg_tools_dir(dir_ / "no-tools");
    folder_id_ = seed_folder(library_.string());
  }

  fs::path thumbnails() const { return dir_ / "thumbnails"; }

  // Runs one statement with text parameters ("#n" binds the integer n) and
  // answers the last inserted rowid.
  std::int64_t insert(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto s = Statement::prepare(db(), sql);
    EXPECT_TRUE(s.has_value()) << sql;
    if (!s) return -1;
    std::vector<SqlValue> values;
    for (const std::string& param : params) {
      if (param.starts_with("#"))
        values.emplace_back(std::stoll(param.substr(1)));
      else
        values.emplace_back(param);
    }
    EXPECT_TRUE(bind_values(*s, values).has_value()) << sql;
    auto r = s->step();
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
    return db().last_insert_rowid();
  }

  void add_vector(std::int64_t video_id, float first) {
    seed_video_vector(video_id, unit_vector(0, first));
  }

  std::string id_text(std::int64_t id) { return "#" + std::to_string(id); }

  const fs::path library_ = library_dir_.path();
  std::int64_t folder_id_ = 0;
};

}  // namespace quillory::test
