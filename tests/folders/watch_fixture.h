// The watcher fixture of the folder tests: real directories, real inotify
// and the real image pipeline, the debounce interval shortened. A test waits
// for a watcher to report its watches set up, never a fixed time.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "folder_fixture.h"
#include "folders/detail/folder_checks.h"
#include "folders/folder_tasks.h"
#include "folders/post_process.h"
#include "images/new_image_decode.h"
#include "media_fixture.h"

namespace quillory::testing_folders {

using std::chrono::milliseconds;

class FolderWatch : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    FsWatcherOptions options;
    options.debounce = milliseconds(100);
    set_folder_watcher_options(options);
    root_ = library_ / "photos";
    fs::create_directories(root_);
    set_folder_watch_ready_hook([ready = ready_](std::int64_t folder_id) {
      std::lock_guard lock(ready->mutex);
      ++ready->count[folder_id];
      ready->changed.notify_all();
    });
  }
  void TearDown() override {
    if (watcher_.joinable()) {
      watcher_.request_stop();
      watcher_.join();
    }
    set_folder_watch_ready_hook({});
    set_new_image_decode_use({});
    set_folder_watcher_options({});
    set_watcher_restart_delays({});
    set_post_process_steps({});
    FolderTest::TearDown();
  }

  // Waits (generously) until `watchers` watchers of the folder have set up
  // their watches.
  bool wait_ready(std::int64_t folder_id, int watchers = 1) {
    std::unique_lock lock(ready_->mutex);
    return ready_->changed.wait_for(lock, test::kPatience,
                                    [&] { return ready_->count[folder_id] >= watchers; });
  }

  std::int64_t watch(const fs::path& root) { return watch_folder(insert_folder(root.string())); }

  std::int64_t watch_folder(std::int64_t id) {
    watcher_ = std::jthread(
        [id](std::stop_token stop) { EXPECT_TRUE(start_watching_folder(id, stop).has_value()); });
    EXPECT_TRUE(wait_ready(id));
    return id;
  }

  void stop_watching() {
    watcher_.request_stop();
    watcher_.join();
  }

  // The folder's image and video paths, sorted, and whether its two
  // counters agree with them.
  std::vector<std::string> catalogued(std::int64_t folder_id) {
    std::vector<std::string> paths;
    auto connection = initialize_database();
    auto statement = Statement::prepare(*connection,
                                        "SELECT path FROM images WHERE folder_id = ?1 UNION ALL "
                                        "SELECT path FROM videos WHERE folder_id = ?1 ORDER BY 1");
    EXPECT_TRUE(bind_values(*statement, {folder_id}).has_value());
    while (*statement->step()) paths.push_back(*statement->column_text(0));
    return paths;
  }
  void expect_counters_follow_rows(std::int64_t folder_id) {
    const std::string id = std::to_string(folder_id);
    EXPECT_EQ(
        scalar("SELECT images_count FROM folders WHERE id = " + id),
        scalar("SELECT count(*) FROM images WHERE vanished_at IS NULL AND folder_id = " + id));
    EXPECT_EQ(
        scalar("SELECT videos_count FROM folders WHERE id = " + id),
        scalar("SELECT count(*) FROM videos WHERE vanished_at IS NULL AND folder_id = " + id));
  }

  // Batches are handled in order and a batch in path order: once a file
  // named after every other path is in, what happened before it is handled.
  bool wait_for_later_batch(const fs::path& root) {
    Media::copy(Media::get().jpg(), root / "zz_sentinel.jpg");
    return wait_rows(root / "zz_sentinel.jpg", 1);
  }

  std::int64_t rows_with_path(const fs::path& path) {
    return scalar("SELECT count(*) FROM images WHERE path = " + quote(path.string()));
  }

  // Waits (with a bound) until the path has `rows` rows.
  bool wait_rows(const fs::path& path, std::int64_t rows) {
    return test::eventually([&] { return rows_with_path(path) == rows; });
  }

  // Shared with the hook, which a watcher may still hold after the test.
  struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, int> count;
  };
  std::shared_ptr<Ready> ready_ = std::make_shared<Ready>();
  fs::path root_;
  std::jthread watcher_;
};

}  // namespace quillory::testing_folders
