// The folder commands against a real database and real directories.
#include "folders/commands.h"

#include <algorithm>

#include "embeddings/pass_state_file.h"
#include "folder_fixture.h"
#include "folders/folder_tasks.h"

namespace quillory::testing_folders {
namespace {

using FolderCommands = FolderTest;

// The cases below read only display_message from this value; the method name is checked against a
// literal.
const Error kNotFound{"add_folder", "The specified folder could not be found",
                      "Please verify the folder path and try again"};

// One folder is added first, so that the last case is a duplicate of a stored path and the final
// count of 1 shows that no refused call left a row behind.
TEST_F(FolderCommands, AddFolderRefusesMissingRelativeFileAndDuplicatePaths) {
  ASSERT_TRUE(add_folder({library_.string(), false, false, 1920}).has_value());
  write_file(library_ / "single.jpg", "x");
  // Id 1 is the first folder of this test's fresh database. add_folder starts a scan in the
  // background, and the wait lets it end before the refusals are tried.
  wait_for_settled_status(1);
  struct Case {
    std::string path;
    std::string display;
  };
  const Case cases[] = {
      {(library_ / "absent").string(), kNotFound.display_message},
      {"relative/photos", kNotFound.display_message},
      {(library_ / "single.jpg").string(), kNotFound.display_message},  // a file is no library
      {"", kNotFound.display_message},
      {library_.string(), "This folder is already being managed by the application"},
  };
  for (const Case& c : cases) {
    auto added = add_folder({c.path, false, false, 1920});
    // This has to be an ASSERT: error() may be read only when the result holds no value, so the
    // test must stop here if the call succeeded.
    ASSERT_FALSE(added.has_value()) << c.path;
    EXPECT_EQ(added.error().method_name, "add_folder");
    EXPECT_EQ(added.error().display_message, c.display) << c.path;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 1);
}

TEST_F(FolderCommands, AddFolderAnswersTheNewFolderAndScansIt) {
  auto added = add_folder({library_.string() + "/", true, true, 640});
  ASSERT_TRUE(added.has_value());
  // The answer is a snapshot taken at the start of the scan. It stays "processing" even though the
  // row itself reaches "ready" a few lines further down.
  EXPECT_EQ(added->indexing_status, "processing");
  // One sum stands for three checks: counts are not negative, so a total of zero means that each
  // of them is zero.
  EXPECT_EQ(added->images_count + added->videos_count + added->indexed_count, 0);
  // The interval is not among the arguments, so this is the default a new folder gets. It equals
  // the period that folder_check_period falls back to.
  EXPECT_EQ(added->check_interval, 3600);
  EXPECT_TRUE(added->to_optimize);
  EXPECT_TRUE(added->detect_faces);
  EXPECT_EQ(added->max_side_size, 640);
  EXPECT_FALSE(added->non_repeating_groups);
  EXPECT_EQ(wait_for_settled_status(added->id), "ready");

  // Without the trailing slash it is another folder.
  auto other = add_folder({library_.string(), false, false, 1920});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(wait_for_settled_status(other->id), "ready");
}

// Three cases in turn: no such folder, a folder whose check is already running, and an idle folder
// that really gets checked.
TEST_F(FolderCommands, RefreshFolder) {
  auto missing = refresh_folder(7);
  ASSERT_FALSE(missing.has_value());
  // The method name is that of the lookup that failed, get_folder, and not of the command that was
  // called.
  EXPECT_EQ(missing.error(), (Error{"get_folder", "Could not find the requested folder",
                                    "Please try again or restart the application"}));

  const auto id = insert_folder(library_.string());
  // insert_folder starts no task, so nothing is running that could overwrite a status set by hand.
  // With a single folder in the table no WHERE is needed.
  exec("UPDATE folders SET indexing_status = 'processing'");
  EXPECT_TRUE(refresh_folder(id).has_value());
  // A refresh during a running check answers success but spawns no second task, so success alone
  // does not tell whether a check was started.
  EXPECT_EQ(refresh_tasks_spawned(id), 0);
  EXPECT_EQ(text("SELECT indexing_status FROM folders"), "processing");  // nothing started

  // The check it runs removes the row of a file inside a directory that
  // went away while nothing watched it; the row of a file that is there stays.
  write_file(library_ / "kept.jpg", "x");
  insert_image(id, (library_ / "kept.jpg").string());
  insert_image(id, (library_ / "moved_away" / "a.jpg").string());
  // The old date serves as a marker: the check replaces it, which makes its progress visible from
  // outside.
  exec("UPDATE folders SET indexing_status = 'ready', last_checked_at = '2000-01-01 00:00:00'");
  EXPECT_TRUE(refresh_folder(id).has_value());
  EXPECT_EQ(refresh_tasks_spawned(id), 1);
  // The status is "ready" even before the check begins, so waiting for the status alone could
  // return too early. The comparison gives 1 while the marker stands and 0 once the check has
  // written a new time; only then does the status wait mean anything.
  EXPECT_TRUE(test::eventually(
      [&] { return scalar("SELECT last_checked_at = '2000-01-01 00:00:00' FROM folders") == 0; }));
  EXPECT_EQ(wait_for_settled_status(id), "ready");  // one check ran
  // With one row left, group_concat gives exactly its path. A second row would be joined on with a
  // comma, so this checks both the number of rows and which one stayed.
  EXPECT_EQ(text("SELECT group_concat(path) FROM images"), (library_ / "kept.jpg").string());
}

// One second is the smallest interval taken as stored. Zero and negative values give 3600, so a
// bad row cannot make the checks follow each other without a pause.
TEST(FolderCheckPeriod, StoredIntervalsBelowOneSecondUseTheDefault) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {3600, 3600}, {60, 60}, {1, 1}, {0, 3600}, {-5, 3600}};
  for (const auto& [stored, period] : cases) {
    EXPECT_EQ(folder_check_period(stored).count(), period) << stored;
  }
}

