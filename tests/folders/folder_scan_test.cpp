// The initial scan and the periodic check on real folders with real images
// and clips, through the real image and video pipelines.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "folder_fixture.h"
#include "folders/commands.h"
#include "folders/detail/folder_checks.h"
#include "folders/post_process.h"
#include "images/commands.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "media/file_hash.h"
#include "media/file_stamp.h"
#include "media_fixture.h"
#include "videos/video_test_support.h"

namespace quillory::testing_folders {
namespace {

class FolderScan : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    root_ = library_ / "photos";
    fs::create_directories(root_);
  }
  void TearDown() override {
    set_post_process_steps({});
    FolderTest::TearDown();
  }

  std::int64_t folder() { return folder_ ? folder_ : (folder_ = insert_folder(root_.string())); }

  std::vector<std::string> stored(std::string_view table) {
    std::vector<std::string> paths;
    auto connection = initialize_database();
    auto statement = Statement::prepare(
        *connection, "SELECT path FROM " + std::string(table) + " ORDER BY path");
    while (*statement->step()) paths.push_back(*statement->column_text(0));
    return paths;
  }
  std::string status() { return text("SELECT indexing_status FROM folders"); }

  std::int64_t id_of(std::string_view table, const fs::path& path) {
    return scalar("SELECT id FROM " + std::string(table) + " WHERE path = " + quote(path.string()));
  }
  std::string hash_of(std::string_view table, const fs::path& path) {
    return text("SELECT hash FROM " + std::string(table) + " WHERE path = " + quote(path.string()));
  }
  // The first number of a row's stored vector, as the vector table gives it.
  std::string first_of_vector(std::string_view table, std::string_view owner, std::int64_t id) {
    return text("SELECT vec_to_json(vec_slice(vector, 0, 1)) FROM " + std::string(table) +
                " WHERE " + std::string(owner) + " = " + std::to_string(id));
  }
  fs::path thumbnail(std::string_view prefix, std::int64_t id) {
    return data_dir_ / "thumbnails" / (std::string(prefix) + std::to_string(id) + ".jpg");
  }

  fs::path root_;
  std::int64_t folder_ = 0;
};

TEST_F(FolderScan, IndexesExactlyTheMediaFilesAndEndsReady) {
  const Media& media = Media::get();
  for (const char* name : {"a.jpg", "deep/er/b.JPG", ".hidden/c.jpg", "_collections/x.jpg",
                           "_groups/g/y.jpg", "_reimagines/1/z.jpg", "_original/o.jpg"}) {
    Media::copy(media.jpg(), root_ / name);
  }
  Media::copy(media.png(), root_ / "p.png");
  Media::copy(media.mp4(), root_ / "clips" / "v.mp4");
  write_file(root_ / "notes.txt", "not media");
  // The library is added through a link to it; the link is followed.
  const fs::path link = library_ / "link";
  fs::create_directory_symlink(root_, link);
  root_ = link;

  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  const std::string r = link.string();
  EXPECT_EQ(stored("images"), (std::vector<std::string>{r + "/.hidden/c.jpg", r + "/a.jpg",
                                                        r + "/deep/er/b.JPG", r + "/p.png"}));
  EXPECT_EQ(stored("videos"), (std::vector<std::string>{r + "/clips/v.mp4"}));
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 4);
  EXPECT_EQ(scalar("SELECT videos_count FROM folders"), 1);
}

// Names that are not UTF-8 (Latin-1 archives) cannot travel as text to the
// page and back: such files, and files in such directories, are skipped with
// a line naming the reason; the rest of the folder is indexed as usual.
TEST_F(FolderScan, NamesThatAreNotUtf8AreSkippedWithTheirReason) {
  const Media& media = Media::get();
  Media::copy(media.jpg(), root_ / "\xff\xfe.jpg");
  Media::copy(media.jpg(), root_ / "caf\xe9" / "b.jpg");
  Media::copy(media.jpg(), root_ / "caf\xc3\xa9.jpg");  // the same name in UTF-8
  test::LogCapture log;
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  const std::string text = log.text();
  EXPECT_EQ(stored("images"), (std::vector<std::string>{root_.string() + "/caf\xc3\xa9.jpg"}));
  EXPECT_EQ(status(), "ready");
  EXPECT_NE(text.find("Skipping a file whose name is not valid UTF-8 (paths are kept and shown "
                      "as text): \"" +
                      root_.string() + "/\\xFF\\xFE.jpg\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/caf\\xE9/b.jpg"), std::string::npos);
  EXPECT_EQ(text.find("Failed to get metadata"), std::string::npos);
}

