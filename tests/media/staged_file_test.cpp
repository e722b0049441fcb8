// Placing files without ever replacing one, on a file system that has no
// rename refusing to replace.
//
// This executable stands in for the C library's rename, renameat, link and
// linkat, and for renameat2: while a case runs, renameat2 answers EINVAL to
// the no-replace flag (as such file systems do), and a file of someone
// else's appears at the target right before the call that places ours,
// whichever that call is. That is the moment a check-then-rename loses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "media/staged_file.h"
#include "platform/image_codec/fixtures.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

std::atomic<bool> no_replace_unsupported{false};
std::atomic<bool> appear_before_placing{false};
std::filesystem::path appearing_file;

void let_a_file_appear() {
  if (appear_before_placing.exchange(false)) {
    quillory::test::write_file(appearing_file, {'t', 'h', 'e', 'i', 'r', 's'});
  }
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  if (no_replace_unsupported && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  let_a_file_appear();
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
}
extern "C" int rename(const char* from, const char* to) noexcept {
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  let_a_file_appear();
  return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}
extern "C" int link(const char* from, const char* to) noexcept {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

namespace quillory {
namespace {

namespace fs = std::filesystem;
using test::ByteVector;

class NoReplaceFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { no_replace_unsupported = true; }
  void TearDown() override {
    no_replace_unsupported = false;
    appear_before_placing = false;
  }
  // Names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  test::TempDir dir_;
};

TEST_F(NoReplaceFallbackTest, AFileThatAppearsIsNeverReplaced) {
  const ByteVector ours{'o', 'u', 'r', 's'};
  const struct {
    const char* name;
    // Places `ours` at `target` and answers how it went.
    std::function<std::expected<void, PlaceError>(const fs::path& dir, const fs::path& target)>
        place;
  } cases[] = {
      {"publishing a staged file",
       [&](const fs::path& dir, const fs::path& target) -> std::expected<void, PlaceError> {
         auto staged = StagedFile::create(dir);
         EXPECT_TRUE(staged.has_value());
         EXPECT_TRUE(staged->write_all(ours).has_value());
         return staged->publish(target);
       }},
      {"moving a file (an original into its backup folder)",
       [&](const fs::path& dir, const fs::path& target) {
         test::write_file(dir / "source.jpg", ours);
         auto moved = rename_no_replace(dir / "source.jpg", target);
         if (!moved) fs::remove(dir / "source.jpg");
         return moved;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path free_target = dir_.path() / "free.jpg";
    ASSERT_TRUE(c.place(dir_.path(), free_target).has_value());
    EXPECT_EQ(test::read_file(free_target), ours);

    appearing_file = dir_.path() / "taken.jpg";
    appear_before_placing = true;
    auto placed = c.place(dir_.path(), appearing_file);
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().kind, PlaceFailure::exists);
    EXPECT_EQ(test::read_file(appearing_file), (ByteVector{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(names(), (std::vector<std::string>{"free.jpg", "taken.jpg"}));
    fs::remove(free_target);
    fs::remove(appearing_file);
  }
}

// Temporary files of a run that was killed before it published or removed
// them are removed when their folder is walked next; nothing else is: not
// those of a process still running (this one's included, being written),
// not a link or a directory of that name, not a name that only looks alike.
TEST(LeftoverStagedFiles, OnlyAnEndedRunsTemporaryFilesGo) {
  test::TempDir dir;
  const std::string self = std::to_string(::getpid());
  // Beyond the largest process id Linux gives: never a running process.
  const std::string ended = "4194305";
  // A child that has exited and is not waited for yet: a killed run whose
  // parent has not reaped it has ended too.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(test::eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.find(") Z ") != std::string::npos;
  }));
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const ByteVector theirs{'t', 'h', 'e', 'i', 'r', 's'};
  test::write_file(dir.path() / "user.jpg", theirs);
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  } cases[] = {
      {".quillory-" + ended + "-3-123456.tmp", [](const fs::path& p) { test::write_file(p, {1}); },
       true},
      // This process's own, dated before it started as a picture's
      // temporary is: it may still be in use.
      {".quillory-" + self + "-0-1.tmp",
       [&](const fs::path& p) {
         test::write_file(p, {1});
         fs::last_write_time(p, an_hour_ago);
       },
       false},
      {".quillory-" + std::to_string(child) + "-0-5.tmp",
       [](const fs::path& p) { test::write_file(p, {1}); }, true},
      {".quillory-" + self + "-0-2.tmp", [](const fs::path& p) { test::write_file(p, {1}); },
       false},  // being written now
      {".quillory-1-0-1.tmp", [](const fs::path& p) { test::write_file(p, {1}); }, false},
      {".quillory-" + ended + "-0-3.tmp",
       [&](const fs::path& p) { fs::create_symlink(dir.path() / "user.jpg", p); }, false},
      {".quillory-" + ended + "-0-4.tmp", [](const fs::path& p) { fs::create_directory(p); },
       false},
      {".quillory-" + ended + "-0.tmp", [](const fs::path& p) { test::write_file(p, {1}); }, false},
      {".quillory-" + ended + "-0-x.tmp", [](const fs::path& p) { test::write_file(p, {1}); },
       false},
      {"a.quillory-" + ended + "-0-1.tmp", [](const fs::path& p) { test::write_file(p, {1}); },
       false},
      {".quillory-" + ended + "-0-1.tmp.jpg", [](const fs::path& p) { test::write_file(p, {1}); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / c.name;
    c.make(path);
    EXPECT_EQ(remove_leftover_staged_file(path), c.removed);
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
  }
  EXPECT_EQ(test::read_file(dir.path() / "user.jpg"), theirs);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace quillory
