// The folder watcher on real directories with real inotify and the real
// image pipeline; the debounce interval is shortened for the tests. A test
// waits for a watcher to report its watches set up, never a fixed time.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "folders/commands.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/moved_files.h"
#include "folders/detail/rows_aside.h"
#include "folders/folder_tasks.h"
#include "folders/post_process.h"
#include "images/indexing.h"
#include "images/new_image_decode.h"
#include "media/file_hash.h"
#include "media_fixture.h"
#include "videos/video_test_support.h"
#include "watch_fixture.h"

namespace quillory::testing_folders {
namespace {

TEST_F(FolderWatch, IndexesCopiedFilesOnceAndRemovesDeletedOnes) {
  const auto id = watch(root_);
  const fs::path target = root_ / "trip" / "day1" / "a.jpg";
  fs::create_directories(target.parent_path());
  {
    // A copy written in many small pieces, as a slow copy would.
    std::ifstream in(Media::get().jpg(), std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    char chunk[512];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      out.write(chunk, in.gcount());
      out.flush();
    }
  }
  ASSERT_TRUE(wait_rows(target, 1));
  // Batches are handled in order: once a later file is in, every event of
  // the copy has been handled, and the copy was counted once.
  Media::copy(Media::get().jpg(), root_ / "sentinel.jpg");
  ASSERT_TRUE(wait_rows(root_ / "sentinel.jpg", 1));
  EXPECT_EQ(rows_with_path(target), 1);
  EXPECT_EQ(scalar("SELECT images_count FROM folders WHERE id = " + std::to_string(id)), 2);

  fs::remove(target);
  EXPECT_TRUE(wait_rows(target, 0));
}

TEST_F(FolderWatch, IgnoresSideFoldersTextAndOriginals) {
  watch(root_);
  for (const char* name :
       {"_collections/c/x.jpg", "_groups/g/y.jpg", "_reimagines/1/z.jpg", "_original/o.jpg"}) {
    Media::copy(Media::get().jpg(), root_ / name);
  }
  write_file(root_ / "notes.txt", "text");
  // Batches are handled in order: once a later file is in, the earlier
  // events have been handled.
  Media::copy(Media::get().jpg(), root_ / "sentinel.jpg");
  ASSERT_TRUE(wait_rows(root_ / "sentinel.jpg", 1));
  EXPECT_EQ(scalar("SELECT count(*) FROM images"), 1);
}

TEST_F(FolderWatch, FollowsAPathChangeAndStopsWithTheFolder) {
  auto added = add_folder({root_.string(), false, false, 1920});
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(test::eventually([&] { return folder_has_watcher(added->id); }));
  ASSERT_TRUE(wait_ready(added->id));
  // The watcher is up before the folder's first scan ends: let it end.
  ASSERT_EQ(wait_for_settled_status(added->id), kStatusReady);

  const fs::path moved = library_ / "moved";
  fs::create_directories(moved);
  ASSERT_TRUE(update_folder_settings({added->id, false, 1920, moved.string(), false, false}));
  ASSERT_TRUE(wait_ready(added->id, 2));  // the watcher restarted on the new path
  Media::copy(Media::get().jpg(), root_ / "old.jpg");
  Media::copy(Media::get().jpg(), moved / "new.jpg");
  ASSERT_TRUE(wait_rows(moved / "new.jpg", 1));
  EXPECT_EQ(rows_with_path(root_ / "old.jpg"), 0);

  ASSERT_TRUE(delete_folder(added->id).has_value());
  EXPECT_FALSE(folder_has_watcher(added->id));
  EXPECT_EQ(scalar("SELECT count(*) FROM images"), 0);
}

// The watcher cannot start while another writer holds the database past the
// busy timeout; it is started again, with a growing delay, until it runs and
// catches a new file.
TEST_F(FolderWatch, WatcherThatFailsToStartIsStartedAgain) {
  set_watcher_restart_delays({milliseconds(100), milliseconds(10000)});
  auto added = add_folder({root_.string(), false, false, 1920});
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(wait_ready(added->id));
  // The watcher is up before the folder's first scan ends: let it end.
  ASSERT_EQ(wait_for_settled_status(added->id), kStatusReady);
  test::LogCapture log;
  {
    auto writer = initialize_database();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->exec("BEGIN EXCLUSIVE").has_value());
    restart_folder_watcher(added->id);  // its first read waits for the writer, then fails
    ASSERT_TRUE(test::eventually([&] { return folder_watcher_stops(added->id) >= 2; }));
    // Arrives while nobody watches: the restarted watcher catches up on it.
    Media::copy(Media::get().jpg(), root_ / "missed.jpg");
    ASSERT_TRUE(writer->exec("ROLLBACK").has_value());
  }
  ASSERT_TRUE(wait_ready(added->id, 2));
  ASSERT_TRUE(wait_rows(root_ / "missed.jpg", 1));
  Media::copy(Media::get().jpg(), root_ / "new.jpg");
  ASSERT_TRUE(wait_rows(root_ / "new.jpg", 1));
  EXPECT_TRUE(folder_has_watcher(added->id));
  ASSERT_TRUE(delete_folder(added->id).has_value());

