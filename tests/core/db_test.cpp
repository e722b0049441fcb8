// Opening, migrating and using the database with the real engine and vec0.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "core/db.h"
#include "core/detail/schema.h"
#include "support/data_dir_test.h"

namespace quillory {
namespace {

using testing::query_int;
using testing::query_texts;

// The helpers prepare dir_/data.db by hand, and the tests then let initialize_database() open that
// same file and bring it up to date.
class DbTest : public testing::TempDataDirTest {
 protected:
  // A database as an older release left it: the given migrations' statements
  // run, only the first `recorded` of them recorded.
  void make_database(const std::vector<std::string_view>& run, std::size_t recorded) {
    // Comes before the database is opened, since the migrations run below create vec0 tables and
    // this connection needs the module as well.
    ASSERT_TRUE(register_vector_extension());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "data.db").c_str(), &raw), SQLITE_OK);
    Connection connection(raw);
    ASSERT_TRUE(
        connection.exec("CREATE TABLE migrations (name TEXT PRIMARY KEY, "
                        "applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)"));
    // The schema changes and their records are committed together at the end.
    ASSERT_TRUE(connection.exec("BEGIN"));
    std::size_t count = 0;
    // Statements run in the order of migrations(), whatever the order of the names in run. A name
    // that matches no migration is passed over silently, so a misspelt one just leaves its
    // migration out.
    for (const auto& m : migrations()) {
      if (std::find(run.begin(), run.end(), m.name) == run.end()) continue;
      ASSERT_TRUE(connection.exec(m.sql)) << m.name;
      // Counts the migrations that were run, not their place in the full list. With 001, 002 and
      // 004 run and recorded = 2, the first two get a row, while 004 runs at count 2 and gets
      // none.
      if (count++ < recorded) {
        ASSERT_TRUE(connection.exec("INSERT INTO migrations (name) VALUES ('" +
                                    std::string(m.name) + "')"));
      }
    }
    ASSERT_TRUE(connection.exec("COMMIT"));
  }

  // The count must not exceed the number of migrations, as the index is not checked. The views
  // point at the names held by migrations().
  static std::vector<std::string_view> first_names(std::size_t n) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back(migrations()[i].name);
    return names;
  }

  // The range is half open: from 34 to 50 gives 16 lines and then "Applied 16 migrations". The
  // summary keeps its plural for a single migration too. An empty range would still give a summary
  // line, so a run with nothing to do is compared with an empty string instead.
  static std::string applied_lines(std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      out += "Applied migration: " + std::string(migrations()[i].name) + "\n";
    }
    return out + "Applied " + std::to_string(to - from) + " migrations\n";
  }
};

TEST_F(DbTest, FreshDatabaseGetsEveryMigrationOnceThenNothing) {
  // Adding a migration means updating this count, the last name below and the upper bounds passed
  // to applied_lines().
  ASSERT_EQ(migrations().size(), 50u);
  EXPECT_EQ(migrations().front().name, "001_folders");
  EXPECT_EQ(migrations().back().name, "050_held_face_labels");

  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  // The capture is ended before any ASSERT can leave the test, because googletest allows one
  // stdout capture at a time.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), applied_lines(0, 50));
  ASSERT_TRUE(connection.has_value()) << connection.error().text();
  EXPECT_EQ(query_int(*connection, "SELECT count(*) FROM migrations"), 50);
  // Closing hands the connection back to this thread, so the second call may be lent the same one.
  // Either way it must print nothing and add no rows.
  EXPECT_TRUE(close_database(std::move(*connection)).has_value());

  ::testing::internal::CaptureStdout();
  auto again = initialize_database();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(query_int(*again, "SELECT count(*) FROM migrations"), 50);
}

TEST_F(DbTest, OlderDatabaseGetsOnlyWhatItLacks) {
  // The first 34 migrations are run and recorded, which leaves the 16 from index 34 on for
  // initialize_database().
  make_database(first_names(34), 34);
  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), applied_lines(34, 50));
  ASSERT_TRUE(connection.has_value()) << connection.error().text();
  EXPECT_EQ(query_int(*connection,
                      "SELECT count(*) FROM pragma_table_info('folders') "
                      "WHERE name = 'use_local_embeddings'"),
            0);
  EXPECT_EQ(query_int(*connection, "SELECT count(*) FROM migrations"), 50);
}

