// Two library folders, one inside the other (P and P/Trips): a file of the
// inner folder has a row in each, and each folder's watcher, scan and check
// keep their own row through renames, moves, deletions and edits. Real files,
// the real watchers of both folders and the real image pipeline.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "folder_fixture.h"
#include "folders/detail/folder_checks.h"
#include "folders/post_process.h"
#include "images/detail/optimize.h"
#include "media/file_hash.h"
#include "media/file_stamp.h"
#include "media_fixture.h"

namespace quillory::testing_folders {
namespace {

using std::chrono::milliseconds;

// A row's path and what else it carries (see FolderTest::carried), by id.
using Rows = std::map<std::int64_t, std::pair<std::string, std::string>>;

class NestedFolders : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    FsWatcherOptions options;
    options.debounce = milliseconds(100);
    set_folder_watcher_options(options);
    set_folder_watch_ready_hook([ready = ready_](std::int64_t folder_id) {
      std::lock_guard lock(ready->mutex);
      ++ready->count[folder_id];
      ready->changed.notify_all();
    });
    fs::create_directories(inner_);
    outer_id_ = insert_folder(outer_.string());
    inner_id_ = insert_folder(inner_.string());
  }
  void TearDown() override {
    watchers_.clear();  // each stops and joins
    set_folder_watch_ready_hook({});
    set_folder_watcher_options({});
    set_post_process_steps({});
    FolderTest::TearDown();
  }

  // Trips/a.jpg and Trips/b.jpg catalogued by both folders, every row with a
  // vector, a favourite, a collection, a group and a person. The outer
  // folder made a.jpg's first row and the inner folder b.jpg's: a lookup by
  // path alone meets the row made first, whichever folder asks.
  void catalogue_both() {
    Media::copy(Media::get().jpg(), inner_ / "a.jpg");
    ASSERT_TRUE(check_folder_initial(outer_id_).has_value());
    ASSERT_TRUE(check_folder_initial(inner_id_).has_value());
    Media::copy(Media::get().other_jpg(0), inner_ / "b.jpg");
    ASSERT_TRUE(check_folder_initial(inner_id_).has_value());
    ASSERT_TRUE(check_folder_initial(outer_id_).has_value());
    std::size_t n = 0;
    for (const std::int64_t folder : {outer_id_, inner_id_}) {
      ASSERT_EQ(rows(folder).size(), 2u);
      for (const auto& [id, row] : rows(folder)) give_memberships(folder, true, id, n++);
    }
  }

  Rows rows(std::int64_t folder_id) {
    Rows found;
    for (auto& [id, row] : carried(folder_id, true)) found[id] = {row.path, row.rest};
    return found;
  }

  std::int64_t id_in(std::int64_t folder_id, const fs::path& path) {
    return scalar("SELECT coalesce((SELECT id FROM images WHERE folder_id = " +
                  std::to_string(folder_id) + " AND path = " + quote(path.string()) + "), -1)");
  }

  void watch(std::int64_t folder_id) {
    watchers_.emplace_back([folder_id](std::stop_token stop) {
      EXPECT_TRUE(start_watching_folder(folder_id, stop).has_value());
    });
    std::unique_lock lock(ready_->mutex);
    ASSERT_TRUE(ready_->changed.wait_for(lock, test::kPatience,
                                         [&] { return ready_->count[folder_id] >= 1; }));
  }

  // Batches are handled in order, and a batch's vanished rows are removed
  // after its new files are in: once a second new file has a row, the batch
  // of the first, and every change before it, has been handled. Each
  // watching folder is sent its own, in its own directory. Their content is
  // no other file's, so they never take a row over.
  bool wait_for_later_batch(const std::vector<std::int64_t>& watching) {
    for (int round = 0; round < 2; ++round) {
      std::vector<std::pair<std::int64_t, fs::path>> sentinels;
      for (const std::int64_t folder : watching) {
        const fs::path& directory = folder == outer_id_ ? outer_ : inner_;
        sentinels.emplace_back(folder,
                               directory / ("zz_sentinel" + std::to_string(++sentinels_) + ".jpg"));
        Media::copy(Media::get().other_jpg(3), sentinels.back().second);
      }
      for (const auto& [folder, sentinel] : sentinels) {
        if (!test::eventually([&] { return id_in(folder, sentinel) >= 0; })) return false;
      }
    }
    return true;
  }