// Sources moved aside by optimisation sit in an "_original" folder below the
// library root; a name that merely contains the word, or a library root that
// does, is indexed like any other.
TEST_F(FolderScan, OnlyAnOriginalFolderBelowTheRootIsSkipped) {
  root_ = library_ / "photos_original";
  const Media& media = Media::get();
  for (const char* name : {"the_original.jpg", "my_originals/x.jpg", "_original/o.jpg",
                           "trip/_original/p.jpg", "clips/_original/v.mp4", "original.mp4"}) {
    Media::copy(std::string_view(name).ends_with(".mp4") ? media.mp4() : media.jpg(), root_ / name);
  }
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  const std::string r = root_.string();
  EXPECT_EQ(stored("images"),
            (std::vector<std::string>{r + "/my_originals/x.jpg", r + "/the_original.jpg"}));
  EXPECT_EQ(stored("videos"), (std::vector<std::string>{r + "/original.mp4"}));
}

TEST_F(FolderScan, NextScanFindsVanishedAndNewFiles) {
  const Media& media = Media::get();
  Media::copy(media.jpg(), root_ / "keep.jpg");
  Media::copy(media.jpg(), root_ / "gone.jpg");
  Media::copy(media.mp4(), root_ / "gone.mp4");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());

  fs::remove(root_ / "gone.jpg");
  fs::remove(root_ / "gone.mp4");
  Media::copy(media.png(), root_ / "new.png");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  const std::string r = root_.string();
  EXPECT_EQ(stored("images"), (std::vector<std::string>{r + "/keep.jpg", r + "/new.png"}));
  EXPECT_TRUE(stored("videos").empty());
  EXPECT_EQ(status(), "ready");
}

// A photo or clip moved or renamed while the application was closed, alone,
// with its directory, or out of the folder and back, is the same file at the
// next start: its row follows it with its id, vector, favourites,
// collections, groups and people, its thumbnail, and the new file's dates.
// Only a vanished row's own content is matched: a different new file gets a
// row of its own, and a row whose file is gone, or was put into "_original"
// (never catalogued), is removed.
TEST_F(FolderScan, FilesMovedWhileClosedKeepTheirRows) {
  const Media& media = Media::get();
  fs::create_directories(data_dir_ / "thumbnails");
  Media::copy(media.jpg(), root_ / "a.jpg");
  Media::copy(media.other_jpg(0), root_ / "sub" / "b.jpg");
  Media::copy(media.mp4(), root_ / "sub" / "deeper" / "v.mp4");
  Media::copy(media.other_jpg(1), root_ / "out.jpg");
  Media::copy(media.other_jpg(2), root_ / "gone.jpg");
  Media::copy(media.png(), root_ / "aside.png");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  std::size_t n = 0;
  for (const bool image : {true, false}) {
    for (const auto& [id, row] : carried(folder(), image)) {
      give_memberships(folder(), image, id, n++);
    }
  }
  const auto images = carried(folder(), true);
  const auto videos = carried(folder(), false);
  ASSERT_EQ(images.size(), 5u);
  ASSERT_EQ(videos.size(), 1u);
  const std::set<std::string> thumbnails_before = thumbnails();

  // While the application is closed.
  fs::rename(root_ / "a.jpg", root_ / "a2.jpg");
  fs::last_write_time(root_ / "a2.jpg",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(1'000'000'000))));
  fs::rename(root_ / "sub", root_ / "sub2");
  fs::rename(root_ / "out.jpg", library_ / "out.jpg");
  fs::create_directories(root_ / "back");
  fs::rename(library_ / "out.jpg", root_ / "back" / "out.jpg");
  fs::remove(root_ / "gone.jpg");
  Media::copy(media.other_jpg(3), root_ / "new.jpg");
  fs::create_directories(root_ / "_original");
  fs::rename(root_ / "aside.png", root_ / "_original" / "aside.png");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());

  const std::string r = root_.string();
  const std::map<std::string, std::string> moved{
      {r + "/a.jpg", r + "/a2.jpg"},
      {r + "/sub/b.jpg", r + "/sub2/b.jpg"},
      {r + "/sub/deeper/v.mp4", r + "/sub2/deeper/v.mp4"},
      {r + "/out.jpg", r + "/back/out.jpg"}};
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image ? "images" : "videos");
    const auto before = image ? images : videos;
    const auto after = carried(folder(), image);
    for (const auto& [id, row] : before) {
      const auto to = moved.find(row.path);
      const auto now = after.find(id);
      if (to == moved.end()) {
        EXPECT_EQ(now, after.end()) << row.path << " keeps a row";
        continue;
      }
      ASSERT_NE(now, after.end()) << row.path << " lost its row";
      EXPECT_EQ(now->second.path, to->second);
      EXPECT_EQ(now->second.rest, row.rest);
      const std::string thumbnail = (image ? "" : "video_") + std::to_string(id) + ".jpg";
      EXPECT_TRUE(thumbnails_before.contains(thumbnail));
    }
  }
  const auto new_id = id_at(true, root_ / "new.jpg");
  EXPECT_FALSE(images.contains(new_id));
  EXPECT_EQ(stored("images"), (std::vector<std::string>{r + "/a2.jpg", r + "/back/out.jpg",
                                                        r + "/new.jpg", r + "/sub2/b.jpg"}));
  // Only the new file got a thumbnail of its own.
  std::set<std::string> made;
  for (const std::string& name : thumbnails()) {
    if (!thumbnails_before.contains(name)) made.insert(name);
  }
  EXPECT_EQ(made, std::set<std::string>{std::to_string(new_id) + ".jpg"});
  EXPECT_EQ(scalar("SELECT image_modified_at FROM images WHERE path = " + quote(r + "/a2.jpg")),
            1'000'000'000);
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 4);
  EXPECT_EQ(scalar("SELECT videos_count FROM folders"), 1);
}