  const std::string text = log.text();
  const std::string name = "watcher of folder " + std::to_string(added->id);
  EXPECT_NE(text.find("The " + name + " is not running; starting it again in 0.1 s"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("The " + name + " is not running; starting it again in 0.2 s"),
            std::string::npos);
  EXPECT_NE(text.find("Starting the " + name + " again"), std::string::npos);
  EXPECT_NE(text.find("Failed to start watching folder " + std::to_string(added->id) + ": "),
            std::string::npos)
      << text;
}

// A folder's watcher sets its watches before the folder's first scan walks
// it, at start-up and when the folder is added: a photo that arrives while
// the scan runs, after the walk passed its directory, is reported by the
// watcher; a watcher started only after the scan would never hear of it,
// and the photo would stay out of the library until the next start. A
// folder whose scan fails is left without a watcher, as before.
TEST_F(FolderWatch, PhotoArrivingDuringTheFirstScanIsCatalogued) {
  struct Case {
    const char* name;
    std::function<std::int64_t(const fs::path& root)> scan;  // answers the folder's id
  };
  const Case cases[] = {
      {"at start-up",
       [this](const fs::path& root) {
         const auto id = insert_folder(root.string());
         check_folders();
         return id;
       }},
      {"when added",
       [](const fs::path& root) {
         auto added = add_folder({root.string(), false, false, 1920});
         EXPECT_TRUE(added.has_value());
         return added ? added->id : std::int64_t{-1};
       }},
  };
  fs::create_directories(data_dir_ / "thumbnails");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    const fs::path late = root / "late.jpg";
    Media::copy(Media::get().jpg(), root / "first.jpg");
    // Post-processing runs inside the scan, after its walk (the new
    // first.jpg changed the folder): the photo arrives there.
    auto watching_at_arrival = std::make_shared<std::optional<bool>>();
    PostProcessSteps steps;
    steps.fill_image_embeddings = [this, late, watching_at_arrival](std::int64_t folder_id) {
      if (!watching_at_arrival->has_value()) {
        std::lock_guard lock(ready_->mutex);
        *watching_at_arrival = ready_->count[folder_id] > 0;
        Media::copy(Media::get().jpg(), late);
      }
      return Status{};
    };
    set_post_process_steps(steps);
    const auto id = c.scan(root);
    ASSERT_TRUE(test::eventually([&] { return watching_at_arrival->has_value(); }));
    EXPECT_TRUE(**watching_at_arrival);
    EXPECT_TRUE(wait_rows(late, 1));
    EXPECT_TRUE(wait_rows(root / "first.jpg", 1));
    EXPECT_EQ(wait_for_settled_status(id), kStatusReady);
    expect_counters_follow_rows(id);
    ASSERT_TRUE(delete_folder(id).has_value());
  }

