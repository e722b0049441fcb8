// The watcher against real inotify (and its polling fallback) on temporary
// directories. The debounce interval is shortened; waits use generous
// deadlines so that a slow machine only makes the tests slower.
#include "platform/fs_watcher/fs_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "support/waits.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kDebounce{100};
constexpr milliseconds kGenerous{10000};

using test::TempDir;

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::unique_ptr<FsWatcher> make_watcher(const fs::path& root, FsWatcherOptions options = {}) {
  options.debounce = kDebounce;
  auto watcher = FsWatcher::create(options);
  EXPECT_TRUE(watcher.has_value());
  EXPECT_TRUE((*watcher)->watch(root).has_value());
  return std::move(*watcher);
}

// Collects every reported path until `wanted` has been seen, then keeps
// collecting for a few quiet intervals so that repeats would show up.
std::vector<fs::path> collect_until(FsWatcher& watcher, const fs::path& wanted) {
  std::vector<fs::path> seen;
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (std::chrono::steady_clock::now() < deadline &&
         std::find(seen.begin(), seen.end(), wanted) == seen.end()) {
    if (auto batch = watcher.try_next(milliseconds(200))) {
      EXPECT_EQ(batch->error, "");
      seen.insert(seen.end(), batch->paths.begin(), batch->paths.end());
    }
  }
  while (auto batch = watcher.try_next(kDebounce * 5)) {
    seen.insert(seen.end(), batch->paths.begin(), batch->paths.end());
  }
  return seen;
}

long count_of(const std::vector<fs::path>& seen, const fs::path& path) {
  return std::count(seen.begin(), seen.end(), path);
}

TEST(FsWatcher, BurstOfWritesIsReportedOnce) {
  TempDir dir;
  auto watcher = make_watcher(dir.path());
  const fs::path file = dir.path() / "a.jpg";
  for (int i = 0; i < 20; ++i) {
    std::ofstream(file, std::ios::binary | std::ios::app) << "chunk" << i;
  }
  const auto seen = collect_until(*watcher, file);
  EXPECT_EQ(count_of(seen, file), 1);
}

TEST(FsWatcher, NewDirectoriesAreWatchedAndTheirContentReported) {
  TempDir dir;
  TempDir outside;
  auto watcher = make_watcher(dir.path());

  // Files written right after mkdir may land before the new watch exists.
  const fs::path created = dir.path() / "x" / "y";
  fs::create_directories(created);
  write_file(created / "early.jpg", "early");
  EXPECT_EQ(count_of(collect_until(*watcher, created / "early.jpg"), created / "early.jpg"), 1);

  // A later file in the new directory comes from its own watch.
  write_file(created / "late.jpg", "late");
  EXPECT_EQ(count_of(collect_until(*watcher, created / "late.jpg"), created / "late.jpg"), 1);

  // A tree moved in from outside is reported with what it holds.
  fs::create_directories(outside.path() / "trip");
  write_file(outside.path() / "trip" / "b.png", "b");
  fs::rename(outside.path() / "trip", dir.path() / "trip");
  const fs::path moved_in = dir.path() / "trip" / "b.png";
  EXPECT_EQ(count_of(collect_until(*watcher, moved_in), moved_in), 1);
}

TEST(FsWatcher, RenamedDirectoryReportsItsNewPaths) {
  TempDir dir;
  fs::create_directories(dir.path() / "old");
  auto watcher = make_watcher(dir.path());
  fs::rename(dir.path() / "old", dir.path() / "new");
  (void)collect_until(*watcher, dir.path() / "new");

  write_file(dir.path() / "new" / "c.jpg", "c");
  const auto seen = collect_until(*watcher, dir.path() / "new" / "c.jpg");
  EXPECT_EQ(count_of(seen, dir.path() / "new" / "c.jpg"), 1);
  EXPECT_EQ(count_of(seen, dir.path() / "old" / "c.jpg"), 0);
}