TEST_F(FolderScan, RowsThatCannotBeLookedAtAreKept) {
  // A row below a link loop: the walk cannot reach it and stat fails with
  // ELOOP, not "gone", so the row stays. Likewise below a directory the
  // scan may not read (only meaningful when not running as root).
  fs::create_directory_symlink("loop", root_ / "loop");
  insert_image(folder(), (root_ / "loop" / "x.jpg").string());
  fs::create_directories(root_ / "locked");
  Media::copy(Media::get().jpg(), root_ / "locked" / "y.jpg");
  insert_image(folder(), (root_ / "locked" / "y.jpg").string());
  fs::permissions(root_ / "locked", fs::perms::none);

  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(scalar("SELECT count(*) FROM images"), 2);
  EXPECT_EQ(status(), "ready");
}

// A refresh runs the periodic check, which removes at the latest the rows
// the watcher could not: those of files inside a directory that was moved
// away or deleted (the watcher hears only the directory's own path, and a
// watcher that was down hears nothing). Rows go only when stat says their
// file is gone, and the counters follow.
TEST_F(FolderScan, PeriodicCheckRemovesRowsOfFilesThatAreGone) {
  const Media& media = Media::get();
  Media::copy(media.jpg(), root_ / "top.jpg");
  Media::copy(media.jpg(), root_ / "moved" / "a.jpg");
  Media::copy(media.mp4(), root_ / "moved" / "v.mp4");
  Media::copy(media.png(), root_ / "deleted" / "deeper" / "b.png");
  Media::copy(media.jpg(), root_ / "became_a_file" / "c.jpg");
  Media::copy(media.jpg(), root_ / "looped" / "d.jpg");
  Media::copy(media.jpg(), root_ / "locked" / "e.jpg");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  ASSERT_EQ(stored("images").size(), 6u);

  struct Case {
    const char* directory;
    std::function<void(const fs::path&)> change;
    const char* kept_file;  // the row that stays, or null
  };
  const Case cases[] = {
      {"moved", [&](const fs::path& dir) { fs::rename(dir, library_ / "elsewhere"); }, nullptr},
      {"deleted", [](const fs::path& dir) { fs::remove_all(dir); }, nullptr},
      // stat answers ENOTDIR below a file: gone.
      {"became_a_file",
       [](const fs::path& dir) {
         fs::remove_all(dir);
         write_file(dir, "now a file");
       },
       nullptr},
      // stat answers ELOOP: it cannot be looked at, so it is not gone.
      {"looped",
       [&](const fs::path& dir) {
         fs::rename(dir, library_ / "looped_away");
         fs::create_directory_symlink("looped", dir);
       },
       "d.jpg"},
      // stat answers EACCES to a user; root reads it anyway: kept either way.
      {"locked", [](const fs::path& dir) { fs::permissions(dir, fs::perms::none); }, "e.jpg"},
  };
  for (const Case& c : cases) c.change(root_ / c.directory);
  // Nothing else changed since the last check.
  exec("UPDATE folders SET last_checked_at = '9999-12-31 23:59:59'");
  ASSERT_TRUE(check_folder_interval(folder()).has_value());
  fs::permissions(root_ / "locked", fs::perms::owner_all);

  std::vector<std::string> expected{(root_ / "top.jpg").string()};
  for (const Case& c : cases) {
    if (c.kept_file) expected.push_back((root_ / c.directory / c.kept_file).string());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored("images"), expected);
  EXPECT_TRUE(stored("videos").empty());
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 3);
  EXPECT_EQ(scalar("SELECT videos_count FROM folders"), 0);
  EXPECT_EQ(status(), "ready");
}