  // A folder that is not there: its scan fails and no watcher is left.
  test::LogCapture log;
  const auto missing = insert_folder((library_ / "not-there").string());
  check_folders();
  EXPECT_EQ(wait_for_settled_status(missing), kStatusFailed);
  EXPECT_FALSE(folder_has_watcher(missing));
  EXPECT_EQ(log.text().find("watcher of folder " + std::to_string(missing)), std::string::npos)
      << log.text();
  ASSERT_TRUE(delete_folder(missing).has_value());
}

// inotify reports a directory moved away, renamed or deleted by its own path
// only. The rows of the files that were inside follow it at once: nothing is
// left pointing at a file that is gone. A directory replaced by something
// that cannot be looked at (a link loop) is not gone, and keeps its rows.
TEST_F(FolderWatch, RowsOfAMovedOrDeletedDirectoryFollowIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& sub, const fs::path& elsewhere)> change;
    const char* renamed_to;  // the new name inside the folder, or null
    bool rows_kept;
  };
  const Case cases[] = {
      {"renamed inside the folder",
       [](const fs::path& sub, const fs::path&) { fs::rename(sub, sub.parent_path() / "sub2"); },
       "sub2", false},
      {"moved out of the folder",
       [](const fs::path& sub, const fs::path& elsewhere) { fs::rename(sub, elsewhere); }, nullptr,
       false},
      {"deleted", [](const fs::path& sub, const fs::path&) { fs::remove_all(sub); }, nullptr,
       false},
      {"replaced by a link loop",
       [](const fs::path& sub, const fs::path& elsewhere) {
         fs::rename(sub, elsewhere);
         fs::create_directory_symlink("sub", sub);
       },
       nullptr, true},
  };
  const Media& media = Media::get();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library_ / ("case" + std::to_string(++n)) / "photos";
    const fs::path sub = root / "sub";
    Media::copy(media.jpg(), root / "top.jpg");
    Media::copy(media.jpg(), sub / "a.jpg");
    Media::copy(media.png(), sub / "deeper" / "b.png");
    Media::copy(media.mp4(), sub / "v.mp4");
    const auto id = insert_folder(root.string());
    ASSERT_TRUE(check_folder_initial(id).has_value());
    const std::vector<std::string> before = catalogued(id);
    ASSERT_EQ(before.size(), 4u);
    watch_folder(id);

    c.change(sub, root.parent_path() / "elsewhere");
    if (c.renamed_to) {
      const fs::path moved = root / c.renamed_to;
      ASSERT_TRUE(wait_rows(moved / "a.jpg", 1));
      ASSERT_TRUE(wait_rows(moved / "deeper" / "b.png", 1));
      ASSERT_TRUE(test::eventually([&] {
        return scalar("SELECT count(*) FROM videos WHERE path = " +
                      quote((moved / "v.mp4").string())) == 1;
      }));
    }
    ASSERT_TRUE(wait_for_later_batch(root));
    stop_watching();

    std::vector<std::string> expected{(root / "top.jpg").string(),
                                      (root / "zz_sentinel.jpg").string()};
    if (c.rows_kept) expected.insert(expected.end(), before.begin(), before.end());
    if (c.renamed_to) {
      for (const char* name : {"a.jpg", "deeper/b.png", "v.mp4"}) {
        expected.push_back((root / c.renamed_to / name).string());
      }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(catalogued(id), expected);
    expect_counters_follow_rows(id);
  }
}

// A photo or clip renamed or moved inside its folder, alone or with its
// directory, is the same file: its row follows it in the batch that hears of
// the move, with its id, vector, favourites, collections, groups and people,
// and keeps its thumbnail. A file moved out of the folder and back before
// the watcher reports it (one batch) is matched the same way.
TEST_F(FolderWatch, MovedFilesKeepTheirRows) {
  struct Case {
    const char* name;
    bool polling;  // the watcher's own fallback: one poll sees both halves of a move
    std::function<void(const fs::path& root, const fs::path& outside)> move;
    std::map<std::string, std::string> moved;  // old path to new, below the root
  };
  const Case cases[] = {
      {"renamed, and the directory renamed",
       false,
       [](const fs::path& root, const fs::path&) {
         fs::rename(root / "a.jpg", root / "a2.jpg");
         fs::rename(root / "sub", root / "sub2");
       },
       {{"a.jpg", "a2.jpg"}, {"sub/b.jpg", "sub2/b.jpg"}, {"sub/v.mp4", "sub2/v.mp4"}}},
      {"moved out of the folder and back in",
       true,
       [](const fs::path& root, const fs::path& outside) {
         fs::rename(root / "a.jpg", outside / "a.jpg");
         fs::rename(root / "sub", outside / "sub");
         fs::rename(outside / "a.jpg", root / "c" / "a.jpg");
         fs::rename(outside / "sub", root / "c" / "sub");
       },
       {{"a.jpg", "c/a.jpg"}, {"sub/b.jpg", "c/sub/b.jpg"}, {"sub/v.mp4", "c/sub/v.mp4"}}},
  };
  const Media& media = Media::get();
  fs::create_directories(data_dir_ / "thumbnails");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FsWatcherOptions options;
    options.debounce = milliseconds(100);
    options.force_polling = c.polling;
    options.poll_interval = milliseconds(300);
    set_folder_watcher_options(options);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    const fs::path outside = library_ / ("outside" + std::to_string(n));
    fs::create_directories(root / "c");
    fs::create_directories(outside);
    Media::copy(media.jpg(), root / "a.jpg");
    Media::copy(media.other_jpg(0), root / "sub" / "b.jpg");
    Media::copy(media.mp4(), root / "sub" / "v.mp4");
    Media::copy(media.other_jpg(1), root / "stays.jpg");
    const auto id = insert_folder(root.string());
    ASSERT_TRUE(check_folder_initial(id).has_value());
    std::size_t k = 0;
    for (const bool image : {true, false}) {
      for (const auto& [row_id, row] : carried(id, image)) give_memberships(id, image, row_id, k++);
    }
    const auto images = carried(id, true);
    const auto videos = carried(id, false);
    const std::set<std::string> thumbnails_before = thumbnails();
    watch_folder(id);

    c.move(root, outside);
    ASSERT_TRUE(wait_for_later_batch(root));
    stop_watching();

    std::map<std::string, std::string> moved;
    for (const auto& [from, to] : c.moved) moved[(root / from).string()] = (root / to).string();
    for (const bool image : {true, false}) {
      const auto after = carried(id, image);
      for (const auto& [row_id, row] : image ? images : videos) {
        SCOPED_TRACE(row.path);
        const auto now = after.find(row_id);
        ASSERT_NE(now, after.end());
        const auto to = moved.find(row.path);
        EXPECT_EQ(now->second.path, to == moved.end() ? row.path : to->second);
        EXPECT_EQ(now->second.rest, row.rest);
      }
      // The sentinel is the one new row.
      EXPECT_EQ(after.size(), (image ? images : videos).size() + (image ? 1 : 0));
    }
    std::set<std::string> made;
    for (const std::string& name : thumbnails()) {
      if (!thumbnails_before.contains(name)) made.insert(name);
    }
    EXPECT_EQ(made, std::set<std::string>{std::to_string(id_at(true, root / "zz_sentinel.jpg")) +
                                          ".jpg"});
    expect_counters_follow_rows(id);
    ASSERT_TRUE(delete_folder(id).has_value());
  }
}

