// A directory of photos renamed while the application was closed, as the
// next start-up scan finds it: 100 distinct 12-megapixel JPEGs, indexed
// (rows, thumbnails), then their directory renamed.
//
// BM_ScanAfterRename: the rows follow their files (one hash per file, no
// decoding, no thumbnail, no insert).
// BM_ScanAfterRenameUnmatched: the same rename with rows that cannot be
// matched (their stored hashes altered): every old row removed and every file
// indexed as new, which is what every rename cost before rows followed their
// files. The baseline for the first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/db.h"
#include "core/paths.h"
#include "folders/detail/folder_checks.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;

constexpr int kFiles = 100;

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

// kFiles different pictures (frames of a moving pattern), made once.
const fs::path& pictures() {
  static const fs::path dir = [] {
    fs::path made = fresh_dir("bench-moved-source");
    must(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                      "testsrc2=size=4000x3000:rate=25 -frames:v " +
                      std::to_string(kFiles) + " -q:v 3 '" + (made / "%04d.jpg").string() + "'")
                         .c_str()) == 0,
         "make the pictures");
    return made;
  }();
  return dir;
}

std::int64_t scalar(const std::string& sql) {
  auto connection = initialize_database();
  must(connection.has_value(), "open database");
  auto value = query_int64(*connection, sql);
  must(value.has_value(), "query");
  return *value;
}

void exec(const std::string& sql) {
  auto connection = initialize_database();
  must(connection.has_value() && connection->exec(sql).has_value(), sql.c_str());
}

// A fresh catalogue with the pictures indexed below root/trip.
std::int64_t indexed_library(const fs::path& root) {
  static const fs::path data = [] {
    fs::path made = fresh_dir("bench-moved-data");
    set_app_data_dir(made);
    return made;
  }();
  exec("DELETE FROM images; DELETE FROM videos; DELETE FROM folders");
  fs::remove_all(data / "thumbnails");
  fs::create_directories(data / "thumbnails");
  fs::copy(pictures(), root / "trip");
  exec("INSERT INTO folders (path) VALUES ('" + root.string() + "')");
  const std::int64_t folder = scalar("SELECT max(id) FROM folders");
  must(check_folder_initial(folder).has_value(), "first scan");
  must(scalar("SELECT count(*) FROM images") == kFiles, "every picture indexed");
  return folder;
}

void scan_after_rename(benchmark::State& state, bool matchable) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = fresh_dir("bench-moved-library");
    const std::int64_t folder = indexed_library(root);
    const std::int64_t first_id = scalar("SELECT min(id) FROM images");
    if (!matchable) exec("UPDATE images SET hash = 'x' || hash");
    fs::rename(root / "trip", root / "trip 2024");
    state.ResumeTiming();
    must(check_folder_initial(folder).has_value(), "scan");
    state.PauseTiming();
    must(scalar("SELECT count(*) FROM images") == kFiles, "every picture catalogued");
    must((scalar("SELECT min(id) FROM images") == first_id) == matchable, "rows followed");
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["time_per_file"] =
      benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScanAfterRename(benchmark::State& state) { scan_after_rename(state, true); }
void BM_ScanAfterRenameUnmatched(benchmark::State& state) { scan_after_rename(state, false); }

BENCHMARK(BM_ScanAfterRename)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanAfterRenameUnmatched)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