// A directory with many rows is listed once instead of asked about path by
// path; the rule stays stat's: a name missing from it or naming a link is
// looked at by itself.
TEST_F(FolderScan, PeriodicCheckOfALargeDirectoryFollowsStatsRule) {
  const fs::path dir = root_ / "many";
  fs::create_directories(dir);
  std::vector<std::string> expected;
  for (int i = 0; i < 80; ++i) {
    const fs::path file = dir / ("f" + std::to_string(i) + ".jpg");
    write_file(file, "x");
    insert_image(folder(), file.string());
    if (i >= 5) expected.push_back(file.string());
  }
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool kept;
  };
  const Case cases[] = {
      {"f0.jpg", [](const fs::path& f) { fs::remove(f); }, false},
      {"f1.jpg",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("nowhere.jpg", f);
       },
       false},
      {"f2.jpg",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("f50.jpg", f);
       },
       true},
      {"f3.jpg",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("f3.jpg", f);  // ELOOP: cannot be looked at
       },
       true},
      {"f4.jpg",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       true},
  };
  for (const Case& c : cases) {
    c.change(dir / c.name);
    if (c.kept) expected.push_back((dir / c.name).string());
  }
  exec("UPDATE folders SET last_checked_at = '9999-12-31 23:59:59'");
  ASSERT_TRUE(check_folder_interval(folder()).has_value());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored("images"), expected);
}

TEST_F(FolderScan, MissingOrEmptyRootFailsAndDeletesNothing) {
  insert_image(folder(), (root_ / "a.jpg").string());
  // An empty root with rows is what an unmounted volume looks like.
  auto empty = check_folder_initial(folder());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(status(), "failed");

  fs::remove(root_);
  for (auto check : {check_folder_initial, check_folder_interval}) {
    exec("UPDATE folders SET indexing_status = 'ready'");
    auto result = check(folder());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display_message, "The specified folder could not be found");
    EXPECT_EQ(status(), "failed");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM images"), 1);
}

TEST_F(FolderScan, FailureAfterTheStartLeavesFailedNotProcessing) {
  Media::copy(Media::get().jpg(), root_ / "a.jpg");
  PostProcessSteps steps;
  steps.update_image_clusters = [](std::int64_t) -> Status {
    return std::unexpected(Error{"update_image_clusters", "d", "a"});
  };
  set_post_process_steps(steps);
  auto scanned = check_folder_initial(folder());
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().method_name, "update_image_clusters");
  EXPECT_EQ(status(), "failed");
}

