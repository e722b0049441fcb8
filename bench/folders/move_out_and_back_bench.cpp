// A folder of photos moved out of the library and back within the minute,
// heard by the real watcher with its default wait: the user drags a folder
// of N small distinct JPEGs (catalogued, each row with its real hash, stamp
// and file) to a sibling directory outside the library folder, the watcher
// hears them go, and the folder is moved back. Every row must keep its id
// at its old path: the benchmark aborts otherwise.
//
// BM_FolderMovedOutAndBack/N: per file, the CPU of every thread of the
// process while the watcher dealt with the move out (out_cpu_ms) and with
// the move back (back_cpu_ms), and the wall time from the move back until
// every row is back in sight and the process is idle (back_wall_ms; it
// includes the watcher's wait once, which weighs more per file at 1k;
// back_work_wall_ms is the same without that wait). The goal is a per-file
// cost at 20k within twice that at 1k.
//
// "Done" is told without knowing how a version keeps the rows meanwhile:
// each phase ends once the watcher's wait is over, the process has been
// idle for a second, and (after the move back) every row is in sight at
// its path.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/db.h"
#include "core/paths.h"
#include "folders/detail/folder_checks.h"
#include "folders/scratch.h"
#include "media/file_hash.h"
#include "process_usage.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;
using bench::must;
using bench::RunDir;
using bench::scalar;
using Clock = std::chrono::steady_clock;

constexpr int kMostFiles = 20000;
constexpr auto kWatcherWait = std::chrono::milliseconds(5000);  // FsWatcherOptions' default
constexpr auto kIdle = std::chrono::seconds(1);

// kMostFiles small distinct JPEGs (frames of a moving pattern, with noise
// that changes each frame so that no two are alike), made once.
const fs::path& pictures() {
  static const RunDir dir("bench-move-pictures");
  static const bool made =
      std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                   "testsrc2=size=64x48:rate=25 -vf noise=alls=30:allf=t -frames:v " +
                   std::to_string(kMostFiles) + " -q:v 5 '" + (dir.path / "%05d.jpg").string() +
                   "'")
                      .c_str()) == 0;
  must(made, "make the pictures");
  return dir.path;
}

fs::path picture(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%05d.jpg", i + 1);
  return pictures() / name;
}

// The data directory is set once per process, so both sizes share it and
// start from empty tables.
const fs::path& data_dir() {
  static const RunDir dir("bench-move-data");
  static const bool set = (set_app_data_dir(dir.path), true);
  (void)set;
  return dir.path;
}

// `files` catalogued photos in `set` (row i + 1 for i.jpg), each row with its
// file's real hash, stamp, device and inode, and a thumbnail: what the
// scans leave behind.
std::int64_t fill_library(const fs::path& root, const fs::path& set, const fs::path& data,
                          int files) {
  fs::create_directories(set);
  fs::remove_all(data / "thumbnails");
  fs::create_directories(data / "thumbnails");
  auto connection = initialize_database();
  must(connection.has_value(), "open database");
  must(connection->exec("DELETE FROM images; DELETE FROM videos; DELETE FROM folders").has_value(),
       "empty the tables");
  auto folder_insert = Statement::prepare(*connection, "INSERT INTO folders (path) VALUES (?)");
  must(folder_insert && run_once(*folder_insert, {root.string()}).has_value(), "insert folder");
  const std::int64_t folder = connection->last_insert_rowid();
  must(connection->exec("BEGIN").has_value(), "begin");
  auto insert = Statement::prepare(
      *connection,
      "INSERT INTO images (id, path, folder_id, hash, image_created_at, image_modified_at, "
      "file_size, file_modified_ns, file_device, file_inode) VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, ?)");
  must(insert.has_value(), "prepare the insert");
  std::set<std::string> hashes;
  for (int i = 0; i < files; ++i) {
    const fs::path file = set / (std::to_string(i + 1) + ".jpg");
    fs::copy_file(picture(i), file);
    fs::copy_file(picture(i), data / "thumbnails" / (std::to_string(i + 1) + ".jpg"));
    struct stat info {};
    must(::stat(file.c_str(), &info) == 0, "stat a file");
    auto hash = calculate_file_hash(file.string());
    must(hash.has_value() && hashes.insert(*hash).second, "a distinct picture");
    const std::string path = file.string();
    must(run_once(*insert, {i + 1, path, folder, *hash, info.st_mtim.tv_sec, info.st_size,
                            info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                            static_cast<std::int64_t>(info.st_dev),
                            static_cast<std::int64_t>(info.st_ino)})
             .has_value(),
         "insert image");
  }
  must(connection->exec("COMMIT").has_value(), "commit");
  return folder;
}

