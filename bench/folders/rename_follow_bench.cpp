// Renames heard by the real watcher (default 5 s wait) in a library of 20,000
// photos: 1,000 of them renamed, and one second later renamed again (the
// second rename falls within the watcher's wait, so the first one's vanished
// paths and the final names come in different batches), and a folder of 200
// renamed once. Every row must keep its id: the benchmark aborts otherwise.
//
// BM_RenamedTwiceAndAFolder: wall time from the last rename until every new
// path has its row, and the CPU of every thread of the process meanwhile,
// per renamed file. The files are small and distinct (the rows keep their
// real hashes), so the cost is the catalogue's, not the hashing of pictures.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr int kFiles = 20000;
constexpr int kDirectories = 100;  // 200 files each
constexpr int kRenamed = 1000;     // the files of directories d1 to d5
constexpr int kFolderRenamed = 99;

using bench::fresh_dir;
using bench::must;
using bench::RunDir;
using bench::scalar;

fs::path file_at(const fs::path& root, int i) {
  return root / ("d" + std::to_string(i % kDirectories)) / (std::to_string(i) + ".jpg");
}

// kFiles catalogued files below root, each row with its file's real hash,
// time and stamp, and a thumbnail: what a scan finds unchanged.
std::int64_t fill_library(const fs::path& root, const fs::path& data) {
  fs::create_directories(data / "thumbnails");
  auto connection = initialize_database();
  must(connection.has_value(), "open database");
  must(connection->exec("INSERT INTO folders (path) VALUES ('" + root.string() + "')").has_value(),
       "insert folder");
  const std::int64_t folder = connection->last_insert_rowid();
  must(connection->exec("BEGIN").has_value(), "begin");
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = file_at(root, i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "photo " << i;
    std::ofstream(data / "thumbnails" / (std::to_string(i + 1) + ".jpg")) << i;
    struct stat info {};
    must(::stat(file.c_str(), &info) == 0, "stat a file");
    auto hash = calculate_file_hash(file.string());
    must(hash.has_value(), "hash a file");
    must(connection
             ->exec("INSERT INTO images (id, path, folder_id, hash, image_created_at, "
                    "image_modified_at, file_size, file_modified_ns) VALUES (" +
                    std::to_string(i + 1) + ", '" + file.string() + "', " + std::to_string(folder) +
                    ", '" + *hash + "', 0, " + std::to_string(info.st_mtim.tv_sec) + ", " +
                    std::to_string(info.st_size) + ", " +
                    std::to_string(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec) +
                    ")")
             .has_value(),
         "insert image");
  }
  must(connection->exec("COMMIT").has_value(), "commit");
  return folder;
}

// The files renamed twice: those of directories 1 to 5.
bool renamed_twice(int i) { return i % kDirectories >= 1 && i % kDirectories <= 5; }

void BM_RenamedTwiceAndAFolder(benchmark::State& state) {
  const RunDir data("bench-rename-data");
  set_app_data_dir(data.path);
  const RunDir library("bench-rename-library");
  const fs::path root = library.path / "photos";
  const std::int64_t folder = fill_library(root, data.path);
  must(check_folder_initial(folder).has_value(), "first scan");
  must(scalar("SELECT count(*) FROM images") == kFiles, "every file catalogued");
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::jthread watcher([folder](std::stop_token stop) {
      must(start_watching_folder(folder, stop).has_value(), "watch");
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // watches set
    for (int i = 0; i < kFiles; ++i) {
      if (renamed_twice(i)) fs::rename(file_at(root, i), file_at(root, i).string() + ".1.jpg");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < kFiles; ++i) {
      if (renamed_twice(i)) {
        fs::rename(file_at(root, i).string() + ".1.jpg", file_at(root, i).string() + ".2.jpg");
      }
    }
    const fs::path moved = root / ("d" + std::to_string(kFolderRenamed));
    fs::rename(moved, moved.string() + "-renamed");
    state.ResumeTiming();
    const double cpu_before = bench::cpu_seconds();
    const std::string final_paths =
        "SELECT count(*) FROM images WHERE path LIKE '%.2.jpg' OR path LIKE '%-renamed/%'";
    while (scalar(final_paths) < kRenamed + kFiles / kDirectories) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cpu += bench::cpu_seconds() - cpu_before;
    state.PauseTiming();
    watcher.request_stop();
    watcher.join();
    must(scalar("SELECT count(*) FROM images") == kFiles, "no row added or lost");
    must(
        scalar("SELECT min(id) FROM images") == 1 && scalar("SELECT max(id) FROM images") == kFiles,
        "every row kept its id");
    state.ResumeTiming();
  }
  const double renamed = kRenamed + kFiles / kDirectories;
  state.counters["cpu_ms_per_renamed_file"] = cpu * 1000 / (renamed * state.iterations());
}

BENCHMARK(BM_RenamedTwiceAndAFolder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