  // The rows as they were, without the sentinels.
  Rows without_sentinels(Rows found) {
    std::erase_if(found, [](const auto& row) {
      return row.second.first.find("zz_sentinel") != std::string::npos;
    });
    return found;
  }

  // Like wait_for_later_batch, with clips: the folders that watch may
  // optimise photos, never clips. Each is sent into the inner folder, which
  // both watch.
  bool wait_for_later_clip(const std::vector<std::int64_t>& watching) {
    for (int round = 0; round < 2; ++round) {
      const fs::path clip = inner_ / ("zz_clip" + std::to_string(++sentinels_) + ".mp4");
      Media::copy(Media::get().mp4(), clip);
      for (const std::int64_t folder : watching) {
        if (!test::eventually([&] {
              return scalar("SELECT count(*) FROM videos WHERE folder_id = " +
                            std::to_string(folder) + " AND path = " + quote(clip.string())) == 1;
            })) {
          return false;
        }
      }
    }
    return true;
  }

  void optimise_outer() {
    exec("UPDATE folders SET to_optimize = 1, max_side_size = 1920 WHERE id = " +
         std::to_string(outer_id_));
  }

  // The rows as they were, each on its photo's WebP with that file's hash,
  // optimised and without its vector (the folder's post-processing asks for
  // the WebP's), keeping all else.
  Rows on_their_webps(const Rows& before) {
    Rows after;
    for (const auto& [id, row] : before) {
      const fs::path webp = fs::path(row.first).replace_extension(".webp");
      std::string rest = row.second.substr(row.second.find(" vector="));
      rest = rest.substr(rest.find(" favourites="));
      after[id] = {webp.string(),
                   calculate_file_hash(webp.string()).value() + " optimized=1 vector=-" + rest};
    }
    return after;
  }

  static Rows without_vectors(Rows found) {
    for (auto& [id, row] : found) {
      const auto from = row.second.find(" vector=");
      row.second.erase(from, row.second.find(" favourites=") - from);
    }
    return found;
  }

  struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, int> count;
  };
  std::shared_ptr<Ready> ready_ = std::make_shared<Ready>();
  const fs::path outer_ = library_ / "P";
  const fs::path inner_ = outer_ / "Trips";
  std::int64_t outer_id_ = 0;
  std::int64_t inner_id_ = 0;
  int sentinels_ = 0;
  std::vector<std::jthread> watchers_;
};

// A rename inside the inner folder, heard by both folders' watchers: each
// folder's row of each file takes the new name and keeps its id, its hash
// and everything the user made of it.
TEST_F(NestedFolders, RenameInsideTheInnerFolderKeepsEachFoldersRows) {
  catalogue_both();
  Rows outer = rows(outer_id_);
  Rows inner = rows(inner_id_);
  watch(outer_id_);
  watch(inner_id_);

  fs::rename(inner_ / "a.jpg", inner_ / "x.jpg");
  fs::rename(inner_ / "b.jpg", inner_ / "y.jpg");
  ASSERT_TRUE(wait_for_later_batch({outer_id_, inner_id_}));

  for (Rows* expected : {&outer, &inner}) {
    for (auto& [id, row] : *expected) {
      row.first = (inner_ / (row.first.ends_with("a.jpg") ? "x.jpg" : "y.jpg")).string();
    }
  }
  EXPECT_EQ(without_sentinels(rows(outer_id_)), outer);
  EXPECT_EQ(without_sentinels(rows(inner_id_)), inner);
}

