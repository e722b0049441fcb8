// Start-up scans of a library folder.
//
// BM_RecheckUnchanged: a folder whose files are all indexed (rows and
// thumbnails present, nothing new, nothing gone, nothing edited: each row
// keeps its file's modification time and, where the schema has them, its
// size and time to the nanosecond and its device and inode), scanned again
// as at every start; the time per file should stay flat from 10k to 40k
// files. Built against a version without the stamp columns it fills only the
// modification date, so one source measures both sides.
// BM_RecheckRowsWithoutDevices: the same scan of rows written before rows
// kept their file's device and inode (the columns emptied before each
// scan): the one scan that fills them in.
// BM_VanishedRowsUnchanged: the periodic check's look for rows of files that
// are gone, on the same unchanged folder.
// BM_VanishedRowsOnAnUnmountedDisk: the same look when every row lies on a
// disk that is unmounted (its mount point, listed in the mount table, is
// empty): each row is found gone and kept; compare its time per file with
// BM_VanishedRowsUnchanged's.
// BM_PeriodicCheckUnchanged: the whole periodic check (a refresh) of the
// unchanged folder, nothing to post-process.
// BM_InitialScanNewJpegs: 500 new 12-megapixel JPEGs indexed through the real
// image pipeline (hash, decode, thumbnail, row); reports files per second.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/db.h"
#include "core/paths.h"
#include "folders/detail/folder_checks.h"
#include "folders/detail/mount_points.h"
#include "folders/detail/vanished_rows.h"
#include "media/folder_rows.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& tag) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() /
                 (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
  }
}

// The data directory is process-wide and set once, so every benchmark shares
// it and starts from empty tables.
const fs::path& data_dir() {
  static const fs::path dir = [] {
    fs::path made = fresh_dir("bench-data");
    set_app_data_dir(made);
    return made;
  }();
  return dir;
}

// A folder row for `root` in an otherwise empty catalogue.
std::int64_t prepare_library(const fs::path& root) {
  (void)data_dir();
  auto connection = initialize_database();
  must(connection.has_value(), "open database");
  must(connection->exec("DELETE FROM images; DELETE FROM videos; DELETE FROM folders").has_value(),
       "clear tables");
  fs::remove_all(data_dir() / "thumbnails");
  fs::create_directories(data_dir() / "thumbnails");
  must(connection->exec("INSERT INTO folders (path) VALUES ('" + root.string() + "')").has_value(),
       "insert folder");
  return connection->last_insert_rowid();
}

bool has_column(const Connection& connection, const std::string& column) {
  auto statement = Statement::prepare(
      connection,
      "SELECT count(*) FROM pragma_table_info('images') WHERE name = '" + column + "'");
  must(statement.has_value() && statement->step().value_or(false), "read the schema");
  return statement->column_int64(0) == 1;
}

// `files` indexed files below root (rows and thumbnails), in 100 directories.
void fill_library(const fs::path& root, std::int64_t folder, std::int64_t files) {
  const fs::path data = data_dir();
  auto connection = initialize_database();
  const bool stamps = has_column(*connection, "file_size");
  const bool devices = has_column(*connection, "file_device");
  must(connection->exec("BEGIN").has_value(), "begin");
  for (std::int64_t i = 1; i <= files; ++i) {
    const fs::path file = root / ("d" + std::to_string(i % 100)) / (std::to_string(i) + ".jpg");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << i;
    std::ofstream(data / "thumbnails" / (std::to_string(i) + ".jpg")) << i;
    struct stat info {};
    must(::stat(file.c_str(), &info) == 0, "stat a file");
    const std::string modified = std::to_string(info.st_mtim.tv_sec);
    std::string stamp_columns = stamps ? ", file_size, file_modified_ns" : "";
    std::string stamp_values =
        stamps ? ", " + std::to_string(info.st_size) + ", " +
                     std::to_string(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec)
               : "";
    if (devices) {
      stamp_columns += ", file_device, file_inode";
      stamp_values += ", " + std::to_string(static_cast<std::int64_t>(info.st_dev)) + ", " +
                      std::to_string(static_cast<std::int64_t>(info.st_ino));
    }
    must(connection
             ->exec("INSERT INTO images (id, path, folder_id, hash, image_created_at, "
                    "image_modified_at" +
                    stamp_columns + ") VALUES (" + std::to_string(i) + ", '" + file.string() +
                    "', " + std::to_string(folder) + ", 'h', 0, " + modified + stamp_values + ")")
             .has_value(),
         "insert image");
  }
  must(connection->exec("COMMIT").has_value(), "commit");
}