// Leaves out one migration from the middle while the later ones are recorded. It must still be
// applied, so what is missing is decided name by name and not by the last recorded number.
TEST_F(DbTest, FaceBoxesOfAnOlderDatabaseGetTheirOwnerRows) {
  std::vector<std::string_view> older;
  for (const auto& m : migrations()) {
    if (m.name != "047_face_box_owners") older.push_back(m.name);
  }
  make_database(older, older.size());
  {
    // The inner block ends this connection before initialize_database() opens the file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "data.db").c_str(), &raw), SQLITE_OK);
    Connection old(raw);
    // Three boxes, two of them for image 7. Their ids are given out as 1, 2 and 3, which is where
    // "1:7", "2:7" and "3:9" come from below.
    for (const char* owner : {"7", "7", "9"}) {
      // 4608 zero bytes are 1152 floats of 4 bytes each. The coordinates are written as 0.0 and
      // 1.0 because a FLOAT metadata column of vec0 wants a REAL value.
      ASSERT_TRUE(
          old.exec(std::string("INSERT INTO face_image_embeddings (x_start, y_start, x_end, y_end, "
                               "face_id, image_id, vector) VALUES (0.0, 0.0, 1.0, 1.0, -1, ") +
                   owner + ", vec_f32(zeroblob(4608)))"));
    }
    ASSERT_TRUE(old.exec(
        "INSERT INTO face_video_embeddings (frame_idx, x_start, y_start, x_end, y_end, face_id, "
        "video_id, vector) VALUES (-1, 0.0, 0.0, 1.0, 1.0, -1, 4, vec_f32(zeroblob(4608)))"));
  }
  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Applied migration: 047_face_box_owners\nApplied 1 migrations\n");
  ASSERT_TRUE(connection.has_value()) << connection.error().text();
  // The migration has to fill the owner table from boxes that already exist, under the same ids,
  // and not merely create it.
  EXPECT_EQ(
      query_texts(*connection, "SELECT id || ':' || image_id FROM face_image_boxes ORDER BY id"),
      (std::vector<std::string>{"1:7", "2:7", "3:9"}));
  EXPECT_EQ(
      query_texts(*connection, "SELECT id || ':' || video_id FROM face_video_boxes ORDER BY id"),
      (std::vector<std::string>{"1:4"}));
}

TEST_F(DbTest, FailingMigrationRollsBackTheWholeRun) {
  // 004's index exists although 004 is not recorded: 003 is applied (and
  // printed), then 004 fails and 003 is undone with it.
  make_database({"001_folders", "002_images", "004_folder_index"}, 2);
  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The caller gets a general message, while the failing migration and the engine's own text go to
  // the log checked below.
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(),
            (Error{"initialize_database", "There is an issue with database setup",
                   "Please restart the application"}));
  // Printed lines are not taken back by the rollback, so 003 appears here although the database
  // does not keep it.
  EXPECT_TRUE(out.starts_with("Applied migration: 003_image_embeddings\n")) << out;
  EXPECT_NE(out.find("[client_lib::types][ERROR] [initialize_database] Failed to apply migration "
                     "'004_folder_index': index folder_idx already exists. Metadata: "
                     "{\"migration\": \"004_folder_index\"}\n"),
            std::string::npos)
      << out;
  // The summary line must stay away when the run fails.
  EXPECT_EQ(out.find("Applied 1 migrations"), std::string::npos);

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "data.db").c_str(), &raw), SQLITE_OK);
  // Looks at the file through a plain connection: initialize_database() would try the same
  // migrations again and fail again.
  Connection probe(raw);
  EXPECT_EQ(query_texts(probe, "SELECT name FROM migrations ORDER BY name"),
            (std::vector<std::string>{"001_folders", "002_images"}));
  // The pattern also matches the helper tables that vec0 creates under the name of the virtual
  // table, so leftovers of those would be counted too.
  EXPECT_EQ(
      query_int(probe, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'image_embeddings%'"),
      0);
}

TEST_F(DbTest, UnknownRecordedNamesChangeNothing) {
  {
    // Goes out of scope without close_database(), so it is not kept for reuse, and the next call
    // opens the file again and meets the unknown name.
    Connection connection = open_migrated();
    ASSERT_TRUE(connection.exec("INSERT INTO migrations (name) VALUES ('999_future')"));
  }
  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(connection.has_value());
}

TEST_F(DbTest, ConcurrentFirstOpeningsAllSucceed) {
  constexpr int kThreads = 6;
  // Sized before the threads start, with one slot for each, so the threads write without a lock.
  std::vector<std::optional<Error>> errors(kThreads);
  ::testing::internal::CaptureStdout();
  {
    // The threads join when this vector goes out of scope, which must happen before the capture
    // ends and the errors are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([&errors, i] {
        auto connection = initialize_database();
        if (!connection) errors[i] = connection.error();
      });
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const auto& error : errors) EXPECT_FALSE(error.has_value()) << error->text();
  // One full set of lines for six callers: the migrations are applied once, and a caller that
  // arrives later finds nothing left to do and prints nothing.
  EXPECT_EQ(out, applied_lines(0, 50));
}