// A file deleted inside the inner folder goes from each folder by that
// folder's own event or check, never by the other's; a file moved from the
// inner folder to the outer one stays the outer folder's row (it is still
// there) and leaves the inner one.
TEST_F(NestedFolders, DeleteAndMoveOutTakeOnlyTheRowsTheyShould) {
  catalogue_both();
  const Rows outer = rows(outer_id_);
  const auto outer_a = id_in(outer_id_, inner_ / "a.jpg");
  const auto outer_b = id_in(outer_id_, inner_ / "b.jpg");

  // Only the inner folder watches: its row goes, the outer folder's stays
  // until that folder learns of it.
  watch(inner_id_);
  fs::remove(inner_ / "a.jpg");
  ASSERT_TRUE(wait_for_later_batch({inner_id_}));
  EXPECT_EQ(id_in(inner_id_, inner_ / "a.jpg"), -1);
  EXPECT_EQ(without_sentinels(rows(outer_id_)), outer);
  ASSERT_TRUE(check_folder_interval(outer_id_).has_value());
  EXPECT_EQ(id_in(outer_id_, inner_ / "a.jpg"), -1);

  // Both watch: b.jpg leaves the inner folder for the outer one.
  watch(outer_id_);
  fs::rename(inner_ / "b.jpg", outer_ / "b.jpg");
  ASSERT_TRUE(wait_for_later_batch({outer_id_, inner_id_}));

  Rows outer_after = outer;
  outer_after.erase(outer_a);
  outer_after[outer_b].first = (outer_ / "b.jpg").string();
  EXPECT_EQ(without_sentinels(rows(outer_id_)), outer_after);
  EXPECT_EQ(without_sentinels(rows(inner_id_)), Rows{});
}

// An edit inside the inner folder is written to each folder's row, hash and
// file stamp, by the watchers and by the periodic check alike: the stamp then
// matches the file, so the next check does not read it again.
TEST_F(NestedFolders, EditInsideTheInnerFolderIsRecordedInEachFolder) {
  FakeChangedVectors vectors;
  catalogue_both();
  const Rows outer = rows(outer_id_);
  const Rows inner = rows(inner_id_);
  const auto expect_recorded = [&](const std::string& when) {
    for (const auto& [folder, before] :
         {std::pair{outer_id_, outer}, std::pair{inner_id_, inner}}) {
      for (const auto& [id, row] : before) {
        const std::string& path = row.first;
        const FileStamp now = read_file_stamp(path).value();
        const std::string where =
            when + ": folder " + std::to_string(folder) + " row " + std::to_string(id) + " " + path;
        EXPECT_EQ(id_in(folder, path), id) << where;
        EXPECT_EQ(text("SELECT hash FROM images WHERE id = " + std::to_string(id)),
                  calculate_file_hash(path).value())
            << where;
        EXPECT_EQ(scalar("SELECT file_size FROM images WHERE id = " + std::to_string(id)), now.size)
            << where;
        EXPECT_EQ(scalar("SELECT file_modified_ns FROM images WHERE id = " + std::to_string(id)),
                  now.modified_ns)
            << where;
      }
    }
  };

  watch(outer_id_);
  watch(inner_id_);
  Media::copy(Media::get().other_jpg(1), inner_ / "a.jpg");
  Media::copy(Media::get().other_jpg(2), inner_ / "b.jpg");
  ASSERT_TRUE(wait_for_later_batch({outer_id_, inner_id_}));
  expect_recorded("watched");

  watchers_.clear();
  write_colour(inner_ / "a.jpg", "red");
  write_colour(inner_ / "b.jpg", "blue");
  ASSERT_TRUE(check_folder_interval(outer_id_).has_value());
  ASSERT_TRUE(check_folder_interval(inner_id_).has_value());
  expect_recorded("checked");
}

