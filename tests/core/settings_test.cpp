// Application settings, the stored service key, the base URL and the counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "core/api.h"
#include "core/app_settings.h"
#include "core/user.h"
#include "support/data_dir_test.h"

namespace quillory {
namespace {

// The database is migrated up front so the cases' output holds only their own
// log lines.
class SettingsTest : public testing::TempDataDirTest {
 protected:
  // The base call must come first: it creates the directory and makes it the app data dir, which
  // is where the migration then puts its database. The connection returned here is dropped at
  // once, so each case opens its own.
  void SetUp() override {
    TempDataDirTest::SetUp();
    open_migrated();
  }
};
using testing::query_int;

// Reads the raw bytes, so a stray newline or leftover tail shows up in a comparison. A file that
// can't be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const Error kNoDatabase{"initialize_database", "There is an issue with the database file",
                        "Please try again or restart the application"};

TEST_F(SettingsTest, DefaultsRoundTripAndOneRowPerKey) {
  auto defaults = get_app_settings();
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(dump_json(Json(*defaults)), R"({"use_local_search":false,"gallery_size":"md"})");
  // Reading the defaults must not store them: the table is still empty after the call above.
  EXPECT_EQ(query_int(open_migrated(), "SELECT count(*) FROM app_settings"), 0);
  EXPECT_FALSE(is_local_search_enabled());

  ASSERT_TRUE(update_app_settings(true, "lg").has_value());
  EXPECT_EQ(dump_json(Json(*get_app_settings())),
            R"({"use_local_search":true,"gallery_size":"lg"})");
  EXPECT_TRUE(is_local_search_enabled());

  // An empty size is a value like any other: it is stored and comes back as "", not as the default
  // "md".
  ASSERT_TRUE(update_app_settings(false, "").has_value());
  EXPECT_EQ(dump_json(Json(*get_app_settings())),
            R"({"use_local_search":false,"gallery_size":""})");
  // The outer dereference unwraps the result, the inner optional tells whether the key has a row.
  // A key without one is therefore a success holding nullopt, not an error.
  EXPECT_EQ(*get_app_setting("use_local_search"), std::optional<std::string>("false"));
  EXPECT_EQ(*get_app_setting("nothing"), std::nullopt);
  // Two updates of two keys leave 2 rows; plain inserts would have left 4.
  EXPECT_EQ(query_int(open_migrated(), "SELECT count(*) FROM app_settings"), 2);
}

TEST_F(SettingsTest, OnlyExactTrueOrOneReadsAsOn) {
  const std::pair<const char*, bool> cases[] = {{"true", true},   {"1", true},  {"True", false},
                                                {"true ", false}, {"0", false}, {"", false}};
  for (const auto& [stored, on] : cases) {
    ASSERT_TRUE(set_app_setting("use_local_search", stored).has_value());
    EXPECT_EQ(is_local_search_enabled(), on) << stored;
    EXPECT_EQ(get_app_settings()->use_local_search, on) << stored;
  }
}

TEST_F(SettingsTest, FailedFirstWriteLeavesGallerySizeAlone) {
  // The trigger below fires on updates only, so the row for use_local_search has to exist before
  // the refused write.
  ASSERT_TRUE(update_app_settings(false, "sm").has_value());
  ASSERT_TRUE(open_migrated().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON app_settings WHEN new.key = 'use_local_search' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ::testing::internal::CaptureStdout();
  auto result = update_app_settings(true, "lg");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.has_value());
  // The error carries the name of the inner setter, not of update_app_settings, and the database's
  // own reason ("refused") goes only to the log.
  EXPECT_EQ(result.error(), (Error{"set_app_setting", "Could not save app setting",
                                   "Please try again or restart the application"}));
  EXPECT_NE(out.find("[set_app_setting] Failed to set app setting: refused. Metadata: {"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"key\": \"use_local_search\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"value\": \"true\""), std::string::npos) << out;
  // The trigger lets updates of gallery_size through, so "sm" shows that the failed call left no
  // "lg" behind.
  EXPECT_EQ(get_app_settings()->gallery_size, "sm");
}

TEST_F(SettingsTest, UnopenableDatabase) {
  // The directory is never created, and SQLite does not create missing parents, so every open
  // fails.
  replace_app_data_dir_for_testing(dir_ / "absent");
  ::testing::internal::CaptureStdout();
  // This call returns a plain bool, so a database failure reads as off; the two below pass on the
  // error of initialize_database unchanged.
  EXPECT_FALSE(is_local_search_enabled());
  EXPECT_EQ(get_app_settings().error(), kNoDatabase);
  EXPECT_EQ(get_user_info().error(), kNoDatabase);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[initialize_database] Failed to open database"), std::string::npos);
}

TEST_F(SettingsTest, UserInfoCountsVectors) {
  EXPECT_EQ(dump_json(Json(*get_user_info())), R"({"images_indexed":0,"videos_indexed":0})");
  {
    Connection connection = open_migrated();
    const auto blob = vector_to_blob(std::vector<float>(1152, 1.0f));
    // A failed ASSERT leaves only this lambda, not the test case. The check on step() means that
    // it raised no error, not that a row came back.
    auto insert = [&](std::string_view sql, std::int64_t id) {
      auto statement = Statement::prepare(connection, sql);
      ASSERT_TRUE(statement.has_value()) << statement.error().message;
      ASSERT_TRUE(statement->bind_int64(1, id));
      ASSERT_TRUE(statement->bind_blob(2, blob));
      ASSERT_TRUE(statement->step());
    };
    // The ids have gaps, so an answer taken from the highest id would give 9 instead of 2.
    insert("INSERT INTO image_embeddings (id, vector) VALUES (?, ?)", 4);
    insert("INSERT INTO image_embeddings (id, vector) VALUES (?, ?)", 9);
    // Four vectors for two videos: the expected count is 2, so videos are counted and not their
    // frames.
    for (std::int64_t video : {1, 1, 1, 2}) {
      insert("INSERT INTO video_embeddings (video_id, vector) VALUES (?, ?)", video);
    }
    // As the program's writers note each video with frame vectors.
    ASSERT_TRUE(connection.exec("INSERT INTO indexed_videos (video_id) VALUES (1), (2)"));
  }
  EXPECT_EQ(dump_json(Json(*get_user_info())), R"({"images_indexed":2,"videos_indexed":2})");
}

TEST_F(SettingsTest, AppKeyIsStoredOwnerOnlyAndExact) {
  const auto path = dir_ / "app_key.txt";
  EXPECT_EQ(get_app_key(), "");

  { std::ofstream(path) << "old key, longer"; }
  // The old file is longer and readable by others on purpose. Overwriting it without truncation
  // would leave "k1d key, longer", and keeping its mode would leave 0644.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(set_app_key("k1").has_value());
  EXPECT_EQ(read_file(path), "k1");
  EXPECT_EQ(get_app_key(), "k1");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Saving the key must leave no temporary file beside it; data.db comes from SetUp.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "app_key.txt" || name == "data.db") << "left behind: " << name;
  }

  { std::ofstream(path, std::ios::trunc) << "typed\n"; }
  // Reading does not trim: a newline typed into the file by hand stays in the key. Blanks are
  // removed when a key is saved.
  EXPECT_EQ(get_app_key(), "typed\n");
  { std::ofstream(path, std::ios::trunc) << "bad\xff"; }
  // The byte 0xff never occurs in UTF-8, and such a file reads as if no key were stored.
  EXPECT_EQ(get_app_key(), "");
}