TEST_F(DbTest, MissingDataDirectoryFailsToOpen) {
  // This directory is never created. SQLite creates a missing file but not a missing directory, so
  // the open fails.
  replace_app_data_dir_for_testing(dir_ / "absent");
  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(),
            (Error{"initialize_database", "There is an issue with the database file",
                   "Please try again or restart the application"}));
  // Pins the prefix alone; the engine's text after it is left free.
  EXPECT_NE(out.find("[initialize_database] Failed to open database: "), std::string::npos) << out;
}

// Every file event runs lookups like these once per file: a plan that scans
// the table makes a bulk arrival or removal cost the square of its size.
TEST_F(DbTest, PerFileLookupsSearchAnIndex) {
  Connection connection = open_migrated();
  // Each statement and the terms its search must use: an index on another
  // column (a folder's listing index) would visit every row of the folder.
  const std::vector<std::pair<std::string_view, std::string_view>> per_file = {
      {"SELECT id FROM images WHERE path = ?", "(path=?)"},
      {"SELECT 1 FROM images WHERE path = ?1 AND folder_id = ?2", "(path=? AND folder_id=?)"},
      {"SELECT id, hash, is_optimized FROM images WHERE path = ? AND folder_id = ?",
       "(path=? AND folder_id=?)"},
      {"DELETE FROM images WHERE path = ? AND folder_id = ?", "(path=? AND folder_id=?)"},
      {"SELECT id FROM videos WHERE path = ?", "(path=?)"},
      {"SELECT 1 FROM videos WHERE path = ? AND folder_id = ?", "(path=? AND folder_id=?)"},
      {"DELETE FROM videos WHERE path = ? AND folder_id = ?", "(path=? AND folder_id=?)"},
      // A delete's look-ups of the rows that could reach its file.
      {"SELECT id FROM images WHERE file_inode = ?1 AND file_device = ?2",
       "(file_inode=? AND file_device=?)"},
      {"SELECT id FROM videos WHERE file_inode = ?1 AND file_device = ?2",
       "(file_inode=? AND file_device=?)"},
      {"SELECT id FROM images WHERE link_target = ?", "(link_target=?)"},
      {"SELECT id FROM videos WHERE link_target = ?", "(link_target=?)"},
      {"DELETE FROM duplicate_items WHERE image_id = ?", "(image_id=?)"},
      {"DELETE FROM group_images WHERE image_id = ?", "(image_id=?)"},
      {"DELETE FROM collection_images WHERE image_id = ?", "(image_id=?)"},
      {"DELETE FROM favorite_images WHERE image_id = ?", "(image_id=?)"},
      {"DELETE FROM reimagines WHERE image_id = ?", "(image_id=?)"},
      {"DELETE FROM face_images WHERE image_id = ?", "(image_id=?)"},
      {"DELETE FROM collection_videos WHERE video_id = ?", "(video_id=?)"},
      {"DELETE FROM favorite_videos WHERE video_id = ?", "(video_id=?)"},
      {"DELETE FROM face_videos WHERE video_id = ?", "(video_id=?)"},
      {"SELECT id FROM face_image_boxes WHERE image_id = ? ORDER BY id", "(image_id=?)"},
      {"SELECT id FROM face_video_boxes WHERE video_id = ? ORDER BY id", "(video_id=?)"},
  };
  // EXPLAIN QUERY PLAN describes a statement without running it, so the parameters can stay
  // unbound and the DELETE rows remove nothing.
  for (const auto& [sql, terms] : per_file) {
    auto plan = Statement::prepare(connection, "EXPLAIN QUERY PLAN " + std::string(sql));
    ASSERT_TRUE(plan.has_value()) << sql;
    std::string details;
    while (true) {
      auto row = plan->step();
      ASSERT_TRUE(row.has_value()) << sql;
      if (!*row) break;
      // The fourth column of a plan row is its description. A plan can have several rows, so they
      // are joined, one to a line.
      details += plan->column_text(3).value_or("") + "\n";
    }
    // The first step must search, the search must use exactly the listed terms, and no later step
    // may scan. A two-column lookup that used an index on path alone would show "(path=?)" and
    // fail the second check. A step that sorts is not ruled out.
    EXPECT_TRUE(details.starts_with("SEARCH ")) << sql << "\n" << details;
    EXPECT_NE(details.find(terms), std::string::npos) << sql << "\n" << details;
    EXPECT_EQ(details.find("SCAN"), std::string::npos) << sql << "\n" << details;
  }
}