// Two folders, of which only folder_ is ever changed; other_ shows what an update must leave
// alone. Both are plain rows, so no scan interferes with the paths and dates the tests set.
class FolderSettings : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    fs::create_directories(library_ / "pics");
    fs::create_directories(library_ / "photos");
    photos_ = (library_ / "photos").string();
    pics_ = (library_ / "pics").string();
    folder_ = insert_folder(photos_);
    // This path begins with the whole text of photos_, the near miss for a match by bare prefix.
    // Only the row is needed, so no directory is made for it.
    other_ = insert_folder(photos_ + "_old");
    exec("UPDATE images SET updated_at = '2000-01-01 00:00:00'");
  }

  // The values are chosen to differ from a seeded folder where a test looks: the side size is 1024
  // here, while a seeded row has 1920.
  UpdateFolderSettingsArgs args(const std::string& path) const {
    return {folder_, true, 1024, path, true, true};
  }

  std::string photos_, pics_;
  std::int64_t folder_ = 0, other_ = 0;
};

TEST_F(FolderSettings, PathChangeRewritesOnlyThisFoldersPrefixes) {
  // "photos" occurs again inside this path. Only the leading folder path may be exchanged, so the
  // result is pics/trip/photos/a.jpg and not pics/trip/pics/a.jpg.
  const auto inner = insert_image(folder_, photos_ + "/trip/photos/a.jpg");
  // This row and the next are opposite halves of the rule: here the folder matches but the path
  // does not, there the path matches but the folder does not. Neither path may change.
  const auto unprefixed = insert_image(folder_, "/elsewhere/b.jpg");
  const auto foreign = insert_image(other_, photos_ + "/c.jpg");
  const auto video = insert_video(folder_, photos_ + "/v.mp4");
  // A row of reimagines names no folder, only an image, so its folder has to be found through that
  // image. Both paths start with photos_, yet only the one whose image is in folder_ may be
  // rewritten.
  exec("INSERT INTO reimagines (image_id, prompt, generated_image_path) VALUES (" +
       std::to_string(inner) + ", 'p', " + quote(photos_ + "/_reimagines/1/x.webp") + "), (" +
       std::to_string(foreign) + ", 'p', " + quote(photos_ + "/_reimagines/3/y.webp") + ")");
  // The date is set after the inserts so that every image starts with the same old value and any
  // later write to a row shows.
  exec("UPDATE images SET updated_at = '2000-01-01 00:00:00'");

  ASSERT_TRUE(update_folder_settings(args(pics_)).has_value());
  const auto path_of = [&](std::string_view table, std::int64_t id) {
    return text("SELECT path FROM " + std::string(table) + " WHERE id = " + std::to_string(id));
  };
  EXPECT_EQ(path_of("images", inner), pics_ + "/trip/photos/a.jpg");
  EXPECT_EQ(path_of("images", unprefixed), "/elsewhere/b.jpg");
  EXPECT_EQ(path_of("images", foreign), photos_ + "/c.jpg");
  EXPECT_EQ(path_of("videos", video), pics_ + "/v.mp4");
  EXPECT_EQ(
      text("SELECT generated_image_path FROM reimagines WHERE image_id = " + std::to_string(inner)),
      pics_ + "/_reimagines/1/x.webp");
  EXPECT_EQ(text("SELECT generated_image_path FROM reimagines WHERE image_id = " +
                 std::to_string(foreign)),
            photos_ + "/_reimagines/3/y.webp");
  // Zero covers the unprefixed image too: a path change renews updated_at for all images of the
  // folder, even one whose path stays as it was.
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE folder_id = " + std::to_string(folder_) +
                   " AND updated_at = '2000-01-01 00:00:00'"),
            0);
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE folder_id = " + std::to_string(other_) +
                   " AND updated_at = '2000-01-01 00:00:00'"),
            1);
  auto folder = get_folder(folder_);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->path, pics_);
  EXPECT_TRUE(folder->to_optimize && folder->detect_faces && folder->non_repeating_groups);
  EXPECT_EQ(folder->max_side_size, 1024);
}