// A photo whose file vanished waits aside a while (shortened here): a later
// batch of the watcher, a refresh made before the watcher reports the new
// name, and the start-up scan all leave its row for the file to take over,
// with its id and everything the user made of it. A row that no file takes
// over goes when its time is up, thumbnail included; one whose file came
// back at its path stays.
TEST_F(FolderWatch, VanishedRowWaitsForItsFileAcrossBatchesChecksAndScans) {
  struct Case {
    const char* name;
    milliseconds debounce;
    // Moves root/a.jpg to root/c.jpg by way of `outside`, watching or not.
    std::function<void(std::int64_t id, const fs::path& root, const fs::path& outside)> move;
  };
  const Case cases[] = {
      {"cut, then pasted under another name in a later batch", milliseconds(100),
       [this](std::int64_t id, const fs::path& root, const fs::path& outside) {
         watch_folder(id);
         fs::rename(root / "a.jpg", outside / "a.jpg");
         ASSERT_TRUE(wait_for_later_batch(root));
         fs::rename(outside / "a.jpg", root / "c.jpg");
       }},
      {"renamed, then refreshed before the watcher reports it", milliseconds(3000),
       [this](std::int64_t id, const fs::path& root, const fs::path&) {
         watch_folder(id);
         fs::rename(root / "a.jpg", root / "c.jpg");
         ASSERT_TRUE(check_folder_interval(id).has_value());
       }},
      {"cut while closed, pasted after the start-up scan", milliseconds(100),
       [this](std::int64_t id, const fs::path& root, const fs::path& outside) {
         fs::rename(root / "a.jpg", outside / "a.jpg");
         ASSERT_TRUE(check_folder_initial(id).has_value());
         watch_folder(id);
         fs::rename(outside / "a.jpg", root / "c.jpg");
       }},
  };
  const Media& media = Media::get();
  fs::create_directories(data_dir_ / "thumbnails");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rows_aside::set_keeping_time(milliseconds(60000));
    FsWatcherOptions options;
    options.debounce = c.debounce;
    set_folder_watcher_options(options);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    const fs::path outside = library_ / ("outside" + std::to_string(n));
    fs::create_directories(outside);
    // Unlike the sentinel's, so only the photo itself can take its row.
    Media::copy(media.other_jpg(0), root / "a.jpg");
    Media::copy(media.other_jpg(1), root / "stays.jpg");
    const auto id = insert_folder(root.string());
    ASSERT_TRUE(check_folder_initial(id).has_value());
    const auto a = id_at(true, root / "a.jpg");
    give_memberships(id, true, a, 0);
    const auto before = carried(id, true);

    c.move(id, root, outside);
    ASSERT_TRUE(wait_rows(root / "c.jpg", 1));
    ASSERT_TRUE(wait_for_later_batch(root));
    stop_watching();

    const auto after = carried(id, true);
    EXPECT_EQ(id_at(true, root / "c.jpg"), a);
    if (after.contains(a)) EXPECT_EQ(after.at(a).rest, before.at(a).rest);
    EXPECT_EQ(after.size(), before.size() + 1);  // the sentinel
    expect_counters_follow_rows(id);
    ASSERT_TRUE(delete_folder(id).has_value());
  }

  SCOPED_TRACE("nothing takes it over");
  rows_aside::set_keeping_time(milliseconds(300));
  Media::copy(media.other_jpg(0), root_ / "gone.jpg");
  Media::copy(media.other_jpg(1), root_ / "back.jpg");
  Media::copy(media.other_jpg(2), root_ / "stays.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto gone = id_at(true, root_ / "gone.jpg");
  const auto back = id_at(true, root_ / "back.jpg");
  const fs::path thumbnail = data_dir_ / "thumbnails" / (std::to_string(gone) + ".jpg");
  ASSERT_TRUE(fs::exists(thumbnail));
  fs::remove(root_ / "gone.jpg");
  fs::rename(root_ / "back.jpg", library_ / "back.jpg");
  ASSERT_TRUE(check_folder_interval(id).has_value());
  fs::rename(library_ / "back.jpg", root_ / "back.jpg");
  EXPECT_TRUE(test::eventually([&] { return id_at(true, root_ / "gone.jpg") == -1; }));
  EXPECT_FALSE(fs::exists(thumbnail));
  ASSERT_TRUE(check_folder_interval(id).has_value());
  EXPECT_EQ(id_at(true, root_ / "back.jpg"), back);
  expect_counters_follow_rows(id);
}