TEST_F(SettingsTest, AppKeyLosesTheBlanksAroundItAsPasted) {
  const auto path = dir_ / "app_key.txt";
  // Only the ends are trimmed; the blank inside "key 1" has to survive.
  for (const char* pasted : {"key 1\n", "\tkey 1\r\n", "  key 1  "}) {
    ASSERT_TRUE(set_app_key(pasted).has_value()) << pasted;
    EXPECT_EQ(read_file(path), "key 1") << pasted;
  }
}

TEST_F(SettingsTest, AppKeyRefusalsNeverLeakTheKey) {
  ASSERT_TRUE(set_app_key("kept").has_value());
  const Error save_error{"set_app_key", "Failed to save app key",
                         "Please try again or restart the application"};
  using namespace std::string_view_literals;
  // The control characters sit inside the keys, where trimming can't remove them. The sv suffix
  // keeps all ten characters of the last one; as a C string it would end at the NUL and become the
  // acceptable key "secret".
  for (const std::string_view key :
       {"secret\nX-Other: 1"sv, "secret\rX"sv, "a\r\nsecret"sv, "secret\0cut"sv}) {
    ::testing::internal::CaptureStdout();
    auto result = set_app_key(key);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result.has_value()) << key;
    EXPECT_EQ(result.error(), save_error);
    EXPECT_NE(out.find("[set_app_key] Failed to save app key: "), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  }
  // A refused key leaves the stored one in place.
  EXPECT_EQ(get_app_key(), "kept");

  // Here the key itself is acceptable and the write fails instead, so this covers the other path
  // on which the key could reach the log.
  replace_app_data_dir_for_testing(dir_ / "absent");
  ::testing::internal::CaptureStdout();
  auto result = set_app_key("secret");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), save_error);
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

TEST(ServerUrlTest, EnvironmentOverridesTheBuiltInDefault) {
  unsetenv("SERVER_URL");
  EXPECT_EQ(get_server_url(), QUILLORY_TEST_DEFAULT_SERVER_URL);
  // A variable that is set but empty still overrides the default, and values are returned
  // untrimmed.
  for (const char* value : {"", "http://127.0.0.1:8000/", " spaced "}) {
    setenv("SERVER_URL", value, 1);
    EXPECT_EQ(get_server_url(), value);
  }
  // A value that is not valid UTF-8 is passed over in favour of the default.
  setenv("SERVER_URL", "http://x/\xff", 1);
  EXPECT_EQ(get_server_url(), QUILLORY_TEST_DEFAULT_SERVER_URL);
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("SERVER_URL");
}

}  // namespace
}  // namespace quillory
