// Rows whose files went wait out of sight for their content, wherever in the
// library it comes back: by hand, through a place outside the library, in
// another library folder, while the program starts. Real directories, the
// real watcher and the real image pipeline.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "folders/commands.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/moved_files.h"
#include "folders/detail/rows_aside.h"
#include "folders/folder_tasks.h"
#include "watch_fixture.h"

namespace quillory::testing_folders {
namespace {

class WaitingRows : public FolderWatch {
 protected:
  void SetUp() override {
    FolderWatch::SetUp();
    fs::create_directories(data_dir_ / "thumbnails");
    rows_aside::set_keeping_time(milliseconds(60000));
  }
  void TearDown() override {
    more_watchers_.clear();  // each stops and joins
    FolderWatch::TearDown();
  }

  // The visible row at `path` (-1: none).
  std::int64_t visible_at(const fs::path& path) {
    return scalar("SELECT coalesce((SELECT id FROM images WHERE vanished_at IS NULL AND path = " +
                  quote(path.string()) + "), -1)");
  }
  std::int64_t waiting(std::int64_t id) {
    return scalar("SELECT count(*) FROM images WHERE vanished_at IS NOT NULL AND id = " +
                  std::to_string(id));
  }
  std::int64_t count_of(std::int64_t folder_id) {
    return scalar("SELECT images_count FROM folders WHERE id = " + std::to_string(folder_id));
  }

  // A second watcher, for a second library folder.
  void watch_also(std::int64_t id) {
    more_watchers_.emplace_back(
        [id](std::stop_token stop) { EXPECT_TRUE(start_watching_folder(id, stop).has_value()); });
    ASSERT_TRUE(wait_ready(id));
  }

  // Every batch before a new sentinel in `root` has been handled once it has
  // a row (batches are handled in order). Sentinels never go, so none of
  // them ever takes a row over.
  void settle(const fs::path& root) {
    const fs::path sentinel = root / ("zz_sentinel" + std::to_string(++sentinels_) + ".jpg");
    Media::copy(Media::get().jpg(), sentinel);
    ASSERT_TRUE(test::eventually([&] { return visible_at(sentinel) >= 0; }));
  }