// The stored path ends in a slash and the new one does not. For photos/a.jpg, cutting off
// "photos/" leaves "a.jpg", and joining that straight to "pics" would give "picsa.jpg"; the
// separator has to be kept.
TEST_F(FolderSettings, TrailingSeparatorOfTheStoredPathIsPartOfThePrefix) {
  exec("UPDATE folders SET path = " + quote(photos_ + "/") +
       " WHERE id = " + std::to_string(folder_));
  const auto image = insert_image(folder_, photos_ + "/a.jpg");
  ASSERT_TRUE(update_folder_settings(args(pics_)).has_value());
  EXPECT_EQ(text("SELECT path FROM images WHERE id = " + std::to_string(image)), pics_ + "/a.jpg");
  EXPECT_EQ(text("SELECT path FROM folders WHERE id = " + std::to_string(folder_)), pics_);
}

// With an unchanged path no image row is written, which the old updated_at shows, while the
// settings are still stored.
TEST_F(FolderSettings, SamePathChangesOnlySettings) {
  insert_image(folder_, photos_ + "/a.jpg");
  exec("UPDATE images SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(update_folder_settings(args(photos_)).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE updated_at = '2000-01-01 00:00:00'"), 1);
  EXPECT_EQ(scalar("SELECT max_side_size FROM folders WHERE id = " + std::to_string(folder_)),
            1024);
}

TEST_F(FolderSettings, RefusalsChangeNothing) {
  write_file(library_ / "single.jpg", "x");
  struct Case {
    UpdateFolderSettingsArgs args;
    std::string display;
  };
  // Each case has one thing wrong. The unknown id comes with a valid path, and the bad paths come
  // with a valid id, so the message tells which check refused.
  const Case cases[] = {
      {{999, true, 1, pics_, true, true}, "Could not read current folder path"},
      {{folder_, true, 1, "pics", true, true}, "The specified folder could not be found"},
      {{folder_, true, 1, pics_ + "/absent", true, true},
       "The specified folder could not be found"},
      {{folder_, true, 1, (library_ / "single.jpg").string(), true, true},  // a file is no library
       "The specified folder could not be found"},
  };
  for (const Case& c : cases) {
    auto updated = update_folder_settings(c.args);
    ASSERT_FALSE(updated.has_value()) << c.args.folder_path;
    EXPECT_EQ(updated.error().method_name, "update_folder_settings");
    EXPECT_EQ(updated.error().display_message, c.display);
  }
  // The refused calls carried a side size of 1, so the seeded 1920 shows that no settings were
  // written before the path was refused.
  EXPECT_EQ(scalar("SELECT max_side_size FROM folders WHERE id = " + std::to_string(folder_)),
            1920);
}