// What the user made of a photo follows its content, heard by the watcher or
// found by the start-up scan after changes made while closed: a photo
// renamed over another takes that name with its row, and the row whose
// picture is gone is removed (thumbnail included); two names swapped through
// a third swap their rows; an edit in place keeps the row.
TEST_F(FolderWatch, RowsFollowTheirContentOverAnotherNameThroughSwapsAndEdits) {
  struct Case {
    const char* name;
    bool watching;  // else changed while closed, found by the next scan
    std::function<void(const fs::path& root)> change;
    std::map<std::string, std::string> rows;  // name to the row it has now ("new": a new row)
    std::set<std::string> removed;            // rows that are gone
  };
  FakeChangedVectors vectors;
  const auto rename = [](const fs::path& root, const char* from, const char* to) {
    fs::rename(root / from, root / to);
  };
  const auto swap = [rename](const fs::path& root) {
    rename(root, "a.jpg", "t.jpg");
    rename(root, "b.jpg", "a.jpg");
    rename(root, "t.jpg", "b.jpg");
  };
  const auto over = [rename](const fs::path& root) { rename(root, "b.jpg", "a.jpg"); };
  const auto edit = [](const fs::path& root) {
    Media::copy(Media::get().other_jpg(3), root / "edit.jpg");
    fs::rename(root / "edit.jpg", root / "a.jpg");
  };
  const Case cases[] = {
      {"renamed over another, watched", true, over, {{"a.jpg", "b"}}, {"a"}},
      {"renamed over another, closed", false, over, {{"a.jpg", "b"}}, {"a"}},
      {"names swapped, watched", true, swap, {{"a.jpg", "b"}, {"b.jpg", "a"}}, {}},
      {"names swapped, closed", false, swap, {{"a.jpg", "b"}, {"b.jpg", "a"}}, {}},
      {"edited in place, watched", true, edit, {{"a.jpg", "a"}, {"b.jpg", "b"}}, {}},
      {"edited in place, closed", false, edit, {{"a.jpg", "a"}, {"b.jpg", "b"}}, {}},
  };
  const Media& media = Media::get();
  fs::create_directories(data_dir_ / "thumbnails");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    Media::copy(media.other_jpg(0), root / "a.jpg");
    Media::copy(media.other_jpg(1), root / "b.jpg");
    Media::copy(media.other_jpg(2), root / "stays.jpg");
    const auto id = insert_folder(root.string());
    ASSERT_TRUE(check_folder_initial(id).has_value());
    const std::map<std::string, std::int64_t> ids{{"a", id_at(true, root / "a.jpg")},
                                                  {"b", id_at(true, root / "b.jpg")}};
    give_memberships(id, true, ids.at("a"), 0);
    give_memberships(id, true, ids.at("b"), 1);
    const auto before = carried(id, true);
    if (c.watching) watch_folder(id);

    c.change(root);
    if (c.watching) {
      ASSERT_TRUE(wait_for_later_batch(root));
      stop_watching();
    } else {
      ASSERT_TRUE(check_folder_initial(id).has_value());
    }

    const auto after = carried(id, true);
    for (const auto& [name, letter] : c.rows) {
      SCOPED_TRACE(name);
      const auto row = id_at(true, root / name);
      if (letter == "new") {
        EXPECT_FALSE(before.contains(row));
        continue;
      }
      EXPECT_EQ(row, ids.at(letter));
      if (!after.contains(row)) continue;
      const std::string hash = calculate_file_hash((root / name).string()).value();
      EXPECT_EQ(after.at(row).rest.substr(0, hash.size()), hash);
      // An edit brings a new hash and vector; the rest stays.
      const auto kept = [](const std::string& rest) { return rest.substr(rest.find(" fav")); };
      EXPECT_EQ(kept(after.at(row).rest), kept(before.at(row).rest));
    }
    for (const std::string& letter : c.removed) {
      EXPECT_FALSE(after.contains(ids.at(letter)));
      EXPECT_FALSE(
          fs::exists(data_dir_ / "thumbnails" / (std::to_string(ids.at(letter)) + ".jpg")));
    }
    EXPECT_EQ(
        scalar("SELECT count(*) FROM images WHERE folder_id = " + std::to_string(id)),
        scalar("SELECT count(DISTINCT path) FROM images WHERE folder_id = " + std::to_string(id)));
    expect_counters_follow_rows(id);
    ASSERT_TRUE(delete_folder(id).has_value());
  }
}

