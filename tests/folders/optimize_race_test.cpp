// Optimisation racing other work on the same files, made to happen on every
// run: this executable stands in for libwebp's WebPEncode and for
// renameat2, so a case can act at the moment a decoded picture is encoded
// or its source is about to move into "_original" (a folder renamed, a photo
// moved), or hold the encoder until a second optimisation of the same file
// reaches it too.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "folder_fixture.h"
#include "folders/detail/folder_checks.h"
#include "folders/folder_tasks.h"
#include "images/indexing.h"
#include "media_fixture.h"
#include "platform/image_codec/fixtures.h"
#include "videos/video_test_support.h"

namespace {

std::mutex hook_mutex;
std::condition_variable encoders_changed;
std::function<void()> at_encode;  // run once, by the next encoder
std::string moving_name;          // the source whose move triggers at_move
std::function<void()> at_move;    // run once, before that move
// Run at the next swaps of two names, in order; one that answers true makes
// its swap fail.
std::deque<std::function<bool()>> at_exchanges;
bool hold_encoders = false;  // until a second encoder arrives
int encoders_inside = 0;

std::function<void()> take(std::function<void()>& action) {
  std::lock_guard lock(hook_mutex);
  return std::exchange(action, {});
}

// Holds the first encoder until a second comes or a while has passed
// (nobody else was coming); the second then waits a little more, so the
// first has finished with its files before the second goes on with its own.
void meet_second_encoder() {
  std::unique_lock lock(hook_mutex);
  if (!hold_encoders) return;
  if (++encoders_inside >= 2) {
    hold_encoders = false;
    encoders_changed.notify_all();
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return;
  }
  encoders_changed.wait_for(lock, std::chrono::seconds(2), [] { return encoders_inside >= 2; });
  hold_encoders = false;
}

}  // namespace

extern "C" int WebPEncode(const WebPConfig* config, WebPPicture* picture) {
  using Encode = int (*)(const WebPConfig*, WebPPicture*);
  static const auto real = reinterpret_cast<Encode>(::dlsym(RTLD_NEXT, "WebPEncode"));
  if (auto action = take(at_encode)) action();
  meet_second_encoder();
  return real(config, picture);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  std::function<void()> action;
  std::function<bool()> at_exchange;
  {
    std::lock_guard lock(hook_mutex);
    if (!moving_name.empty() && moving_name == from) action = std::exchange(at_move, {});
    if ((flags & RENAME_EXCHANGE) != 0 && !at_exchanges.empty()) {
      at_exchange = std::move(at_exchanges.front());
      at_exchanges.pop_front();
    }
  }
  if (action) action();
  if (at_exchange && at_exchange()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace quillory::testing_folders {
namespace {

using std::chrono::milliseconds;

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), root).string());
  }
  return found;
}

class OptimizeRace : public FolderTest {
 protected:
  void TearDown() override {
    {
      std::lock_guard lock(hook_mutex);
      at_encode = {};
      at_move = {};
      moving_name.clear();
      at_exchanges.clear();
      hold_encoders = false;
      encoders_inside = 0;
    }
    if (watcher_.joinable()) {
      watcher_.request_stop();
      watcher_.join();
    }
    set_folder_watch_ready_hook({});
    set_folder_watcher_options({});
    FolderTest::TearDown();
  }
  std::jthread watcher_;
};

// A photo whose folder is renamed, or which is moved, while it is optimised
// is where the watcher will find it next: one info line says so, never an
// error, and nothing is lost or left half done.
TEST_F(OptimizeRace, APhotoThatVanishesUnderTheOptimiserIsOneInfoLine) {
  struct Case {
    const char* name;
    bool at_encoding;            // else right before the photo moves into "_original"
    bool folder;                 // the folder is renamed, else the photo
    std::set<std::string> left;  // below the root, afterwards
  };
  const Case cases[] = {
      {"folder renamed while encoding", true, true, {"sub2/a.jpg"}},
      {"photo moved while encoding", true, false, {"sub/b.jpg"}},
      {"photo moved once its WebP is in place", false, false, {"sub/b.jpg"}},
      // The WebP cannot be read at the name its row would take: no row is
      // written, so the optimisation is undone in the folder's new place
      // and the picture waits there as it was for the watcher to find.
      {"folder renamed once its WebP is in place", false, true, {"sub2/a.jpg"}},
  };
  fs::create_directories(data_dir_ / "thumbnails");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library_ / ("case" + std::to_string(++n));
    const fs::path photo = root / "sub" / "a.jpg";
    Media::copy(Media::get().jpg(), photo);
    const auto id = insert_folder(root.string());
    const std::function<void()> vanish = [&] {
      c.folder ? fs::rename(root / "sub", root / "sub2")
               : fs::rename(photo, root / "sub" / "b.jpg");
    };
    {
      std::lock_guard lock(hook_mutex);
      if (c.at_encoding) {
        at_encode = vanish;
      } else {
        moving_name = "a.jpg";
        at_move = vanish;
      }
    }
    std::string log;
    {
      test::LogCapture capture;
      (void)process_new_image_file(photo.string(), id, "", true, 1920);
      log = capture.text();
    }
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
    const auto first = log.find("vanished");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("vanished", first + 1), std::string::npos) << log;
    EXPECT_EQ(tree(root), c.left);
    EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE folder_id = " + std::to_string(id)), 0);
  }
}