TEST(FsWatcher, DeletionIsReported) {
  TempDir dir;
  write_file(dir.path() / "gone.jpg", "x");
  auto watcher = make_watcher(dir.path());
  fs::remove(dir.path() / "gone.jpg");
  EXPECT_EQ(count_of(collect_until(*watcher, dir.path() / "gone.jpg"), dir.path() / "gone.jpg"), 1);
}

TEST(FsWatcher, FileStillBeingWrittenWaitsForItsWriterToClose) {
  TempDir dir;
  auto watcher = make_watcher(dir.path());
  const fs::path file = dir.path() / "copy.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 3; ++i) {
      out << "part" << i << std::flush;
      // Quiet for several debounce intervals while the writer keeps it open.
      auto batch = watcher->try_next(kDebounce * 4);
      EXPECT_FALSE(batch.has_value()) << "reported while still open";
    }
  }
  EXPECT_EQ(count_of(collect_until(*watcher, file), file), 1);
}

TEST(FsWatcher, PollingFallbackFindsNewAndDeletedFiles) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  FsWatcherOptions options;
  options.force_polling = true;
  options.poll_interval = milliseconds(100);
  auto watcher = make_watcher(dir.path(), options);
  EXPECT_TRUE(watcher->polling());

  const fs::path file = dir.path() / "sub" / "p.webp";
  write_file(file, "p");
  EXPECT_EQ(count_of(collect_until(*watcher, file), file), 1);
  fs::remove(file);
  EXPECT_EQ(count_of(collect_until(*watcher, file), file), 1);
}

// A disk unmounted from inside the tree is reported at once and only as the
// directory it was mounted on, although each watched directory of the disk
// hears the unmount; its files are not reported as deleted.
TEST(FsWatcher, UnmountIsReportedAsTheMountPointAlone) {
  TempDir dir;
  test::TmpfsMount disk(dir / "disk");
  if (disk.not_permitted()) GTEST_SKIP() << disk.skip_reason();
  ASSERT_TRUE(disk.mounted()) << disk.failure();
  fs::create_directories(dir / "disk" / "trip" / "day");
  write_file(dir / "disk" / "trip" / "a.jpg", "a");
  auto watcher = make_watcher(dir.path());

  ASSERT_TRUE(disk.unmount()) << disk.failure();
  std::vector<fs::path> unmounted;
  std::vector<fs::path> paths;
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (unmounted.empty() && std::chrono::steady_clock::now() < deadline) {
    if (auto batch = watcher->try_next(milliseconds(200))) {
      unmounted.insert(unmounted.end(), batch->unmounted.begin(), batch->unmounted.end());
      paths.insert(paths.end(), batch->paths.begin(), batch->paths.end());
    }
  }
  while (auto batch = watcher->try_next(kDebounce * 5)) {
    unmounted.insert(unmounted.end(), batch->unmounted.begin(), batch->unmounted.end());
    paths.insert(paths.end(), batch->paths.begin(), batch->paths.end());
  }
  EXPECT_EQ(unmounted, std::vector<fs::path>{dir / "disk"});
  EXPECT_EQ(count_of(paths, dir / "disk" / "trip" / "a.jpg"), 0);
}

TEST(FsWatcher, StopUnblocksTheConsumer) {
  TempDir dir;
  auto watcher = make_watcher(dir.path());
  std::optional<FsWatchBatch> got = FsWatchBatch{};
  std::thread consumer([&] { got = watcher->next(); });
  watcher->stop();
  test::join_in_time(consumer, "the consumer after stop");
  EXPECT_FALSE(got.has_value());
}

TEST(FsWatcher, MissingRootCannotBeWatched) {
  TempDir dir;
  auto watcher = FsWatcher::create();
  ASSERT_TRUE(watcher.has_value());
  EXPECT_FALSE((*watcher)->watch(dir.path() / "absent").has_value());
}

}  // namespace
}  // namespace quillory