// A photo renamed while the program was closed and renamed again while the
// start-up scan still walks: the watcher may catalogue the final name as a
// new row before the scan, which met that file without a row, offers it the
// vanished one. The older row, with all the user made of it, takes the path
// and the second row of the one file goes.
TEST_F(FolderWatch, ScanAndWatcherMeetingOneRenamedFileLeaveItsOlderRow) {
  fs::create_directories(data_dir_ / "thumbnails");
  Media::copy(Media::get().other_jpg(0), root_ / "a.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "stays.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto a = id_at(true, root_ / "a.jpg");
  give_memberships(id, true, a, 0);
  const auto before = carried(id, true);
  const auto folder = get_folder(id).value();
  // The scan walked c.jpg without a row; then the watcher catalogued it.
  fs::rename(root_ / "a.jpg", root_ / "c.jpg");
  ASSERT_TRUE(process_new_image_file((root_ / "c.jpg").string(), id, "", false, 0).has_value());
  const auto twin = id_at(true, root_ / "c.jpg");
  ASSERT_NE(twin, a);

  MovedFiles moved(folder);
  moved.add(vanished_row(
      Image{.id = a, .path = (root_ / "a.jpg").string(), .hash = before.at(a).rest.substr(0, 64)}));
  (void)moved.catalogue({{(root_ / "c.jpg").string(), true, false}},
                        [](std::size_t count, const auto& work) {
                          for (std::size_t i = 0; i < count; ++i) work(i);
                        });

  EXPECT_EQ(id_at(true, root_ / "c.jpg"), a);
  const auto after = carried(id, true);
  EXPECT_FALSE(after.contains(twin));
  if (after.contains(a)) EXPECT_EQ(after.at(a).rest, before.at(a).rest);
  EXPECT_FALSE(fs::exists(data_dir_ / "thumbnails" / (std::to_string(twin) + ".jpg")));
  expect_counters_follow_rows(id);
}

// An optimised picture renamed, alone or with its directory, is the same
// picture: it is not taken for a new one, so it is not encoded again and
// nothing more goes into "_original".
TEST_F(FolderWatch, RenamedOptimisedPictureIsNotEncodedAgain) {
  const Media& media = Media::get();
  fs::create_directories(data_dir_ / "thumbnails");
  Media::copy(media.jpg(), root_ / "x.jpg");
  Media::copy(media.other_jpg(0), root_ / "sub" / "z.jpg");
  const auto id = insert_folder(root_.string());
  exec("UPDATE folders SET to_optimize = 1");
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto x = id_at(true, root_ / "x.webp");
  const auto z = id_at(true, root_ / "sub" / "z.webp");
  ASSERT_NE(x, -1);
  ASSERT_NE(z, -1);
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string x_bytes = read(root_ / "x.webp");
  const std::string z_bytes = read(root_ / "sub" / "z.webp");
  watch_folder(id);

  fs::rename(root_ / "x.webp", root_ / "y.webp");
  fs::rename(root_ / "sub", root_ / "sub2");
  // A later batch: the sentinel is optimised too, so its row is the WebP's.
  Media::copy(media.jpg(), root_ / "zz_sentinel.jpg");
  ASSERT_TRUE(wait_rows(root_ / "zz_sentinel.webp", 1));
  stop_watching();

  EXPECT_EQ(id_at(true, root_ / "y.webp"), x);
  EXPECT_EQ(id_at(true, root_ / "sub2" / "z.webp"), z);
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE is_optimized = 1"), 3);
  EXPECT_TRUE(read(root_ / "y.webp") == x_bytes) << "y.webp was encoded again";
  EXPECT_TRUE(read(root_ / "sub2" / "z.webp") == z_bytes) << "z.webp was encoded again";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root_).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"_original/x.jpg", "_original/zz_sentinel.jpg",
                                             "sub2/_original/z.jpg", "sub2/z.webp", "y.webp",
                                             "zz_sentinel.webp"}));
  expect_counters_follow_rows(id);
}