// Every table that can hold a row about a folder, with the condition that
// finds the rows of folder `?`.
const std::pair<std::string, std::string> kFolderRows[] = {
    {"folders", "id = ?"},
    {"images", "folder_id = ?"},
    {"videos", "folder_id = ?"},
    {"groups", "folder_id = ?"},
    {"collections", "folder_id = ?"},
    {"faces", "folder_id = ?"},
    {"duplicate_items", "folder_id = ?"},
    {"group_images", "group_id IN (SELECT id FROM groups WHERE folder_id = ?)"},
    {"group_keywords", "group_id IN (SELECT id FROM groups WHERE folder_id = ?)"},
    {"collection_images", "collection_id IN (SELECT id FROM collections WHERE folder_id = ?)"},
    {"collection_videos", "collection_id IN (SELECT id FROM collections WHERE folder_id = ?)"},
    {"favorite_images", "image_id IN (SELECT id FROM images WHERE folder_id = ?)"},
    {"favorite_videos", "video_id IN (SELECT id FROM videos WHERE folder_id = ?)"},
    {"reimagines", "image_id IN (SELECT id FROM images WHERE folder_id = ?)"},
    {"face_images", "face_id IN (SELECT id FROM faces WHERE folder_id = ?)"},
    {"face_videos", "face_id IN (SELECT id FROM faces WHERE folder_id = ?)"},
    {"image_embeddings", "id IN (SELECT id FROM images WHERE folder_id = ?)"},
    {"video_embeddings", "video_id IN (SELECT id FROM videos WHERE folder_id = ?)"},
    {"indexed_videos", "video_id IN (SELECT id FROM videos WHERE folder_id = ?)"},
    {"face_image_embeddings", "image_id IN (SELECT id FROM images WHERE folder_id = ?)"},
    {"face_video_embeddings", "video_id IN (SELECT id FROM videos WHERE folder_id = ?)"},
    {"face_image_boxes", "image_id IN (SELECT id FROM images WHERE folder_id = ?)"},
    {"face_video_boxes", "video_id IN (SELECT id FROM videos WHERE folder_id = ?)"},
};

// populated_folder and kFolderRows have to be kept in step: a table listed there without an insert
// here fails the check for one row before the deletion.
class FolderDeletion : public FolderTest {
 protected:
  // Returns a JSON array of 1152 numbers, each 0.5, as text for the vector columns.
  std::string zeros() const {
    std::string json = "[";
    for (int i = 0; i < 1152; ++i) json += i ? ",0.5" : "0.5";
    return json + "]";
  }

