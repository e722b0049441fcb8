// A disk mounted inside a library and then unmounted: its files are away,
// not deleted, so the scan, the periodic check and the watcher keep their
// rows (and with them collections and favourites) until it is back. Real
// tmpfs mounts on real directories; a test that needs one skips where
// mounting is not permitted.
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "folder_fixture.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/mount_points.h"
#include "media_fixture.h"
#include "support/tmpfs_mount.h"

namespace quillory::testing_folders {
namespace {

using std::chrono::milliseconds;

TEST(MountTable, ReadsMountPointsAsFstabWritesThem) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> points;
  };
  const Case cases[] = {
      {"fields split by blanks and tabs",
       "UUID=1 / ext4 defaults 0 1\n/dev/sdb1\t/media/disk\text4\tnoauto 0 0\n",
       {"/", "/media/disk"}},
      {"octal escapes decoded",
       "/dev/sdc1 /home/me/My\\040Photos/Tab\\011Disk vfat defaults 0 0\n"
       "/dev/sdd1 /mnt/back\\134slash ext4 defaults 0 0\n",
       {"/home/me/My Photos/Tab\tDisk", "/mnt/back\\slash"}},
      {"not an escape: kept as written",
       "/dev/sde1 /mnt/a\\9b\\04 ext4 defaults\n",
       {"/mnt/a\\9b\\04"}},
      {"comments, blank lines and CRLF skipped",
       "# <file system> <mount point>\n\n   \n  # /dev/x /commented ext4\r\n/dev/y /mnt/y ext4 d 0 "
       "0\r\n",
       {"/mnt/y"}},
      {"trailing slashes dropped", "/dev/z /mnt/z/// ext4 defaults\n", {"/mnt/z"}},
      {"swap and pseudo mount points skipped, last line unterminated",
       "/dev/sda2 none swap sw 0 0\n/swapfile swap swap defaults 0 0\nproc /proc proc defaults",
       {"/proc"}},
      {"an entry without a mount point", "/dev/sda3\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_mount_table(c.text), c.points) << c.name;
  }
}

// A path as fstab writes it: a blank as \040.
std::string fstab_field(const fs::path& path) {
  std::string field;
  for (const char c : path.native()) field += c == ' ' ? std::string("\\040") : std::string(1, c);
  return field;
}

class UnmountedDisk : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    root_ = library_ / "photos";
    disk_path_ = root_ / "disk";
    Media::copy(Media::get().jpg(), root_ / "top.jpg");
    // The host's own table must not decide these tests.
    set_mount_table_path(data_dir_ / "fstab");
  }
  void TearDown() override {
    if (watcher_.joinable()) stop_watcher();
    set_folder_watcher_options({});
    set_mount_table_path("/etc/fstab");
    FolderTest::TearDown();
  }

  std::int64_t folder() { return folder_ ? folder_ : (folder_ = insert_folder(root_.string())); }

  // Mounts a fresh tmpfs on the disk's directory; the test skips where that
  // is not permitted (check IsSkipped() after the call).
  void mount_disk() {
    disk_.emplace(disk_path_);
    if (disk_->not_permitted()) GTEST_SKIP() << disk_->skip_reason();
    ASSERT_TRUE(disk_->mounted()) << disk_->failure();
  }

  // Puts the disk's files in place and scans the library; `before_` holds
  // the rows.
  void catalogue() {
    put_disk_files(disk_path_);
    run_check(check_folder_initial, 0);
    before_ = rows();
    ASSERT_EQ(before_.size(), 5u);
  }

  // Two photos at the disk's top, a photo and a clip in a subfolder.
  static void put_disk_files(const fs::path& disk) {
    const Media& media = Media::get();
    Media::copy(media.jpg(), disk / "a.jpg");
    Media::copy(media.png(), disk / "b.png");
    Media::copy(media.jpg(), disk / "trip" / "c.jpg");
    Media::copy(media.mp4(), disk / "trip" / "v.mp4");
  }

  // The folder's image and video rows: path to id.
  std::map<std::string, std::int64_t> rows() {
    std::map<std::string, std::int64_t> found;
    for (const char* table : {"images", "videos"}) {
      auto statement =
          Statement::prepare(db(), "SELECT path, id FROM " + std::string(table) +
                                       " WHERE folder_id = " + std::to_string(folder()));
      while (*statement->step()) found[*statement->column_text(0)] = statement->column_int64(1);
    }
    return found;
  }

  // Puts every row of the disk into one collection and its first photo
  // among the favourites.
  void collect_disk_rows() {
    const std::int64_t collection =
        insert_row("collections", {{"name", std::string("trip")}, {"folder_id", folder()}});
    for (const auto& [path, id] : rows()) {
      if (!path.starts_with(disk_path_.string() + "/")) continue;
      const bool clip = path.ends_with(".mp4");
      insert_row(clip ? "collection_videos" : "collection_images",
                 {{"collection_id", collection}, {clip ? "video_id" : "image_id", id}});
    }
    exec("INSERT INTO favorite_images (image_id) SELECT id FROM images WHERE path = " +
         quote((disk_path_ / "a.jpg").string()));
  }
  std::int64_t collected() {
    return scalar(
        "SELECT (SELECT count(*) FROM collection_images) + "
        "(SELECT count(*) FROM collection_videos)");
  }

  // Runs `check` and answers its log, which must hold the warning for the
  // disk's directory exactly `warnings` times.
  void run_check(Status (*check)(std::int64_t), int warnings) {
    ::testing::internal::CaptureStdout();
    const Status done = check(folder());
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done.has_value()) << done.error().display_message;
    const std::string warning = "Folder '" + disk_path_.string() + "' is an empty mount point";
    int seen = 0;
    for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) {
      ++seen;
    }
    EXPECT_EQ(seen, warnings) << log;
  }

  void start_watcher(FsWatcherOptions options) {
    options.debounce = milliseconds(100);
    set_folder_watcher_options(options);
    auto ready = std::make_shared<std::promise<void>>();
    auto watching = ready->get_future();
    watcher_ = std::jthread([id = folder(), ready](std::stop_token stop) {
      EXPECT_TRUE(start_watching_folder(id, stop, [&] { ready->set_value(); }).has_value());
    });
    ASSERT_EQ(watching.wait_for(test::kPatience), std::future_status::ready);
  }
  // Batches are handled in order: once a file added after the change is
  // catalogued and the watcher has stopped, the change has been handled.
  void let_watcher_catch_up() {
    const fs::path marker = root_ / "zz_marker.jpg";
    Media::copy(Media::get().jpg(), marker);
    ASSERT_TRUE(test::eventually([&] { return rows().contains(marker.string()); }));
    stop_watcher();
    fs::remove(marker);
    exec("DELETE FROM images WHERE path = " + quote(marker.string()));
  }
  void stop_watcher() {
    watcher_.request_stop();
    test::join_in_time(watcher_, "the folder watcher");
  }

  fs::path root_;
  fs::path disk_path_;
  std::optional<test::TmpfsMount> disk_;
  std::map<std::string, std::int64_t> before_;
  std::int64_t folder_ = 0;
  std::jthread watcher_;
};