// A file renamed or deleted between its event and its read is what a watcher
// meets all the time: it is noted once, never logged as an error.
TEST_F(FolderWatch, FileThatVanishesBeforeItsReadIsNotAnError) {
  const fs::path file = root_ / "brief.jpg";
  fs::create_directories(data_dir_ / "thumbnails");  // the sentinel's goes there
  NewImageDecodeUse vanish;
  // Asked right after the row is stored, before the thumbnail's read.
  vanish.wants = [&](const Image& image) {
    if (image.path == file.string()) fs::remove(file);
    return false;
  };
  vanish.minimum_size = [](codec::Size stored) { return stored; };
  vanish.take = [](const Image&, const FileStamp&, const codec::RasterImage&) {};
  set_new_image_decode_use(vanish);
  std::string log;
  {
    test::LogCapture capture;
    watch(root_);
    Media::copy(Media::get().jpg(), file);
    EXPECT_TRUE(wait_for_later_batch(root_));
    EXPECT_TRUE(wait_rows(file, 0));  // its deletion is handled too
    stop_watching();
    log = capture.text();
  }
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  const std::string noted = "File vanished before it could be read: " + file.string();
  const auto at = log.find(noted);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(noted, at + 1), std::string::npos) << log;
}

// In a folder that optimises, the program's own WebP renamed by the user,
// and a lossy WebP that already fits copied in, are optimised as they
// stand: "_original" keeps only the one real original, and neither file is
// encoded again. Moving the original aside is not a warning either.
TEST_F(FolderWatch, AnOptimisedPictureRenamedIsNotEncodedAgain) {
  fs::create_directories(data_dir_ / "thumbnails");
  const auto id = seed_folder(root_.string(), {{"to_optimize", true}, {"max_side_size", 1920}});
  const auto read_text = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  test::LogCapture log;
  watch_folder(id);
  Media::copy(Media::get().jpg(), root_ / "x.jpg");
  ASSERT_TRUE(wait_rows(root_ / "x.webp", 1));
  const std::string own_output = read_text(root_ / "x.webp");

  fs::rename(root_ / "x.webp", root_ / "y.webp");
  const std::string lossy = [] {
    codec::RasterImage picture{.width = 64, .height = 48, .channels = 3};
    picture.samples.resize(64 * 48 * 3);
    for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = i * 7 % 251;
    const auto bytes = codec::encode_webp_lossy(picture, 80.0f).value();
    return std::string(bytes.begin(), bytes.end());
  }();
  write_file(root_ / "theirs.webp", lossy);
  ASSERT_TRUE(wait_rows(root_ / "y.webp", 1));
  ASSERT_TRUE(wait_rows(root_ / "theirs.webp", 1));
  // Batches are handled in order: once a later photo is in (optimised, so
  // under its WebP name), every earlier event has been handled.
  Media::copy(Media::get().jpg(), root_ / "zz_sentinel.jpg");
  ASSERT_TRUE(wait_rows(root_ / "zz_sentinel.webp", 1));
  stop_watching();

  std::set<std::string> originals;
  for (const auto& entry : fs::directory_iterator(root_ / "_original")) {
    originals.insert(entry.path().filename().string());
  }
  EXPECT_EQ(originals, (std::set<std::string>{"x.jpg", "zz_sentinel.jpg"}));
  EXPECT_EQ(read_text(root_ / "y.webp"), own_output);
  EXPECT_EQ(read_text(root_ / "theirs.webp"), lossy);
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE is_optimized = 1 AND path IN (" +
                   quote((root_ / "y.webp").string()) + ", " +
                   quote((root_ / "theirs.webp").string()) + ")"),
            2);
  EXPECT_EQ(log.text().find("File not found in database"), std::string::npos) << log.text();
}