TEST_F(DbTest, ForeignKeysAreEnforcedOnEveryConnection) {
  // Each round drops its connection at the end without handing it back, so the second round tests
  // a newly opened one. The setting belongs to a connection and is not stored in the file.
  for (int round = 0; round < 2; ++round) {
    Connection connection = open_migrated();
    EXPECT_EQ(query_int(connection, "PRAGMA foreign_keys"), 1);
    auto orphan =
        connection.exec("INSERT INTO images (path, folder_id, hash) VALUES ('a.jpg', 999, 'h')");
    ASSERT_FALSE(orphan.has_value());
    // This is an extended result code, which tells a foreign-key failure from other constraint
    // failures; the plain code would be the same for all of them.
    EXPECT_EQ(orphan.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
  }
  Connection connection = open_migrated();
  ASSERT_TRUE(
      connection.exec("INSERT INTO folders (path) VALUES ('/lib');"
                      "INSERT INTO images (path, folder_id, hash) VALUES ('a.jpg', 1, 'h')"));
  // The image still refers to folder 1, so the delete is refused and does not cascade: a folder's
  // images have to go first.
  EXPECT_FALSE(connection.exec("DELETE FROM folders WHERE id = 1").has_value());
  // Vector tables take part in no foreign-key check.
  auto insert =
      Statement::prepare(connection, "INSERT INTO image_embeddings (id, vector) VALUES (1, ?)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind_blob(1, vector_to_blob(std::vector<float>(1152, 0.5f))));
  ASSERT_TRUE(insert->step());
  // The vector row with the same id does not block the delete, as no foreign key ties the two
  // together.
  EXPECT_TRUE(connection.exec("DELETE FROM images WHERE id = 1").has_value());
}

TEST_F(DbTest, SchemaHasEveryColumnInOrder) {
  // The order of columns counts as well as their names. A table that is absent from this map is
  // not checked, which includes the vec0 tables.
  const std::map<std::string, std::string> expected = {
      {"folders",
       "id,path,indexing_status,indexed_count,last_checked_at,check_interval,to_optimize,"
       "max_side_size,created_at,images_count,videos_count,detect_faces,non_repeating_groups"},
      {"images",
       "id,path,folder_id,hash,is_optimized,image_created_at,image_modified_at,updated_at,"
       "created_at,face_processed,file_size,file_modified_ns,file_device,file_inode,link_target,"
       "vanished_at"},
      {"videos",
       "id,path,folder_id,hash,is_indexed,created_at,video_created_at,video_modified_at,"
       "updated_at,duration,face_processed,file_size,file_modified_ns,file_device,file_inode,link_"
       "target,vanished_at"},
      {"duplicate_items", "id,folder_id,cluster_id,image_id,created_at"},
      {"groups", "id,name,folder_id,updated_at,created_at,start_timestamp,end_timestamp"},
      {"group_images", "id,group_id,image_id,added_manually,is_removed,created_at"},
      {"collection_images", "id,collection_id,image_id,added_manually,is_removed,created_at"},
      {"face_images", "id,face_id,embedding_id,image_id,added_manually,is_removed,created_at"},
      {"face_videos", "id,face_id,embedding_id,video_id,added_manually,is_removed,created_at"},
      {"favorite_images", "id,image_id,created_at"},
      {"favorite_videos", "id,video_id,created_at"},
      {"indexed_videos", "video_id"},
      {"face_image_boxes", "id,image_id"},
      {"face_video_boxes", "id,video_id"},
      {"held_face_images",
       "id,image_id,face_id,box_id,frame_idx,x_start,y_start,x_end,y_end,vector,added_manually,"
       "is_removed,created_at"},
      {"held_face_videos",
       "id,video_id,face_id,box_id,frame_idx,x_start,y_start,x_end,y_end,vector,added_manually,"
       "is_removed,created_at"},
      {"collections", "id,name,folder_id,updated_at,created_at"},
      {"collection_videos", "id,collection_id,video_id,created_at"},
      {"reimagines", "id,image_id,prompt,generated_image_path,created_at"},
      {"faces", "id,name,folder_id,created_at"},
      {"app_settings", "key,value"},
      {"group_keywords", "id,group_id,keyword,vector,created_at"},
      {"watermarks",
       "id,name,watermark_type,text_content,text_color,image_data,image_format,mode,"
       "position,tile_spacing_x,tile_spacing_y,size_percent,opacity,rotation,"
       "margin_percent,created_at"},
  };
  Connection connection = open_migrated();
  for (const auto& [table, columns] : expected) {
    const auto names = query_texts(
        connection, "SELECT group_concat(name) FROM pragma_table_info('" + table + "')");
    ASSERT_EQ(names.size(), 1u) << table;
    EXPECT_EQ(names[0], columns) << table;
  }
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no SQL text and are filtered
  // out. The rest must match in full, so an extra index fails here just as a missing one does.
  EXPECT_EQ(
      query_texts(
          connection,
          "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
      (std::vector<std::string>{"collection_images_collection_idx",
                                "collection_images_image_idx",
                                "collection_videos_collection_idx",
                                "collection_videos_video_idx",
                                "collections_listing_idx",
                                "duplicate_items_cluster_idx",
                                "duplicate_items_idx",
                                "duplicate_items_image_idx",
                                "face_image_boxes_image_idx",
                                "face_images_face_idx",
                                "face_images_idx",
                                "face_video_boxes_video_idx",
                                "face_videos_face_idx",
                                "face_videos_idx",
                                "faces_listing_idx",
                                "favorite_images_image_idx",
                                "favorite_videos_video_idx",
                                "folder_idx",
                                "group_images_image_idx",
                                "group_images_listing_idx",
                                "groups_listing_idx",
                                "held_face_images_face_idx",
                                "held_face_images_image_idx",
                                "held_face_videos_face_idx",
                                "held_face_videos_video_idx",
                                "image_date_idx",
                                "image_hash_idx",
                                "image_inode_idx",
                                "image_link_idx",
                                "image_listing_idx",
                                "image_path_idx",
                                "image_waiting_idx",
                                "image_waiting_time_idx",
                                "reimagines_image_idx",
                                "video_date_idx",
                                "video_folder_idx",
                                "video_hash_idx",
                                "video_inode_idx",
                                "video_link_idx",
                                "video_listing_idx",
                                "video_path_idx",
                                "video_waiting_idx",
                                "video_waiting_time_idx"}));
}

TEST_F(DbTest, DefaultsOfFoldersAndWatermarks) {
  Connection connection = open_migrated();
  ASSERT_TRUE(
      connection.exec("INSERT INTO folders (path) VALUES ('/lib');"
                      "INSERT INTO watermarks (name, watermark_type) VALUES ('w', 'text')"));
  // The last six values follow each other without commas: to_optimize, detect_faces,
  // non_repeating_groups, images_count, videos_count and indexed_count, all 0. Joining with NULL
  // gives NULL, so the text also proves that none of these columns defaults to NULL.
  EXPECT_EQ(query_texts(
                connection,
                "SELECT indexing_status || ',' || check_interval || ',' || max_side_size || ',' || "
                "to_optimize || detect_faces || non_repeating_groups || images_count || "
                "videos_count || indexed_count FROM folders"),
            std::vector<std::string>{"indexing started,3600,1920,000000"});
  // The ".0" in the numbers shows that they are stored as REAL; an integer 25 would read "25".
  EXPECT_EQ(
      query_texts(
          connection,
          "SELECT text_color || ',' || mode || ',' || position || ',' || tile_spacing_x || ',' || "
          "tile_spacing_y || ',' || size_percent || ',' || opacity || ',' || rotation || ',' || "
          "margin_percent FROM watermarks"),
      std::vector<std::string>{"#FFFFFF,position,bottom_right,25.0,25.0,10.0,80.0,0.0,5.0"});
}

TEST_F(DbTest, VectorTablesAnswerNearestNeighbourQueries) {
  Connection connection = open_migrated();
  auto insert =
      Statement::prepare(connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  ASSERT_TRUE(insert.has_value());
  // Row 1 is all ones, row 2 all twos and row 3 all threes. The query of 2.9s differs from them by
  // 1.9, 0.9 and 0.1 in each component, so the two nearest are 3 and then 2. The vectors all point
  // the same way, so this order needs a distance that takes their length into account.
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(insert->bind_int64(1, id));
    ASSERT_TRUE(
        insert->bind_blob(2, vector_to_blob(std::vector<float>(1152, static_cast<float>(id)))));
    ASSERT_TRUE(insert->step());
    // A statement that has been stepped must be reset before new values can be bound.
    ASSERT_TRUE(insert->reset());
  }
  auto knn = Statement::prepare(connection,
                                "SELECT id, distance FROM image_embeddings "
                                "WHERE vector MATCH ? AND k = ? ORDER BY distance");
  ASSERT_TRUE(knn.has_value()) << knn.error().message;
  ASSERT_TRUE(knn->bind_blob(1, vector_to_blob(std::vector<float>(1152, 2.9f))));
  // For vec0, k in the WHERE clause sets how many neighbours come back; here it leaves out row 1.
  ASSERT_TRUE(knn->bind_int64(2, 2));
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = knn->step();
    ASSERT_TRUE(row.has_value()) << row.error().message;
    if (!*row) break;
    ids.push_back(knn->column_int64(0));
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2}));

  // Face boxes keep their FLOAT metadata; the stored vector reads back as written.
  std::vector<float> face(1152);
  // Each position gets a value of its own, so bytes that were shifted, swapped or cut would show
  // in the comparison.
  for (std::size_t i = 0; i < face.size(); ++i) face[i] = 0.001f * static_cast<float>(i);
  auto box = Statement::prepare(connection,
                                "INSERT INTO face_image_embeddings "
                                "(x_start, y_start, x_end, y_end, face_id, image_id, vector) "
                                "VALUES (?, ?, ?, ?, -1, 1, ?)");
  ASSERT_TRUE(box.has_value()) << box.error().message;
  // Binds 10.5, 21, 31.5 and 42, and x_end is the third. All four are exact in a 32-bit float, so
  // reading back 31.5 can be compared for equality.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(box->bind_double(i, 10.5 * i));
  ASSERT_TRUE(box->bind_blob(5, vector_to_blob(face)));
  ASSERT_TRUE(box->step());
  auto read = Statement::prepare(connection, "SELECT id, x_end, vector FROM face_image_embeddings");
  ASSERT_TRUE(read.has_value());
  // Treats an error and a missing row alike: both fail here, before the columns are read.
  ASSERT_TRUE(read->step().value_or(false));
  // The insert names no id, so the table gave the first box id 1.
  EXPECT_EQ(read->column_int64(0), 1);
  EXPECT_EQ(read->column_double(1), 31.5);
  EXPECT_EQ(blob_to_vector(read->column_blob(2)), face);
}