// The scan saw another device at the disk's directory, so after the unmount
// neither a refresh (the periodic check) nor a later scan takes its rows;
// the disk plugged in again serves the same rows.
TEST_F(UnmountedDisk, RowsWaitForTheDiskAndServeAgainWhenItIsBack) {
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(catalogue());
  collect_disk_rows();
  ASSERT_EQ(collected(), 4);

  ASSERT_TRUE(disk_->unmount()) << disk_->failure();
  const std::pair<const char*, Status (*)(std::int64_t)> checks[] = {
      {"periodic check", check_folder_interval}, {"scan", check_folder_initial}};
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    run_check(check, 1);  // one line for the disk, not one per row or subfolder
    EXPECT_EQ(rows(), before_);
    EXPECT_EQ(collected(), 4);
    EXPECT_EQ(scalar("SELECT count(*) FROM favorite_images"), 1);
    EXPECT_EQ(scalar("SELECT images_count FROM folders"), 4);
    EXPECT_EQ(text("SELECT indexing_status FROM folders"), "ready");
  }

  ASSERT_TRUE(disk_->mount()) << disk_->failure();
  put_disk_files(disk_path_);
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    run_check(check, 0);
    EXPECT_EQ(rows(), before_);
    EXPECT_EQ(collected(), 4);
  }
}

