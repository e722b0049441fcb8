// The shared database fixture for the folder tests: a migrated database, a
// library directory, and rows added without starting any background task.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/db.h"
#include "folders/detail/rows_aside.h"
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
    // Vanished rows go when the batch or check that found them ends, unless
    // a test keeps them aside longer.
    rows_aside::set_keeping_time(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    rows_aside::set_keeping_time(std::chrono::milliseconds(0));
    TempDataDirTest::TearDown();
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

  // Gives a row what the user and the service give a photo or clip: a
  // vector, a favourite, a place in a collection (and, for images, in a
  // group) and a named face box. `n` makes its vectors its own.
  void give_memberships(std::int64_t folder_id, bool image, std::int64_t id, std::size_t n) {
    const std::string kind = image ? "image" : "video";
    const auto collection = insert_row("collections", {{"name", "trip"}, {"folder_id", folder_id}});
    const auto face = insert_row("faces", {{"name", "Ana"}, {"folder_id", folder_id}});
    const auto face_vector = vector_to_blob(unit_vector(n + 100));
    image ? seed_image_vector(id, unit_vector(n)) : seed_video_vector(id, unit_vector(n));
    insert_row("favorite_" + kind + "s", {{kind + "_id", id}});
    insert_row("collection_" + kind + "s", {{"collection_id", collection}, {kind + "_id", id}});
    Columns box_columns{{"x_start", 0.1},       {"y_start", 0.2},  {"x_end", 0.3},
                        {"y_end", 0.4},         {"face_id", face}, {kind + "_id", id},
                        {"vector", face_vector}};
    if (!image) box_columns.emplace_back("frame_idx", 0);
    const auto box = insert_row("face_" + kind + "_embeddings", box_columns);
    insert_row("face_" + kind + "s",
               {{"face_id", face}, {"embedding_id", box}, {kind + "_id", id}});
    if (image) {
      const auto group = insert_row("groups", {{"name", "summer"}, {"folder_id", folder_id}});
      insert_row("group_images", {{"group_id", group}, {"image_id", id}});
    }
  }

  // The folder's rows of one kind by id: their path, and what else they
  // carry (hash, optimisation, vector, favourites, collections, groups,
  // people, face boxes). A file that moves keeps all of it but its path.
  struct Carried {
    std::string path;
    std::string rest;
  };
  std::map<std::int64_t, Carried> carried(std::int64_t folder_id, bool image) {
    const std::string sql =
        image ? "SELECT id, path, hash || ' optimized=' || is_optimized || ' vector=' || "
                "coalesce((SELECT hex(vector) FROM image_embeddings e WHERE e.id = i.id), '-') || "
                "' favourites=' || (SELECT count(*) FROM favorite_images WHERE image_id = i.id) || "
                "' collections=' || (SELECT count(*) FROM collection_images WHERE image_id = i.id) "
                "|| ' groups=' || (SELECT count(*) FROM group_images WHERE image_id = i.id) || "
                "' people=' || (SELECT count(*) FROM face_images WHERE image_id = i.id) || "
                "' boxes=' || (SELECT count(*) FROM face_image_embeddings WHERE image_id = i.id) "
                "FROM images AS i WHERE folder_id = ?"
              : "SELECT id, path, hash || ' vector=' || coalesce((SELECT group_concat(hex(vector)) "
                "FROM video_embeddings WHERE video_id = v.id), '-') || "
                "' favourites=' || (SELECT count(*) FROM favorite_videos WHERE video_id = v.id) || "
                "' collections=' || (SELECT count(*) FROM collection_videos WHERE video_id = v.id) "
                "|| ' people=' || (SELECT count(*) FROM face_videos WHERE video_id = v.id) || "
                "' boxes=' || (SELECT count(*) FROM face_video_embeddings WHERE video_id = v.id) "
                "FROM videos AS v WHERE folder_id = ?";
    std::map<std::int64_t, Carried> rows;
    auto connection = initialize_database();
    auto statement = Statement::prepare(*connection, sql);
    EXPECT_TRUE(statement.has_value()) << statement.error().message;
    EXPECT_TRUE(bind_values(*statement, {folder_id}).has_value());
    while (*statement->step()) {
      rows[statement->column_int64(0)] = {*statement->column_text(1), *statement->column_text(2)};
    }
    return rows;
  }

  // The id of the folder's row of one kind at `path` (-1 when none).
  std::int64_t id_at(bool image, const fs::path& path) {
    const std::string table = image ? "images" : "videos";
    return scalar("SELECT coalesce((SELECT id FROM " + table +
                  " WHERE path = " + quote(path.string()) + "), -1)");
  }

  // The names of the thumbnail files.
  std::set<std::string> thumbnails() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir_ / "thumbnails")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  const fs::path data_dir_ = dir_;
  const fs::path library_ = library_dir_.path();
};

}  // namespace quillory::testing_folders