  // One row in every table for a folder of its own.
  std::int64_t populated_folder(const std::string& path) {
    const auto folder = insert_folder(path);
    const std::string f = std::to_string(folder);
    const std::string image = std::to_string(insert_image(folder, path + "/a.jpg"));
    const std::string video = std::to_string(insert_video(folder, path + "/v.mp4"));
    exec("INSERT INTO groups (name, folder_id) VALUES ('g', " + f + ")");
    // The highest id is that of the row just inserted, as long as nothing else adds rows in
    // between. The same holds for the collection, face and face box ids below.
    const std::string group = std::to_string(scalar("SELECT max(id) FROM groups"));
    exec("INSERT INTO collections (name, folder_id) VALUES ('c', " + f + ")");
    const std::string collection = std::to_string(scalar("SELECT max(id) FROM collections"));
    exec("INSERT INTO faces (name, folder_id) VALUES ('p', " + f + ")");
    const std::string face = std::to_string(scalar("SELECT max(id) FROM faces"));
    exec("INSERT INTO group_images (group_id, image_id) VALUES (" + group + ", " + image + ")");
    // vec_f32 turns the JSON text into packed floats before it is stored; the embedding tables
    // below are given the text itself.
    exec("INSERT INTO group_keywords (group_id, keyword, vector) VALUES (" + group +
         ", 'k', vec_f32('" + zeros() + "'))");
    exec("INSERT INTO collection_images (collection_id, image_id) VALUES (" + collection + ", " +
         image + ")");
    exec("INSERT INTO collection_videos (collection_id, video_id) VALUES (" + collection + ", " +
         video + ")");
    exec("INSERT INTO favorite_images (image_id) VALUES (" + image + ")");
    exec("INSERT INTO favorite_videos (video_id) VALUES (" + video + ")");
    exec("INSERT INTO duplicate_items (folder_id, image_id, cluster_id) VALUES (" + f + ", " +
         image + ", 1)");
    exec("INSERT INTO reimagines (image_id, prompt, generated_image_path) VALUES (" + image +
         ", 'p', 'x')");
    exec("INSERT INTO image_embeddings (id, vector) VALUES (" + image + ", '" + zeros() + "')");
    exec("INSERT INTO video_embeddings (video_id, vector) VALUES (" + video + ", '" + zeros() +
         "')");
    exec("INSERT INTO indexed_videos (video_id) VALUES (" + video + ")");
    exec(
        "INSERT INTO face_image_embeddings (image_id, face_id, x_start, y_start, x_end, y_end, "
        "vector) VALUES (" +
        image + ", " + face + ", 0.0, 0.0, 1.0, 1.0, '" + zeros() + "')");
    const std::string face_box =
        std::to_string(scalar("SELECT max(id) FROM face_image_embeddings"));
    exec("INSERT INTO face_image_boxes (id, image_id) VALUES (" + face_box + ", " + image + ")");
    exec(
        "INSERT INTO face_video_embeddings (video_id, face_id, frame_idx, x_start, y_start, "
        "x_end, y_end, vector) VALUES (" +
        video + ", " + face + ", 0, 0.0, 0.0, 1.0, 1.0, '" + zeros() + "')");
    // SQLite keeps last_insert_rowid() per connection and moves it with each insert, so this line
    // must directly follow the insert of the embedding it refers to.
    exec("INSERT INTO face_video_boxes (id, video_id) VALUES (last_insert_rowid(), " + video + ")");
    exec("INSERT INTO face_images (face_id, embedding_id, image_id) VALUES (" + face + ", " +
         face_box + ", " + image + ")");
    exec("INSERT INTO face_videos (face_id, embedding_id, video_id) VALUES (" + face + ", 1, " +
         video + ")");
    return folder;
  }

  // Puts the id in place of the first "?", so a condition in kFolderRows must contain exactly one.
  // Without any, find returns npos and replace throws.
  std::int64_t rows_of(std::int64_t folder, const std::pair<std::string, std::string>& table) {
    std::string condition = table.second;
    condition.replace(condition.find('?'), 1, std::to_string(folder));
    return scalar("SELECT count(*) FROM " + table.first + " WHERE " + condition);
  }
};

TEST_F(FolderDeletion, RemovesEveryRowOfTheFolderAndNothingElse) {
  const auto doomed = populated_folder((library_ / "a").string());
  const auto kept = populated_folder((library_ / "b").string());
  // Without this check, a table that never got its row would count 0 after the deletion and pass
  // for cleaned.
  for (const auto& table : kFolderRows) ASSERT_EQ(rows_of(doomed, table), 1) << table.first;

  ASSERT_TRUE(delete_folder(doomed).has_value());
  for (const auto& table : kFolderRows) {
    EXPECT_EQ(rows_of(doomed, table), 0) << table.first;
    EXPECT_EQ(rows_of(kept, table), 1) << table.first;
  }
  EXPECT_TRUE(delete_folder(doomed).has_value());  // nothing left: still fine
}