// A .webp photo replaced by the user just as its optimised form swaps in,
// and the swap back then failing: neither the user's new file nor the
// original (its last name is the one in "_original") is removed.
TEST_F(OptimizeRace, AFailedSwapBackRemovesNoFile) {
  fs::create_directories(data_dir_ / "thumbnails");
  const fs::path root = library_ / "photos";
  fs::create_directories(root);
  const auto id = insert_folder(root.string());
  const test::ByteVector original =
      codec::encode_webp_lossless(test::pattern_image(64, 48, 3)).value();
  const test::ByteVector replacement{'n', 'e', 'w'};
  test::write_file(root / "pic.webp", original);
  {
    std::lock_guard lock(hook_mutex);
    at_exchanges.push_back([&] {
      test::write_file(root / "new.bin", replacement);
      fs::rename(root / "new.bin", root / "pic.webp");
      return false;
    });
    at_exchanges.push_back([] { return true; });
  }
  (void)process_new_image_file((root / "pic.webp").string(), id, "", true, 1920);

  EXPECT_EQ(tree(root), (std::set<std::string>{"_original/pic.webp", "pic.webp", "pic (2).webp"}));
  EXPECT_EQ(test::read_file(root / "_original" / "pic.webp"), original);
  EXPECT_EQ(test::read_file(root / "pic (2).webp"), replacement);
}

// The folder's first scan and its watcher (up before the scan) both meet a
// photo copied in as the scan starts. Only one optimises it; the other finds
// it done: one WebP, its one original, one row.
TEST_F(OptimizeRace, TheFirstScanAndTheWatcherOptimiseAPhotoOnce) {
  FsWatcherOptions options;
  options.debounce = milliseconds(50);
  set_folder_watcher_options(options);
  auto ready = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto watching = std::make_shared<bool>(false);
  set_folder_watch_ready_hook([ready, watching](std::int64_t) {
    std::lock_guard lock(ready->first);
    *watching = true;
    ready->second.notify_all();
  });
  fs::create_directories(data_dir_ / "thumbnails");
  const fs::path root = library_ / "photos";
  fs::create_directories(root);
  const auto id = seed_folder(root.string(), {{"to_optimize", true}, {"max_side_size", 1920}});
  watcher_ = std::jthread(
      [id](std::stop_token stop) { EXPECT_TRUE(start_watching_folder(id, stop).has_value()); });
  {
    std::unique_lock lock(ready->first);
    ASSERT_TRUE(ready->second.wait_for(lock, test::kPatience, [&] { return *watching; }));
  }

  // A .webp source is its own output: a second run would take the first
  // one's WebP for its original.
  const test::ByteVector original =
      codec::encode_webp_lossless(test::pattern_image(64, 48, 3)).value();
  {
    std::lock_guard lock(hook_mutex);
    hold_encoders = true;
  }
  test::write_file(root / "pic.webp", original);
  ASSERT_TRUE(check_folder_initial(id).has_value());

  // Batches are handled in order: once a later photo is in, the watcher is
  // done with the first.
  Media::copy(Media::get().png(), root / "zz.png");
  ASSERT_TRUE(test::eventually([&] {
    return scalar("SELECT count(*) FROM images WHERE path = " +
                  quote((root / "zz.webp").string())) == 1;
  }));
  EXPECT_EQ(tree(root), (std::set<std::string>{"_original/pic.webp", "_original/zz.png", "pic.webp",
                                               "zz.webp"}));
  EXPECT_EQ(test::read_file(root / "_original" / "pic.webp"), original);
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE folder_id = " + std::to_string(id)), 2);
}

}  // namespace
}  // namespace quillory::testing_folders