TEST_F(DbTest, TransactionsCommitOrRollBackAndCloseToleratesLiveStatements) {
  Connection connection = open_migrated();
  {
    auto kept = Transaction::begin(connection);
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    ASSERT_TRUE(connection.exec("INSERT INTO folders (path) VALUES ('/kept')"));
    ASSERT_TRUE(kept->commit());
  }
  {
    // Never committed: leaving the block destroys the transaction, which rolls the insert back, so
    // "/kept" is the one path found below.
    auto dropped = Transaction::begin(connection);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(connection.exec("INSERT INTO folders (path) VALUES ('/dropped')"));
  }
  EXPECT_EQ(query_texts(connection, "SELECT path FROM folders"), std::vector<std::string>{"/kept"});

  // A statement still in scope when the connection is closed is finalised
  // when it goes; closing reports no failure.
  auto statement = Statement::prepare(connection, "SELECT path FROM folders");
  ASSERT_TRUE(statement.has_value());
  // One step leaves the statement in the middle of its read, so the connection is closed while it
  // is in use and not merely prepared.
  ASSERT_TRUE(statement->step().value_or(false));
  EXPECT_TRUE(close_database(std::move(connection)).has_value());
}

TEST_F(DbTest, StatementHelpersBindEveryValueKindAndWriteWhole) {
  Connection connection = open_migrated();
  // An empty optional is bound as NULL, while one with a value is bound as that value.
  const std::optional<std::int64_t> none;
  ASSERT_TRUE(execute(connection,
                      "INSERT INTO folders (path, to_optimize, max_side_size, check_interval) "
                      "VALUES (?, ?, ?, ?)",
                      {std::string("/a"), true, std::optional<std::int64_t>(640), 60}));
  ASSERT_TRUE(execute(connection, "INSERT INTO folders (path) VALUES (?)", {"/b"}));
  // The bool is stored as 1, so the sum is 1 + 640 = 641.
  EXPECT_EQ(query_int64(connection,
                        "SELECT to_optimize + max_side_size FROM folders WHERE path = ?", {"/a"}),
            641);
  // Checks the three bindings at once: the result is 1 only if the empty optional arrives as NULL,
  // true as 1 and 2.5 as a double.
  EXPECT_EQ(query_int64(connection, "SELECT ? IS NULL AND ? = 1 AND ? = 2.5", {none, true, 2.5}),
            1);
  // No row, and a value that is not an integer, are failures, not zero.
  EXPECT_FALSE(query_int64(connection, "SELECT id FROM folders WHERE path = ?", {"/none"}));
  EXPECT_FALSE(query_int64(connection, "SELECT path FROM folders WHERE path = ?", {"/a"}));

  // A FLOAT metadata column of vec0 takes a double bound as REAL.
  const std::vector<float> vector(1152, 0.5f);
  // Coordinates are passed as doubles and as a float, ids as plain integers and the vector as a
  // blob. A coordinate given as an integer would not be the REAL that these columns want.
  ASSERT_TRUE(execute(connection,
                      "INSERT INTO face_image_embeddings (x_start, y_start, x_end, y_end, "
                      "face_id, image_id, vector) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {0.25, 0.5, 10.0, 20.0f, -1, 1, vector_to_blob(vector)}));

  // A failing body rolls the whole write back; a good one commits it.
  const TransactionTexts texts{.method = "test_write"};
  // The body deletes both folders and then returns an error. The count of 2 afterwards shows that
  // the deletion was undone, although the statement itself had succeeded.
  Status failed = in_write_transaction(connection, texts, {}, [](const Connection& c) -> Status {
    if (!execute(c, "DELETE FROM folders")) return std::unexpected(Error{});
    return std::unexpected(Error{"test_write", "failed", "retry"});
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(query_int64(connection, "SELECT count(*) FROM folders"), 2);
  // Returning an empty Status is what commits: of "/a" and "/b", one row is left.
  Status done = in_write_transaction(connection, texts, {}, [](const Connection& c) -> Status {
    if (!execute(c, "DELETE FROM folders WHERE path = ?", {"/b"})) return std::unexpected(Error{});
    return {};
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(query_int64(connection, "SELECT count(*) FROM folders"), 1);
}

// A TEMP table lives as long as its connection: it tells a reused
// connection from a fresh one.
bool marked(const Connection& connection) {
  // The name is looked up among the temporary objects, which SQLite keeps apart for each
  // connection, so a mark made on another connection to the same file is not seen here.
  return query_int(connection,
                   "SELECT count(*) FROM sqlite_temp_master WHERE name = 'lent_before'") == 1;
}
// Returns void because ASSERT_TRUE leaves a function with a plain return. Marking a connection
// that already carries the table fails, so a test also notices when it was lent one it had marked
// before.
void mark(const Connection& connection) {
  ASSERT_TRUE(connection.exec("CREATE TEMP TABLE lent_before (x)"));
}

TEST_F(DbTest, HandedBackConnectionIsLentAgainWithItsSettings) {
  {
    Connection first = open_migrated();
    mark(first);
    // close_database() does not have to end a connection: it can keep it for this thread's next
    // initialize_database() call, which is what the mark shows below.
    ASSERT_TRUE(close_database(std::move(first)));
  }
  auto again = initialize_database();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(marked(*again));
  // These settings belong to the connection and not to the file, so a lent connection must still
  // have them.
  EXPECT_EQ(query_int(*again, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(*again, "PRAGMA busy_timeout"), 5000);
  // The map covers a database past 1 GiB (a library of 200,000 images), as
  // far as the engine's own limit allows.
  EXPECT_GT(query_int(*again, "PRAGMA mmap_size"), std::int64_t{1} << 30);

  // Another thread never gets this thread's connection.
  std::optional<bool> other_marked;
  // The temporary thread is joined at once, so the result can be read without further
  // synchronisation. The optional keeps a failed open, which leaves it empty, apart from a
  // connection that opened without the mark.
  std::jthread([&] {
    auto other = initialize_database();
    if (other) other_marked = marked(*other);
  }).join();
  EXPECT_EQ(other_marked, std::optional<bool>(false));
}

TEST_F(DbTest, TransactionLeftOpenIsRolledBackWhenHandedBack) {
  Connection connection = open_migrated();
  mark(connection);
  // Leaves a write transaction open with a row in it. Kept as it is, it would hold the write lock
  // and show the next user a folder that was never committed.
  ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE; INSERT INTO folders (path) VALUES ('/half')"));
  ASSERT_TRUE(close_database(std::move(connection)));
  auto again = initialize_database();
  ASSERT_TRUE(again.has_value());
  // The mark was made before BEGIN, so the rollback does not remove it. Finding it proves that the
  // connection itself was rolled back and reused, not replaced by a new one.
  EXPECT_TRUE(marked(*again));
  // Autocommit is on exactly when no transaction is open.
  EXPECT_EQ(sqlite3_get_autocommit(again->get()), 1);
  EXPECT_EQ(query_int(*again, "SELECT count(*) FROM folders"), 0);
}

// Each row leaves the thread's handed-back connection unfit or gone; the next
// lending must open a fresh one (and bring it up to date).
TEST_F(DbTest, UnfitConnectionIsNotLentAgain) {
  struct Case {
    const char* name;
    std::function<void(Connection&, const std::filesystem::path&)> after_marking;
  };
  // Declared outside the rows so that the statement outlives the function that starts it and is
  // still running when the next connection is requested.
  std::optional<Statement> running;
  const std::vector<Case> cases = {
      {"dropped without closing",
       [](Connection& c, const auto&) { Connection gone(std::move(c)); }},
      {"statement of its last user still running",
       [&running](Connection& c, const auto&) {
         // The query has two rows and is stepped once, so it has not finished when its connection
         // is handed back.
         running = Statement::prepare(c, "SELECT 1 UNION ALL SELECT 2").value();
         ASSERT_TRUE(running->step().value_or(false));
         ASSERT_TRUE(close_database(std::move(c)));
       }},
      {"file replaced",
       [](Connection& c, const auto& dir) {
         ASSERT_TRUE(close_database(std::move(c)));
         // The copy takes the old name by a rename, so the path and the content stay the same but
         // the file is a different one. A connection kept from before would go on using the file
         // that no longer has a name.
         std::filesystem::copy_file(dir / "data.db", dir / "copy.db");
         std::filesystem::rename(dir / "copy.db", dir / "data.db");
       }},
      {"data directory moved",
       [](Connection& c, const auto& dir) {
         ASSERT_TRUE(close_database(std::move(c)));
         // The new directory holds no database, so the next call must create one there and run all
         // migrations. Lending the kept connection would answer from the old directory instead.
         std::filesystem::create_directory(dir / "moved");
         replace_app_data_dir_for_testing(dir / "moved");
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Undoes the directory change that a row may have made, so that each row starts from the same
    // database.
    replace_app_data_dir_for_testing(dir_);
    Connection connection = open_migrated();
    mark(connection);
    row.after_marking(connection, dir_);
    ::testing::internal::CaptureStdout();
    // The output is captured just to keep the migration lines of a new database out of the test
    // log.
    auto next = initialize_database();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(next.has_value()) << next.error().text();
    EXPECT_FALSE(marked(*next));
    // A full count proves that the fresh connection was also brought up to date, which matters
    // most for the moved directory, where the database starts empty.
    EXPECT_EQ(query_int(*next, "SELECT count(*) FROM migrations"),
              static_cast<std::int64_t>(migrations().size()));
    EXPECT_EQ(query_int(*next, "PRAGMA foreign_keys"), 1);
    // Finalises the statement that the second row leaves running, so it does not reach into the
    // next row. For the other rows the optional is empty and this does nothing.
    running.reset();
  }
}

TEST_F(DbTest, NestedLendingsGetConnectionsOfTheirOwn) {
  Connection outer = open_migrated();
  mark(outer);
  // The outer connection is still in use, so this thread has none to lend and a new one must be
  // opened.
  auto inner = initialize_database();
  ASSERT_TRUE(inner.has_value());
  EXPECT_FALSE(marked(*inner));
  // The order matters: the inner connection is handed back first and fills the thread's single
  // slot. Had the outer one come first, the next call would get the marked connection.
  ASSERT_TRUE(close_database(std::move(*inner)));
  ASSERT_TRUE(close_database(std::move(outer)));  // the slot is taken: closed
  auto next = initialize_database();
  ASSERT_TRUE(next.has_value());
  // The mark is absent, so the outer connection was not the one kept.
  EXPECT_FALSE(marked(*next));
}

TEST(VectorBlobTest, LittleEndianFloatsWithoutHeader) {
  const std::vector<float> vector = {1.0f, -2.5f};
  const auto blob = vector_to_blob(vector);
  // 1.0f is 0x3f800000 and -2.5f is 0xc0200000, each written lowest byte first. Two floats give
  // exactly 8 bytes, which leaves no room for a length or a type in front.
  const std::vector<std::byte> expected = {std::byte{0x00}, std::byte{0x00}, std::byte{0x80},
                                           std::byte{0x3f}, std::byte{0x00}, std::byte{0x00},
                                           std::byte{0x20}, std::byte{0xc0}};
  EXPECT_EQ(blob, expected);
  EXPECT_EQ(blob_to_vector(blob), vector);
  EXPECT_TRUE(blob_to_vector({}).empty());
}

}  // namespace
}  // namespace quillory
