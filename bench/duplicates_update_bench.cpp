// The duplicate step of a folder's post-processing on a real database: a
// folder of 50k images (random vectors, one in ten a near copy of an earlier
// one), its first pass, then the pass after one new image, then a pass with
// nothing changed. Wall time is the benchmark's; cpu_s counts every thread
// of the process (user + system), peak_MB is the process's peak resident
// size during the case. Each later pass is checked against a pass that
// remembers nothing: the rows must be the same. (The fast pass itself is
// checked against the literal definition in bench_duplicates_clusters.)
//
// The database is built under $TMPDIR/quillory-bench-duplicates-<n> each run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "embeddings/clusters.h"
#include "embeddings/detail/cluster_memory.h"
#include "process_usage.h"

namespace {

using quillory::Statement;
using quillory::bench::cpu_seconds;
using quillory::bench::peak_memory_mb;
using quillory::bench::reset_peak_memory;

constexpr std::size_t kDim = 1152;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::abort();
  }
}

std::mt19937& rng() {
  static std::mt19937 generator(42);
  return generator;
}

std::vector<std::vector<float>>& made() {
  static std::vector<std::vector<float>> vectors;
  return vectors;
}

// Adds `count` images with vectors to folder 1 in one transaction.
void add_images(std::int64_t count) {
  auto db = quillory::initialize_database();
  check(db.has_value(), "open");
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::normal_distribution<float> jitter(0.0f, 0.02f);
  check(db->exec("BEGIN IMMEDIATE").has_value(), "begin");
  check(db->exec("INSERT OR IGNORE INTO folders (id, path) VALUES (1, '/bench')").has_value(),
        "folder");
  auto image = Statement::prepare(*db,
                                  "INSERT INTO images (path, folder_id, hash, image_created_at, "
                                  "image_modified_at) VALUES (?, 1, 'h', 0, 0)");
  auto vector = Statement::prepare(*db, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  check(image && vector, "prepare");
  auto& vectors = made();
  for (std::int64_t i = 0; i < count; ++i) {
    std::vector<float> v(kDim);
    if (vectors.size() % 10 == 9) {
      v = vectors[std::uniform_int_distribution<std::size_t>(0, vectors.size() - 1)(rng())];
      for (float& x : v) x += jitter(rng());
    } else {
      for (float& x : v) x = unit(rng());
    }
    const std::string path = "/bench/" + std::to_string(vectors.size()) + ".jpg";
    check(quillory::run_once(*image, {path}).has_value(), "image");
    const auto blob = quillory::vector_to_blob(v);
    check(quillory::run_once(*vector, {db->last_insert_rowid(), blob}).has_value(), "vector");
    vectors.push_back(std::move(v));
  }
  check(db->exec("COMMIT").has_value(), "commit");
  check(quillory::close_database(std::move(*db)).has_value(), "close");
}

std::vector<std::pair<std::int64_t, std::int64_t>> duplicate_rows() {
  auto db = quillory::initialize_database();
  check(db.has_value(), "open");
  auto rows =
      Statement::prepare(*db, "SELECT cluster_id, image_id FROM duplicate_items ORDER BY id");
  check(rows.has_value(), "rows");
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  while (*rows->step()) out.emplace_back(rows->column_int64(0), rows->column_int64(1));
  return out;
}

void timed_pass(benchmark::State& state) {
  reset_peak_memory();
  const double cpu = cpu_seconds();
  for (auto _ : state) check(quillory::update_image_clusters(1).has_value(), "pass");
  state.counters["cpu_s"] = cpu_seconds() - cpu;
  state.counters["peak_MB"] = peak_memory_mb();
  const auto rows = duplicate_rows();
  state.counters["rows"] = static_cast<double>(rows.size());
  // The same rows from a pass that remembers nothing.
  quillory::forget_remembered_passes();
  check(quillory::update_image_clusters(1).has_value(), "pass");
  if (duplicate_rows() != rows) state.SkipWithError("rows differ from a full pass");
}

void BM_FolderFirstPass(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillory-bench-duplicates-" + std::to_string(state.range(0)));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  quillory::replace_app_data_dir_for_testing(dir);
  add_images(state.range(0));
  quillory::forget_remembered_passes();
  timed_pass(state);
}

void BM_FolderAfterOneNewImage(benchmark::State& state) {
  add_images(1);
  timed_pass(state);
}

void BM_FolderUnchanged(benchmark::State& state) { timed_pass(state); }

BENCHMARK(BM_FolderFirstPass)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FolderAfterOneNewImage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FolderUnchanged)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