// An outer library folder added with optimisation on, around an inner one
// that does not optimise (nor keeps its faces on new pictures alone): the
// outer folder's optimiser moves every row on each photo's path to the WebP
// in its own write, so the inner folder's rows keep their ids, favourites,
// collections, groups and people, and the inner folder's watcher finds
// nothing to do. Before, only the outer folder's row followed: each inner
// photo got a new row and lost all the user had made of it.
TEST_F(NestedFolders, AnOuterFolderThatOptimisesCarriesTheInnerFoldersRows) {
  Media::copy(Media::get().jpg(), inner_ / "a.jpg");
  Media::copy(Media::get().other_jpg(0), inner_ / "b.jpg");
  exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(inner_id_));
  ASSERT_TRUE(check_folder_initial(inner_id_).has_value());
  std::size_t n = 0;
  for (const auto& [id, row] : rows(inner_id_)) give_memberships(inner_id_, true, id, n++);
  const Rows inner = rows(inner_id_);
  ASSERT_EQ(inner.size(), 2u);
  watch(inner_id_);
  watch(outer_id_);

  optimise_outer();
  ASSERT_TRUE(check_folder_initial(outer_id_).has_value());
  ASSERT_TRUE(wait_for_later_clip({inner_id_, outer_id_}));

  EXPECT_EQ(rows(inner_id_), on_their_webps(inner));
  std::set<std::string> outer_paths;
  for (const auto& [id, row] : rows(outer_id_)) outer_paths.insert(row.first);
  EXPECT_EQ(outer_paths,
            (std::set<std::string>{(inner_ / "a.webp").string(), (inner_ / "b.webp").string()}));
  EXPECT_TRUE(fs::exists(inner_ / "_original" / "a.jpg"));
}

// The same when the outer folder, long catalogued, turns optimisation on and
// its periodic check optimises: both folders' rows follow each photo.
TEST_F(NestedFolders, OptimisationTurnedOnLaterCarriesEveryFoldersRows) {
  FakeChangedVectors vectors;
  catalogue_both();
  const Rows outer = rows(outer_id_);
  const Rows inner = rows(inner_id_);
  watch(inner_id_);
  watch(outer_id_);

  optimise_outer();
  ASSERT_TRUE(check_folder_interval(outer_id_).has_value());
  ASSERT_TRUE(wait_for_later_clip({inner_id_, outer_id_}));

  EXPECT_EQ(rows(inner_id_), on_their_webps(inner));
  // The optimising folder's own rows asked the service for their vectors.
  EXPECT_EQ(without_vectors(rows(outer_id_)), without_vectors(on_their_webps(outer)));
}

// A run killed between the optimiser's moves and its row write left each
// WebP without a row beside "_original", and each folder's row on the
// source, whose file is gone; such a row may already wait for its file, out
// of sight (b.jpg's here). The next scan of each folder gives each row the
// WebP, as the cut write would have, instead of a new row.
TEST_F(NestedFolders, AScanAfterAKilledOptimisationGivesTheRowsTheirWebp) {
  catalogue_both();
  const Rows outer = rows(outer_id_);
  const Rows inner = rows(inner_id_);
  optimise_outer();
  for (const char* name : {"a.jpg", "b.jpg"}) {
    ASSERT_TRUE(optimize_image((inner_ / name).string(), 1920).has_value());
  }
  exec("UPDATE images SET vanished_at = 1 WHERE path = " + quote((inner_ / "b.jpg").string()));

  ASSERT_TRUE(check_folder_initial(outer_id_).has_value());
  ASSERT_TRUE(check_folder_initial(inner_id_).has_value());

  EXPECT_EQ(rows(outer_id_), on_their_webps(outer));
  EXPECT_EQ(rows(inner_id_), on_their_webps(inner));
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE vanished_at IS NOT NULL"), 0);
}

}  // namespace
}  // namespace quillory::testing_folders