  std::vector<std::jthread> more_watchers_;
  int sentinels_ = 0;
};

// Two names swapped by hand through a place outside the library, each step
// seconds apart: what lands on the path of a row set aside in an earlier
// batch is matched by its content, so each row follows its own picture.
TEST_F(WaitingRows, NamesSwappedThroughAPlaceOutsideFollowTheirPictures) {
  const fs::path outside = library_ / "tmp";
  fs::create_directories(outside);
  Media::copy(Media::get().other_jpg(0), root_ / "a.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "c.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto a = visible_at(root_ / "a.jpg");
  const auto c = visible_at(root_ / "c.jpg");
  give_memberships(id, true, a, 0);
  const auto before = carried(id, true);
  watch_folder(id);

  fs::rename(root_ / "a.jpg", outside / "a.jpg");
  settle(root_);
  EXPECT_EQ(waiting(a), 1);
  fs::rename(root_ / "c.jpg", root_ / "a.jpg");
  settle(root_);
  fs::rename(outside / "a.jpg", root_ / "c.jpg");
  settle(root_);

  EXPECT_EQ(visible_at(root_ / "c.jpg"), a);
  EXPECT_EQ(visible_at(root_ / "a.jpg"), c);
  const auto after = carried(id, true);
  ASSERT_TRUE(after.contains(a) && after.contains(c));
  EXPECT_EQ(after.at(a).rest, before.at(a).rest);  // its picture, favourite, collection...
  EXPECT_EQ(after.at(c).rest, before.at(c).rest);
  EXPECT_EQ(waiting(a) + waiting(c), 0);
  expect_counters_follow_rows(id);
}

// Another picture put where a deleted one was is a photo of its own, in
// sight at once, while the deleted one's row waits for its file.
TEST_F(WaitingRows, AnotherPictureOnAWaitingRowsPathGetsARowOfItsOwn) {
  Media::copy(Media::get().other_jpg(0), root_ / "a.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "stays.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto a = visible_at(root_ / "a.jpg");
  watch_folder(id);

  fs::remove(root_ / "a.jpg");
  settle(root_);
  Media::copy(Media::get().other_jpg(2), root_ / "a.jpg");
  settle(root_);

  const auto other = visible_at(root_ / "a.jpg");
  EXPECT_NE(other, -1);
  EXPECT_NE(other, a);
  EXPECT_EQ(waiting(a), 1);
  expect_counters_follow_rows(id);
}

// Identical copies x/p.jpg and y/p.jpg: x's is deleted, y's renamed seconds
// later. The rename keeps y's file (device and inode), so y's row takes the
// new name with its favourite, and x's row waits for its own file.
TEST_F(WaitingRows, ARenamedCopyKeepsItsOwnRowWhileAnIdenticalOneWaits) {
  Media::copy(Media::get().other_jpg(0), root_ / "x" / "p.jpg");
  Media::copy(Media::get().other_jpg(0), root_ / "y" / "p.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto x = visible_at(root_ / "x" / "p.jpg");
  const auto y = visible_at(root_ / "y" / "p.jpg");
  give_memberships(id, true, y, 0);
  const auto before = carried(id, true);
  watch_folder(id);

  fs::remove(root_ / "x" / "p.jpg");
  settle(root_);
  fs::rename(root_ / "y" / "p.jpg", root_ / "y" / "q.jpg");
  settle(root_);

  EXPECT_EQ(visible_at(root_ / "y" / "q.jpg"), y);
  EXPECT_EQ(carried(id, true).at(y).rest, before.at(y).rest);
  EXPECT_EQ(waiting(x), 1);
  expect_counters_follow_rows(id);
}

// A photo or a clip moved from one library folder to another keeps its
// row, its favourite and its collection; the counts of both folders follow.
TEST_F(WaitingRows, APhotoOrClipMovedToAnotherLibraryFolderKeepsItsRow) {
  struct Case {
    bool image;
    const char* name;  // the moved file's
  };
  for (const Case& c : {Case{true, "m.jpg"}, Case{false, "m.mp4"}}) {
    SCOPED_TRACE(c.name);
    const std::string kind = c.image ? "images" : "videos";
    const fs::path one = library_ / (kind + "_one"), two = library_ / (kind + "_two");
    Media::copy(c.image ? Media::get().other_jpg(0) : Media::get().mp4(), one / c.name);
    Media::copy(Media::get().other_jpg(1), two / "n.jpg");
    const auto one_id = insert_folder(one.string());
    const auto two_id = insert_folder(two.string());
    ASSERT_TRUE(check_folder_initial(one_id).has_value());
    ASSERT_TRUE(check_folder_initial(two_id).has_value());
    const auto m = id_at(c.image, one / c.name);
    give_memberships(one_id, c.image, m, 0);
    const auto before = carried(one_id, c.image).at(m).rest;
    const auto counted = [&](std::int64_t folder) {
      return scalar("SELECT " + kind + "_count FROM folders WHERE id = " + std::to_string(folder));
    };
    const auto one_count = counted(one_id), two_count = counted(two_id);
    watch_folder(one_id);
    watch_also(two_id);

    fs::rename(one / c.name, two / c.name);
    settle(two);
    settle(one);

    EXPECT_EQ(id_at(c.image, two / c.name), m);
    const auto moved = carried(two_id, c.image);
    ASSERT_TRUE(moved.contains(m));
    EXPECT_EQ(moved.at(m).rest, before);
    EXPECT_EQ(counted(one_id), one_count - 1 + (c.image ? 1 : 0));  // + its sentinel
    EXPECT_EQ(counted(two_id), two_count + 1 + (c.image ? 1 : 0));
    expect_counters_follow_rows(one_id);
    expect_counters_follow_rows(two_id);
    stop_watching();
    more_watchers_.clear();
  }
}

// A photo renamed over another in a batch whose moves cannot be written (the
// file's date is before 1970, which no row may hold): the row whose path the
// move would have taken is not removed on its own first, so the path keeps a
// row.
TEST_F(WaitingRows, AReplacedRowStaysWhenTheMoveOntoItsPathFails) {
  Media::copy(Media::get().other_jpg(0), root_ / "a.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "c.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto a = visible_at(root_ / "a.jpg");
  give_memberships(id, true, a, 0);

  fs::rename(root_ / "c.jpg", root_ / "a.jpg");
  const struct timespec before_1970[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "a.jpg").c_str(), before_1970, 0), 0);
  ASSERT_TRUE(check_folder_initial(id).has_value());

  EXPECT_NE(visible_at(root_ / "a.jpg"), -1);
  EXPECT_EQ(scalar("SELECT count(*) FROM favorite_images"), 1);
}

// A scan read its rows before the watcher moved one: its late word that the
// old path is gone leaves the moved row alone, so the file's next rename
// still takes the row along instead of making a second.
TEST_F(WaitingRows, AnOlderLookAtAMovedRowLeavesItWhereItIs) {
  Media::copy(Media::get().other_jpg(0), root_ / "a.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto a = visible_at(root_ / "a.jpg");
  const auto folder = get_folder(id).value();
  const auto row_at = [&](const fs::path& path) {
    VanishedRow row{true, a, path.string(), carried(id, true).at(a).rest.substr(0, 64)};
    return row;
  };
  const auto each = [](std::size_t count, const auto& work) {
    for (std::size_t i = 0; i < count; ++i) work(i);
  };
  fs::rename(root_ / "a.jpg", root_ / "b.jpg");
  {
    MovedFiles watcher(folder);
    watcher.add(row_at(root_ / "a.jpg"));
    (void)watcher.catalogue({{(root_ / "b.jpg").string(), true, false}}, each);
  }
  ASSERT_EQ(visible_at(root_ / "b.jpg"), a);
  {
    MovedFiles late_scan(folder);  // saw a.jpg's row before the move
    late_scan.add(row_at(root_ / "a.jpg"));
    (void)late_scan.catalogue({}, each);
  }
  EXPECT_EQ(visible_at(root_ / "b.jpg"), a);
  fs::rename(root_ / "b.jpg", root_ / "c.jpg");
  {
    MovedFiles watcher(folder);
    watcher.add(row_at(root_ / "b.jpg"));
    (void)watcher.catalogue({{(root_ / "c.jpg").string(), true, false}}, each);
  }
  EXPECT_EQ(visible_at(root_ / "c.jpg"), a);
  EXPECT_EQ(scalar("SELECT count(*) FROM images"), 1);
}

// At start-up every folder's rows whose files went while the program was
// closed are set aside before any watcher runs: a photo renamed while closed
// and renamed again while an earlier folder is still being scanned is heard
// by its folder's watcher first, and finds its row waiting.
TEST_F(WaitingRows, AtStartUpAFileHeardBeforeItsFoldersScanFindsItsRow) {
  const fs::path first = library_ / "first", second = library_ / "second";
  Media::copy(Media::get().other_jpg(1), first / "big.jpg");
  Media::copy(Media::get().other_jpg(0), second / "p.jpg");
  const auto first_id = insert_folder(first.string());
  const auto second_id = insert_folder(second.string());
  ASSERT_TRUE(check_folder_initial(second_id).has_value());
  const auto p = visible_at(second / "p.jpg");
  give_memberships(second_id, true, p, 0);
  fs::rename(second / "p.jpg", second / "q.jpg");  // while closed

  // The first folder has a new photo, so its scan post-processes: the second
  // rename falls there, while the second folder is watched but not scanned.
  bool renamed = false;
  PostProcessSteps steps;
  steps.fill_image_embeddings = [&, first_id](std::int64_t folder_id) {
    if (folder_id == first_id && !renamed) {
      renamed = true;
      fs::rename(second / "q.jpg", second / "r.jpg");
      settle(second);
    }
    return Status{};
  };
  set_post_process_steps(steps);
  check_folders();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(wait_for_settled_status(second_id), kStatusReady);
  EXPECT_EQ(visible_at(second / "r.jpg"), p);
  EXPECT_EQ(scalar("SELECT count(*) FROM favorite_images WHERE image_id = " + std::to_string(p)),
            1);
  ASSERT_TRUE(delete_folder(first_id).has_value());
  ASSERT_TRUE(delete_folder(second_id).has_value());
}

// A row that waited when the program stopped is not removed by the start-up
// however long ago its file went: every folder's scan first offers its
// files, then the row gets its full time again, so a file put back just
// after the start takes it.
TEST_F(WaitingRows, ARowWaitingAtARestartGetsItsTimeAgain) {
  const fs::path outside = library_ / "tmp";
  Media::copy(Media::get().other_jpg(0), root_ / "p.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "stays.jpg");  // not an emptied disk
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto p = visible_at(root_ / "p.jpg");
  give_memberships(id, true, p, 0);
  fs::create_directories(outside);
  fs::rename(root_ / "p.jpg", outside / "p.jpg");
  ASSERT_TRUE(check_folder_interval(id).has_value());  // sets it aside
  ASSERT_EQ(waiting(p), 1);
  // As if the program had been closed for an hour since.
  ASSERT_TRUE(initialize_database()->exec(
      "UPDATE images SET vanished_at = vanished_at - 3600000 WHERE id = " + std::to_string(p)));

  check_folders();
  EXPECT_EQ(wait_for_settled_status(id), kStatusReady);
  EXPECT_EQ(waiting(p), 1);
  fs::rename(outside / "p.jpg", root_ / "q.jpg");
  EXPECT_TRUE(test::eventually([&] { return visible_at(root_ / "q.jpg") == p; }));
  ASSERT_TRUE(delete_folder(id).has_value());
}

}  // namespace
}  // namespace quillory::testing_folders