// The passes' saved states of a deleted folder go with it: every kind and a
// temporary file a killed save left, but nothing of another folder (folder
// 1 is not folder 11), nothing under a name the passes do not write, and
// nothing through a link: not a link at a state's name, not a "pass_state"
// that is itself a link.
TEST_F(FolderDeletion, RemovesTheFolderSavedPassStatesAndNothingElse) {
  const auto doomed = populated_folder((library_ / "a").string());
  const auto kept = populated_folder((library_ / "b").string());
  // Puts the digit 1 in front of the id as text, so 1 becomes 11. Only state files exist for this
  // id, no folder row.
  const std::int64_t longer = std::stoll("1" + std::to_string(doomed));
  const std::byte contents[] = {std::byte{1}, std::byte{2}};
  const char* kinds[] = {"clusters", "groups", "people-images", "people-videos"};
  std::vector<std::string> expected;
  for (const char* kind : kinds) {
    for (const std::int64_t folder : {doomed, kept, longer}) {
      ASSERT_TRUE(save_pass_state(kind, folder, contents));
      if (folder != doomed) expected.push_back(kind + ("-" + std::to_string(folder)) + ".state");
    }
  }
  const fs::path states = data_dir_ / "pass_state";
  const std::string id = std::to_string(doomed);
  // The one leftover that must go, so it is not added to the expected names: a state's name
  // followed by .tmp and two numbers.
  write_file(states / ("clusters-" + id + ".state.tmp.4242.7"), "cut short");
  // Near misses that must stay: a capital letter in the kind, something after .state that is no
  // temporary suffix, and a temporary suffix without numbers.
  for (const std::string& other : {"Clusters-" + id + ".state", "notes-" + id + ".state.txt",
                                   "clusters-" + id + ".state.tmp.x"}) {
    write_file(states / other, "not ours");
    expected.push_back(other);
  }
  test::TempDir elsewhere{"elsewhere"};
  write_file(elsewhere.path() / "precious", "kept");
  fs::create_symlink(elsewhere.path() / "precious", states / ("faces-" + id + ".state"));
  expected.push_back("faces-" + id + ".state");

  ASSERT_TRUE(delete_folder(doomed).has_value());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(states)) {
    left.push_back(entry.path().filename().string());
  }
  // Directory entries come in no fixed order, so both lists are sorted before they are compared.
  std::ranges::sort(left);
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "precious"));

  // Through a linked "pass_state", nothing is removed.
  fs::rename(states, elsewhere.path() / "states");
  fs::create_directory_symlink(elsewhere.path() / "states", states);
  // The deletion still succeeds when the state directory is a link; the files behind it are just
  // left where they are.
  ASSERT_TRUE(delete_folder(kept).has_value());
  EXPECT_TRUE(
      fs::exists(elsewhere.path() / "states" / ("clusters-" + std::to_string(kept) + ".state")));
}

TEST_F(FolderDeletion, FailureRollsEverythingBack) {
  const auto folder = populated_folder((library_ / "a").string());
  const std::byte contents[] = {std::byte{1}};
  ASSERT_TRUE(save_pass_state("clusters", folder, contents));
  // A row of another table referencing the folder's image makes the
  // deletion of the images refuse.
  exec("CREATE TABLE pins (image_id INTEGER REFERENCES images(id))");
  // The reference has no ON DELETE action, so SQLite refuses to delete the image while this row
  // points to it.
  exec("INSERT INTO pins SELECT id FROM images WHERE folder_id = " + std::to_string(folder));
  auto deleted = delete_folder(folder);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().method_name, "delete_folder");
  EXPECT_EQ(deleted.error().display_message, "Could not remove images from database");
  // Rows deleted before the images step must be back as well, so all the deletions have to share
  // one transaction.
  for (const auto& table : kFolderRows) EXPECT_EQ(rows_of(folder, table), 1) << table.first;
  // A saved state is a file that no database rollback brings back, so it may be removed only once
  // the rows are really gone.
  EXPECT_TRUE(load_pass_state("clusters", folder).has_value());
}

}  // namespace
}  // namespace quillory::testing_folders