TEST_F(FolderScan, PeriodicCheckPostProcessesOnlyWhenSomethingChanged) {
  std::atomic<int> runs = 0;
  PostProcessSteps steps;
  steps.update_image_clusters = [&](std::int64_t) -> Status {
    ++runs;
    return {};
  };
  set_post_process_steps(steps);
  const auto id = folder();
  exec("UPDATE folders SET last_checked_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(check_folder_interval(id).has_value());
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(scalar("SELECT last_checked_at > '2000-01-01 00:00:00' FROM folders"), 1);

  exec("INSERT INTO groups (name, folder_id, updated_at) VALUES ('g', " + std::to_string(id) +
       ", '2999-01-01 00:00:00')");
  ASSERT_TRUE(check_folder_interval(id).has_value());
  EXPECT_EQ(runs, 1);
}

// A run killed while it wrote a WebP beside a photo, or an export into a
// side folder, leaves its temporary file behind. The next walk of the folder
// (its start-up scan, or the periodic check's optimisation pass) removes
// those of runs that have ended, wherever they are; a file of the user's
// that only looks alike stays, and so does the file a link of that name
// points to.
TEST_F(FolderScan, WalksRemoveTemporaryFilesOfEndedRuns) {
  // Beyond the largest process id Linux gives: a run that has ended.
  const auto leftover = [](int n) { return ".quillory-4194305-" + std::to_string(n) + "-7.tmp"; };
  const auto place = [&](int first) {
    std::vector<fs::path> placed;
    for (const char* folder : {"", "trip", "_original", "_collections/summer", "_groups/g"}) {
      placed.push_back(root_ / folder / leftover(first++));
      write_file(placed.back(), "partial");
    }
    return placed;
  };
  const fs::path user_file = root_ / "quillory-4194305-0-7.tmp";  // no leading dot
  write_file(user_file, "mine");
  write_file(library_ / "elsewhere.jpg", "mine too");
  fs::create_symlink(library_ / "elsewhere.jpg", root_ / leftover(99));
  const std::vector<fs::path> kept{user_file, root_ / leftover(99), library_ / "elsewhere.jpg"};

  const auto scanned = place(0);
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  for (const auto& path : scanned) EXPECT_FALSE(fs::exists(path)) << path;

  exec("UPDATE folders SET to_optimize = 1");
  const auto checked = place(10);
  ASSERT_TRUE(check_folder_interval(folder()).has_value());
  for (const auto& path : checked) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_EQ(fs::read_symlink(root_ / leftover(99)), library_ / "elsewhere.jpg");
}

// A known file edited while no watcher heard it (the program was closed, or
// its watcher missed the edit) is told by the size and modification time its
// row keeps, at the next start-up scan and at the next periodic check; its
// hash decides. An edit gets a new hash, a new vector and a new thumbnail; a
// file only touched is not processed, and its new times are kept so that it
// is not read again. Rows written before the times were kept (NULL there)
// compare by their modification date.
TEST_F(FolderScan, FileEditedUnheardIsProcessedAsChanged) {
  FakeChangedVectors vectors;
  fs::create_directories(data_dir_ / "thumbnails");
  struct Case {
    const char* name;
    Status (*check)(std::int64_t folder_id);
    bool rows_without_stamps;
  };
  const Case cases[] = {
      {"start-up scan", check_folder_initial, false},
      {"start-up scan, rows of an older version", check_folder_initial, true},
      {"periodic check", check_folder_interval, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    const fs::path photo = root / "p.jpg", clip = root / "clip.mp4";
    const fs::path touched = root / "touched.jpg", same = root / "same.jpg";
    write_colour(photo, "red");
    write_colour(clip, "red");
    write_colour(touched, "green");
    write_colour(same, "green");
    const auto folder_id = insert_folder(root.string());
    ASSERT_TRUE(check_folder_initial(folder_id).has_value());
    const auto photo_id = id_of("images", photo), clip_id = id_of("videos", clip);
    seed_image_vector(photo_id, unit_vector(0, 0.0f));
    seed_video_vector(clip_id, unit_vector(0, 0.0f));
    ASSERT_EQ(colour_of(thumbnail("", photo_id)), "red");
    ASSERT_EQ(colour_of(thumbnail("video_", clip_id)), "red");
    if (c.rows_without_stamps) {
      exec("UPDATE images SET file_size = NULL, file_modified_ns = NULL");
      exec("UPDATE videos SET file_size = NULL, file_modified_ns = NULL");
    }
    const int requests_before = vectors.requests();

    write_colour(photo, "blue", "128x96");
    write_colour(clip, "blue", "128x96");
    const auto later = fs::last_write_time(touched) + std::chrono::seconds(5);
    for (const auto& file : {photo, clip, touched}) fs::last_write_time(file, later);
    ASSERT_TRUE(c.check(folder_id).has_value());

    EXPECT_EQ(hash_of("images", photo), calculate_file_hash(photo.string()).value());
    EXPECT_EQ(hash_of("videos", clip), calculate_file_hash(clip.string()).value());
    EXPECT_EQ(vectors.requests(), requests_before + 2) << "only the two edited files";
    EXPECT_NE(first_of_vector("image_embeddings", "id", photo_id), "[0.000000]");
    EXPECT_NE(first_of_vector("video_embeddings", "video_id", clip_id), "[0.000000]");
    EXPECT_EQ(colour_of(thumbnail("", photo_id)), "blue");
    EXPECT_EQ(colour_of(thumbnail("video_", clip_id)), "blue");
    const auto touched_stamp = read_file_stamp(touched.string()).value();
    EXPECT_EQ(scalar("SELECT file_modified_ns FROM images WHERE path = " + quote(touched.string())),
              touched_stamp.modified_ns);
    EXPECT_EQ(status(), "ready");

    // Nothing is processed twice.
    ASSERT_TRUE(c.check(folder_id).has_value());
    EXPECT_EQ(vectors.requests(), requests_before + 2);
    ASSERT_TRUE(delete_folder(folder_id).has_value());
  }
}

// Rows written before rows kept which file they name (no device, inode or
// link target; the oldest no size and time either) learn it from the stat a
// start-up scan or a periodic check makes of their unchanged file, without
// a hash: size and time stay unknown until a hash confirms them. A row that
// knows its file is not written again. With that, a delete of a photo whose
// content changed since a catalogued link to it was looked at still finds
// the link's row (by its link target) and keeps the picture it shows.
TEST_F(FolderScan, RowsOfAnOlderVersionLearnWhichFileTheyName) {
  const Media& media = Media::get();
  struct Case {
    const char* name;
    Status (*check)(std::int64_t folder_id);
    bool without_size_and_time;
  };
  const Case cases[] = {
      {"start-up scan", check_folder_initial, false},
      {"start-up scan, rows without size and time", check_folder_initial, true},
      {"periodic check", check_folder_interval, false},
      {"periodic check, rows without size and time", check_folder_interval, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    const fs::path photo = root / "photo.jpg", link = root / "link.jpg", clip = root / "clip.mp4";
    const fs::path known = root / "known.jpg";
    Media::copy(media.jpg(), photo);
    Media::copy(media.mp4(), clip);
    Media::copy(media.other_jpg(0), known);
    fs::create_symlink("photo.jpg", link);
    const auto folder_id = insert_folder(root.string());
    ASSERT_TRUE(check_folder_initial(folder_id).has_value());
    for (const char* table : {"images", "videos"}) {
      exec(std::string("UPDATE ") + table +
           " SET file_device = NULL, file_inode = NULL, link_target = NULL" +
           (c.without_size_and_time ? ", file_size = NULL, file_modified_ns = NULL" : ""));
    }
    // A row that knows its file already (here a stale inode) keeps it.
    exec("UPDATE images SET file_device = 7, file_inode = 7 WHERE path = " +
         quote(known.string()));
    ASSERT_TRUE(c.check(folder_id).has_value());

    const auto column = [&](std::string_view table, const fs::path& path, std::string_view name) {
      return text("SELECT coalesce(CAST(" + std::string(name) + " AS TEXT), 'NULL') FROM " +
                  std::string(table) + " WHERE path = " + quote(path.string()));
    };
    const struct {
      std::string_view table;
      fs::path path;
      std::string link_target;
    } rows[] = {{"images", photo, "NULL"},
                {"images", link, fs::canonical(photo).string()},
                {"videos", clip, "NULL"}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.path.filename().string());
      const FileStamp now = read_file_stamp(row.path.string()).value();
      EXPECT_EQ(column(row.table, row.path, "file_device"),
                std::to_string(static_cast<std::int64_t>(now.device)));
      EXPECT_EQ(column(row.table, row.path, "file_inode"),
                std::to_string(static_cast<std::int64_t>(now.inode)));
      EXPECT_EQ(column(row.table, row.path, "link_target"), row.link_target);
      EXPECT_EQ(column(row.table, row.path, "file_size"),
                c.without_size_and_time ? "NULL" : std::to_string(now.size));
    }
    EXPECT_EQ(column("images", known, "file_inode"), "7");

    // The photo edited as editors save (a new file renamed over it), its row
    // updated as the watcher updates it; the link's row is not looked at.
    const fs::path edited = root / "edited.jpg.new";
    Media::copy(media.other_jpg(1), edited);
    fs::rename(edited, photo);
    const Image before = find_image_by_path(photo.string(), folder_id).value().value();
    const auto keep_vector = [](const Image&) -> Result<std::optional<std::vector<float>>> {
      return std::nullopt;
    };
    ASSERT_TRUE(process_changed_image_file(folder_id, "", before, false, 1920, keep_vector));
    auto deleted = delete_image(before.id);
    ASSERT_FALSE(deleted.has_value()) << "the delete unlinked the picture link.jpg shows";
    EXPECT_TRUE(fs::exists(link));
    ASSERT_TRUE(delete_folder(folder_id).has_value());
  }
}

// A row that goes takes its thumbnail with it: a file gone at a scan or a
// periodic check, and a delete from the page. Removing a folder keeps them.
// Only a regular file the program wrote goes: a link at a thumbnail's name,
// or a thumbnails folder that is a link, points at files the program does not
// own, and nothing is removed through it.
TEST_F(FolderScan, RemovedRowsTakeTheirThumbnailsWithThem) {
  fs::create_directories(data_dir_ / "thumbnails");
  const Media& media = Media::get();
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "linked.jpg", "sub/d.jpg", "e.jpg"}) {
    Media::copy(media.jpg(), root_ / name);
  }
  Media::copy(media.mp4(), root_ / "v.mp4");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  const auto id = [&](const char* name) { return id_of("images", root_ / name); };
  const auto a = id("a.jpg"), b = id("b.jpg"), c = id("c.jpg"), linked = id("linked.jpg");
  const auto d = id("sub/d.jpg"), e = id("e.jpg"), v = id_of("videos", root_ / "v.mp4");
  for (const auto& file : {thumbnail("", a), thumbnail("", b), thumbnail("", c), thumbnail("", d),
                           thumbnail("", e), thumbnail("video_", v)}) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
  }
  // A user's file reached through a link at a thumbnail's name.
  const fs::path users = library_ / "users.jpg";
  Media::copy(media.jpg(), users);
  fs::remove(thumbnail("", linked));
  fs::create_symlink(users, thumbnail("", linked));

  fs::remove(root_ / "a.jpg");
  fs::remove(root_ / "v.mp4");
  fs::remove(root_ / "linked.jpg");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  EXPECT_FALSE(fs::exists(thumbnail("", a)));
  EXPECT_FALSE(fs::exists(thumbnail("video_", v)));
  EXPECT_TRUE(fs::is_symlink(thumbnail("", linked)));
  EXPECT_TRUE(fs::is_regular_file(users));

  fs::rename(root_ / "sub", library_ / "moved-away");
  ASSERT_TRUE(check_folder_interval(folder()).has_value());
  EXPECT_FALSE(fs::exists(thumbnail("", d)));

  ASSERT_TRUE(delete_image(b).has_value());
  EXPECT_FALSE(fs::exists(thumbnail("", b)));

  // A thumbnails folder that is a link: nothing is removed through it.
  const fs::path elsewhere = library_ / "thumbs-elsewhere";
  fs::rename(data_dir_ / "thumbnails", elsewhere);
  fs::create_directory_symlink(elsewhere, data_dir_ / "thumbnails");
  fs::remove(root_ / "e.jpg");
  ASSERT_TRUE(check_folder_initial(folder()).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE id = " + std::to_string(e)), 0);
  EXPECT_TRUE(fs::is_regular_file(elsewhere / (std::to_string(e) + ".jpg")));

  ASSERT_TRUE(delete_folder(folder()).has_value());
  EXPECT_TRUE(fs::is_regular_file(elsewhere / (std::to_string(c) + ".jpg")));
}

}  // namespace
}  // namespace quillory::testing_folders