void BM_RecheckUnchanged(benchmark::State& state) {
  const auto files = state.range(0);
  const fs::path root = fresh_dir("bench-library");
  const std::int64_t folder = prepare_library(root);
  fill_library(root, folder, files);
  for (auto _ : state) must(check_folder_initial(folder).has_value(), "scan");
  state.counters["time_per_file"] =
      benchmark::Counter(static_cast<double>(files) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fs::remove_all(root);
}
BENCHMARK(BM_RecheckUnchanged)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_RecheckRowsWithoutDevices(benchmark::State& state) {
  const auto files = state.range(0);
  const fs::path root = fresh_dir("bench-library");
  const std::int64_t folder = prepare_library(root);
  fill_library(root, folder, files);
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto connection = initialize_database();
      must(connection.has_value() &&
               connection->exec("UPDATE images SET file_device = NULL, file_inode = NULL")
                   .has_value(),
           "empty the device columns");
    }
    state.ResumeTiming();
    must(check_folder_initial(folder).has_value(), "scan");
  }
  state.counters["time_per_file"] =
      benchmark::Counter(static_cast<double>(files) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fs::remove_all(root);
}
BENCHMARK(BM_RecheckRowsWithoutDevices)
    ->Arg(20000)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// What the periodic check (and a refresh) adds to find the rows of files
// that went while the watcher could not see them: one read of the folder's
// paths and a stat per row. Nothing is gone here, the common case; compare
// its time per file with BM_RecheckUnchanged's.
void BM_VanishedRowsUnchanged(benchmark::State& state) {
  const auto files = state.range(0);
  const fs::path root = fresh_dir("bench-library");
  const std::int64_t folder = prepare_library(root);
  fill_library(root, folder, files);
  auto row = get_folder(folder);
  must(row.has_value(), "read folder");
  for (auto _ : state) {
    auto removed = set_aside_vanished_rows(*row);
    must(removed.has_value() && *removed == 0, "look for vanished rows");
  }
  state.counters["time_per_file"] =
      benchmark::Counter(static_cast<double>(files) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fs::remove_all(root);
}
BENCHMARK(BM_VanishedRowsUnchanged)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_VanishedRowsOnAnUnmountedDisk(benchmark::State& state) {
  const auto files = state.range(0);
  const fs::path root = fresh_dir("bench-library");
  const fs::path disk = root / "disk";
  const std::int64_t folder = prepare_library(root);
  fill_library(disk, folder, files);
  std::ofstream(root / "top.jpg") << "top";
  for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
  const fs::path table = root.string() + ".fstab";
  std::ofstream(table) << "/dev/sdb1 " << disk.string() << " ext4 noauto 0 0\n";
  set_mount_table_path(table);
  auto row = get_folder(folder);
  must(row.has_value(), "read folder");
  for (auto _ : state) {
    auto removed = set_aside_vanished_rows(*row);
    must(removed.has_value() && *removed == 0, "keep the rows of the unmounted disk");
  }
  state.counters["time_per_file"] =
      benchmark::Counter(static_cast<double>(files) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  set_mount_table_path("/etc/fstab");
  fs::remove(table);
  fs::remove_all(root);
}
BENCHMARK(BM_VanishedRowsOnAnUnmountedDisk)
    ->Arg(10000)
    ->Arg(40000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeriodicCheckUnchanged(benchmark::State& state) {
  const auto files = state.range(0);
  const fs::path root = fresh_dir("bench-library");
  const std::int64_t folder = prepare_library(root);
  fill_library(root, folder, files);
  for (auto _ : state) must(check_folder_interval(folder).has_value(), "check");
  state.counters["time_per_file"] =
      benchmark::Counter(static_cast<double>(files) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fs::remove_all(root);
}
BENCHMARK(BM_PeriodicCheckUnchanged)
    ->Arg(20000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InitialScanNewJpegs(benchmark::State& state) {
  constexpr int kFiles = 500;
  const fs::path source = fresh_dir("bench-source") / "12mp.jpg";
  must(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=4000x3000 "
                    "-frames:v 1 -q:v 3 '" +
                    source.string() + "'")
                       .c_str()) == 0,
       "make a 12-megapixel JPEG");
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = fresh_dir("bench-library");
    for (int i = 0; i < kFiles; ++i) fs::copy_file(source, root / (std::to_string(i) + ".jpg"));
    const std::int64_t folder = prepare_library(root);
    state.ResumeTiming();
    must(check_folder_initial(folder).has_value(), "scan");
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
  fs::remove_all(source.parent_path());
}
BENCHMARK(BM_InitialScanNewJpegs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