// A disk still mounted whose files were deleted is not away: its rows go.
TEST_F(UnmountedDisk, FilesDeletedFromAMountedDiskLoseTheirRows) {
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(catalogue());

  for (const auto& entry : fs::directory_iterator(disk_path_)) fs::remove_all(entry.path());
  run_check(check_folder_interval, 0);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(rows().contains((root_ / "top.jpg").string()));
}

// In a new run nothing has seen the disk, and the system's mount table only
// says where one may be mounted: a listed directory the user emptied (a
// noauto disk, a retired entry) loses its rows like an ordinary folder,
// since its rows' files were on the directory's own device. Rows stored
// before devices were recorded keep the older rule: a listed directory keeps
// them. (No mount is needed to show it.)
TEST_F(UnmountedDisk, AnFstabLineAloneKeepsNoRowsOfAnEmptiedFolder) {
  struct Case {
    const char* name;
    Status (*check)(std::int64_t);
    bool rows_without_device;
  };
  const Case cases[] = {
      {"scan", check_folder_initial, false},
      {"periodic check", check_folder_interval, false},
      {"scan of old rows", check_folder_initial, true},
      {"periodic check of old rows", check_folder_interval, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = library_ / c.name;
    folder_ = 0;
    disk_path_ = root_ / "my disk";
    const fs::path plain = root_ / "plain folder";
    Media::copy(Media::get().jpg(), root_ / "top.jpg");
    put_disk_files(disk_path_);
    put_disk_files(plain);
    write_file(data_dir_ / "fstab",
               "# <file system> <mount point> <type> <options> <dump> <pass>\n"
               "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
               "UUID=2c3d " +
                   fstab_field(disk_path_) + " ext4 noauto,nofail 0 2\n");
    run_check(check_folder_initial, 0);
    const auto before = rows();
    ASSERT_EQ(before.size(), 9u);
    const std::string of_folder = " WHERE folder_id = " + std::to_string(folder());
    ASSERT_EQ(scalar("SELECT count(*) FROM images" + of_folder + " AND file_device IS NULL"), 0);
    if (c.rows_without_device) {
      exec("UPDATE images SET file_device = NULL, file_inode = NULL" + of_folder);
      exec("UPDATE videos SET file_device = NULL, file_inode = NULL" + of_folder);
    }

    for (const fs::path& dir : {disk_path_, plain}) {
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }
    run_check(c.check, c.rows_without_device ? 1 : 0);
    auto expected = before;
    std::erase_if(expected, [&](const auto& row) {
      return row.first.starts_with(plain.string() + "/") ||
             (!c.rows_without_device && row.first.starts_with(disk_path_.string() + "/"));
    });
    EXPECT_EQ(rows(), expected);
  }
}

// The watcher heard the disk being unmounted: a disk mounted after the last
// scan (which never saw it) keeps its rows through the next check.
TEST_F(UnmountedDisk, UnmountHeardByTheWatcherKeepsTheRows) {
  ASSERT_NO_FATAL_FAILURE(catalogue());
  // The same files move onto a disk mounted in their place.
  const fs::path aside = library_ / "aside";
  fs::rename(disk_path_, aside);
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  if (IsSkipped()) return;
  fs::copy(aside, disk_path_, fs::copy_options::recursive);

  start_watcher({});
  ASSERT_TRUE(disk_->unmount()) << disk_->failure();
  let_watcher_catch_up();
  run_check(check_folder_interval, 1);
  EXPECT_EQ(rows(), before_);
}

// Where the watcher polls, an unmounted disk's files are reported one by one
// as removed; the watcher keeps their rows as the checks do.
TEST_F(UnmountedDisk, PollingWatcherKeepsTheRowsOfAnUnmountedDisk) {
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(catalogue());

  FsWatcherOptions polling;
  polling.force_polling = true;
  polling.poll_interval = milliseconds(100);
  start_watcher(polling);
  ASSERT_TRUE(disk_->unmount()) << disk_->failure();
  let_watcher_catch_up();
  EXPECT_EQ(rows(), before_);
}

}  // namespace
}  // namespace quillory::testing_folders