// An edit the watcher hears gets the file a new hash and a new thumbnail
// (a thumbnail is named by the row's id, which stays); a removal or a rename
// leaves no thumbnail behind that no row names.
TEST_F(FolderWatch, EditsRemakeThumbnailsAndRemovalsTakeThem) {
  FakeChangedVectors vectors;
  fs::create_directories(data_dir_ / "thumbnails");
  const fs::path photo = root_ / "p.jpg", clip = root_ / "clip.mp4";
  write_colour(photo, "red");
  write_colour(clip, "red");
  for (const char* name : {"gone.jpg", "renamed.jpg"})
    Media::copy(Media::get().jpg(), root_ / name);
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto photo_id = scalar("SELECT id FROM images WHERE path = " + quote(photo.string()));
  const auto clip_id = scalar("SELECT id FROM videos WHERE path = " + quote(clip.string()));
  const fs::path thumbs = data_dir_ / "thumbnails";
  const fs::path photo_thumb = thumbs / (std::to_string(photo_id) + ".jpg");
  const fs::path clip_thumb = thumbs / ("video_" + std::to_string(clip_id) + ".jpg");
  ASSERT_EQ(colour_of(photo_thumb), "red");
  ASSERT_EQ(colour_of(clip_thumb), "red");
  watch_folder(id);

  write_colour(photo, "blue", "128x96");
  write_colour(clip, "blue", "128x96");
  fs::remove(root_ / "gone.jpg");
  fs::rename(root_ / "renamed.jpg", root_ / "new-name.jpg");
  const std::string blue_photo = calculate_file_hash(photo.string()).value();
  const std::string blue_clip = calculate_file_hash(clip.string()).value();
  ASSERT_TRUE(test::eventually([&] {
    return text("SELECT hash FROM images WHERE id = " + std::to_string(photo_id)) == blue_photo &&
           text("SELECT hash FROM videos WHERE id = " + std::to_string(clip_id)) == blue_clip;
  }));
  ASSERT_TRUE(wait_rows(root_ / "new-name.jpg", 1));
  ASSERT_TRUE(wait_for_later_batch(root_));
  stop_watching();
  EXPECT_EQ(colour_of(photo_thumb), "blue");
  EXPECT_EQ(colour_of(clip_thumb), "blue");

  // Every thumbnail left names a row, and every row has one.
  std::vector<std::string> named, present;
  for (const char* table : {"images", "videos"}) {
    auto connection = initialize_database();
    auto statement = Statement::prepare(*connection, std::string("SELECT id FROM ") + table);
    while (*statement->step()) {
      named.push_back((std::string(table) == "videos" ? "video_" : "") +
                      std::to_string(statement->column_int64(0)) + ".jpg");
    }
  }
  for (const auto& entry : fs::directory_iterator(thumbs)) {
    present.push_back(entry.path().filename().string());
  }
  std::sort(named.begin(), named.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, named);
}

// At start-up every folder's watches are set before the first scan begins:
// the scans run one after another, and the first may take long. A photo
// edited in folder B while folder A is scanned is heard by B's watcher; a
// watcher set only after A's scan would never hear of it.
TEST_F(FolderWatch, LaterFolderHearsAnEditMadeDuringAnEarlierFoldersScan) {
  FakeChangedVectors vectors;
  fs::create_directories(data_dir_ / "thumbnails");
  const fs::path a = library_ / "a", b = library_ / "b";
  Media::copy(Media::get().jpg(), a / "first.jpg");
  const fs::path edited = b / "p.jpg";
  write_colour(edited, "red");
  const auto first = insert_folder(a.string());  // listed, and scanned, first
  const auto b_id = insert_folder(b.string());
  ASSERT_TRUE(check_folder_initial(b_id).has_value());

  // A's new photo changed A, so its scan post-processes: the edit falls there.
  auto watching_at_edit = std::make_shared<std::optional<bool>>();
  PostProcessSteps steps;
  steps.fill_image_embeddings = [this, first, b_id, edited,
                                 watching_at_edit](std::int64_t folder_id) {
    if (folder_id == first && !watching_at_edit->has_value()) {
      {
        std::lock_guard lock(ready_->mutex);
        *watching_at_edit = ready_->count[b_id] > 0;
      }
      write_colour(edited, "blue", "128x96");
    }
    return Status{};
  };
  set_post_process_steps(steps);
  check_folders();
  ASSERT_TRUE(watching_at_edit->has_value());
  EXPECT_TRUE(**watching_at_edit) << "folder B was not watched while folder A was scanned";
  const std::string blue = calculate_file_hash(edited.string()).value();
  EXPECT_TRUE(test::eventually([&] {
    return text("SELECT hash FROM images WHERE path = " + quote(edited.string())) == blue;
  }));
  EXPECT_EQ(wait_for_settled_status(first), kStatusReady);
  EXPECT_EQ(wait_for_settled_status(b_id), kStatusReady);
  ASSERT_TRUE(delete_folder(first).has_value());
  ASSERT_TRUE(delete_folder(b_id).has_value());
}

}  // namespace
}  // namespace quillory::testing_folders
