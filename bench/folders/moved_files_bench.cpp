// A directory of photos renamed while the application was closed, as the
// next start-up scan finds it: 100 distinct 12-megapixel JPEGs, indexed
// (rows, thumbnails), then their directory renamed.
//
// BM_ScanAfterRename: the rows follow their files (one hash per file, no
// decoding, no thumbnail, no insert).
// BM_ScanAfterRenameUnmatched: the same rename with rows that cannot be
// matched (their stored hashes altered): every old row removed and every file
// indexed as new, which is what every rename cost before rows followed their
// files. The baseline for the first. Neither asks the AI service for vectors
// here (no service is installed); the old way also fetched 100 new vectors.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db.h"
#include "core/paths.h"
#include "folders/detail/folder_checks.h"
#include "folders/scratch.h"
#include "process_usage.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;
using bench::fresh_dir;
using bench::must;
using bench::RunDir;
using bench::scalar;

constexpr int kFiles = 100;

// kFiles different pictures (frames of a moving pattern), made once.
const fs::path& pictures() {
  static const RunDir dir("bench-moved-source");
  static const bool made =
      std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                   "testsrc2=size=4000x3000:rate=25 -frames:v " +
                   std::to_string(kFiles) + " -q:v 3 '" + (dir.path / "%04d.jpg").string() + "'")
                      .c_str()) == 0;
  must(made, "make the pictures");
  return dir.path;
}

// The data directory, set once for the process.
const fs::path& data_dir() {
  static const RunDir dir("bench-moved-data");
  static const bool set = (set_app_data_dir(dir.path), true);
  (void)set;
  return dir.path;
}

void exec(const std::string& sql) {
  auto connection = initialize_database();
  must(connection.has_value() && connection->exec(sql).has_value(), sql.c_str());
}

// A fresh catalogue with the pictures indexed below root/trip.
std::int64_t indexed_library(const fs::path& root) {
  const fs::path& data = data_dir();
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
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = fresh_dir("bench-moved-library");
    const std::int64_t folder = indexed_library(root);
    const std::int64_t first_id = scalar("SELECT min(id) FROM images");
    if (!matchable) exec("UPDATE images SET hash = 'x' || hash");
    fs::rename(root / "trip", root / "trip 2024");
    state.ResumeTiming();
    const double cpu_before = bench::cpu_seconds();
    must(check_folder_initial(folder).has_value(), "scan");
    cpu += bench::cpu_seconds() - cpu_before;
    state.PauseTiming();
    must(scalar("SELECT count(*) FROM images") == kFiles, "every picture catalogued");
    must((scalar("SELECT min(id) FROM images") == first_id) == matchable, "rows followed");
    fs::remove_all(root);
    state.ResumeTiming();
  }
  // CPU of every thread: the scan hashes and indexes on every core, and the
  // machine's load moves the wall time.
  state.counters["cpu_ms_per_file"] = cpu * 1000 / (kFiles * state.iterations());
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