// Waits until the watcher's wait after `since` is over, the process has been
// idle (under 2% of a core) for kIdle, and done() holds; answers when the
// last work before that ended.
template <class Done>
Clock::time_point settled(Clock::time_point since, Done&& done) {
  std::this_thread::sleep_until(since + kWatcherWait);
  Clock::time_point quiet_since = Clock::now();
  double cpu = bench::cpu_seconds();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double now_cpu = bench::cpu_seconds();
    if (now_cpu - cpu > 0.002) quiet_since = Clock::now();
    cpu = now_cpu;
    if (Clock::now() - quiet_since >= kIdle && done()) return quiet_since;
  }
}

void BM_FolderMovedOutAndBack(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  (void)pictures();
  const RunDir library("bench-move-library");
  const fs::path root = library.path / "photos";
  const fs::path set = root / "set";
  const fs::path outside = library.path / "elsewhere";
  fs::create_directories(outside);
  const std::int64_t folder = fill_library(root, set, data_dir(), files);
  must(check_folder_initial(folder).has_value(), "first scan");
  const std::string in_sight_at_their_paths =
      "SELECT count(*) FROM images WHERE vanished_at IS NULL AND path = '" + set.string() +
      "/' || id || '.jpg'";
  must(scalar(in_sight_at_their_paths) == files, "every file catalogued");

  double out_cpu = 0, back_cpu = 0, back_wall = 0;
  for (auto _ : state) {
    std::jthread watcher([folder](std::stop_token stop) {
      must(start_watching_folder(folder, stop).has_value(), "watch");
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // watches set

    const double cpu_out = bench::cpu_seconds();
    const auto moved_out = Clock::now();
    fs::rename(set, outside / "set");
    (void)settled(moved_out, [] { return true; });
    out_cpu += bench::cpu_seconds() - cpu_out;

    const double cpu_back = bench::cpu_seconds();
    const auto moved_back = Clock::now();
    must(moved_back - moved_out < std::chrono::seconds(60), "moved back within the minute");
    fs::rename(outside / "set", set);
    const auto done =
        settled(moved_back, [&] { return scalar(in_sight_at_their_paths) == files; });
    back_cpu += bench::cpu_seconds() - cpu_back;
    back_wall += std::chrono::duration<double>(done - moved_back).count();

    watcher.request_stop();
    watcher.join();
    must(scalar("SELECT count(*) FROM images") == files, "no row added or lost");
    must(scalar(in_sight_at_their_paths) == files, "every row kept its id and path");
  }
  const double per_file = 1000.0 / (static_cast<double>(files) * state.iterations());
  state.counters["out_cpu_ms"] = out_cpu * per_file;
  state.counters["back_cpu_ms"] = back_cpu * per_file;
  state.counters["back_wall_ms"] = back_wall * per_file;
  const double wait = std::chrono::duration<double>(kWatcherWait).count() * state.iterations();
  state.counters["back_work_wall_ms"] = (back_wall - wait) * per_file;
}

BENCHMARK(BM_FolderMovedOutAndBack)
    ->Arg(1000)
    ->Arg(kMostFiles)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
