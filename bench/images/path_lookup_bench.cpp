// The watcher and the scans look every file they are told of up by its path,
// so one lookup's cost times the files of a bulk arrival is what the arrival
// costs before any indexing starts. This measures one lookup at two library
// sizes, each image with its vector as after indexing:
//   before: the lookup statement as it was (IN over the vector table), without
//           the path indexes;
//   after:  the statement over the path index, and the real
//           find_image_by_path / find_video_by_path (connection opening
//           included);
//   in folder: the statement limited to one folder's rows, as the scans and
//           the watcher run it: the path index with the folder as a filter.
// A lookup whose figure stays flat from 20k to 100k rows is O(log n).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/db.h"
#include "images/bench_library.h"
#include "images/lookups.h"
#include "videos/lookups.h"

namespace {

using quillory::Connection;
using quillory::Statement;
using quillory::bench::must;
using quillory::bench::open_or_die;
using quillory::bench::step_or_die;

constexpr int kDimensions = 1152;

constexpr std::string_view kImageBefore =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed, id IN (SELECT id FROM image_embeddings) FROM images WHERE path = ?";
constexpr std::string_view kImageAfter =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed, EXISTS (SELECT 1 FROM image_embeddings AS e WHERE e.id = images.id) "
    "FROM images WHERE path = ?";
constexpr std::string_view kImageInFolder =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed, EXISTS (SELECT 1 FROM image_embeddings AS e WHERE e.id = images.id) "
    "FROM images WHERE path = ? AND +folder_id = ?";
constexpr std::string_view kVideoByPath =
    "SELECT id, path, hash, folder_id, video_created_at, video_modified_at, duration, "
    "face_processed, id IN (SELECT video_id FROM video_embeddings) FROM videos WHERE path = ?";

constexpr std::string_view kDropIndexes =
    "DROP INDEX IF EXISTS image_path_idx; DROP INDEX IF EXISTS video_path_idx";
constexpr std::string_view kCreateIndexes =
    "CREATE INDEX IF NOT EXISTS image_path_idx ON images (path);"
    "CREATE INDEX IF NOT EXISTS video_path_idx ON videos (path)";

std::string image_path(std::int64_t i) {
  return "/library/photos/img_" + std::to_string(i) + ".jpg";
}
std::string video_path(std::int64_t i) {
  return "/library/videos/clip_" + std::to_string(i) + ".mp4";
}

// A folder of `rows` images (each with a vector) and `rows` videos.
void fill(std::int64_t rows) {
  Connection connection = open_or_die();
  must(connection.exec("BEGIN; INSERT INTO folders (path) VALUES ('/library')"));
  auto image = Statement::prepare(connection,
                                  "INSERT INTO images (path, folder_id, hash) VALUES (?, 1, 'h')");
  auto vector =
      Statement::prepare(connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  auto video = Statement::prepare(connection,
                                  "INSERT INTO videos (path, folder_id, hash, video_created_at, "
                                  "video_modified_at) VALUES (?, 1, 'h', 0, 0)");
  if (!image || !vector || !video) std::abort();
  std::vector<float> values(kDimensions, 0.01F);
  const auto blob = quillory::vector_to_blob(values);
  for (std::int64_t i = 0; i < rows; ++i) {
    must(quillory::bind_values(*image, {image_path(i)}));
    step_or_die(*image);
    must(quillory::bind_values(*vector, {connection.last_insert_rowid(), blob}));
    step_or_die(*vector);
    must(quillory::bind_values(*video, {video_path(i)}));
    step_or_die(*video);
  }
  must(connection.exec("COMMIT"));
}

void use_library(std::int64_t rows) { quillory::bench::use_library(rows, fill); }

// One prepared statement stepped for a path spread over the table.
void run_statement(benchmark::State& state, std::string_view sql, std::string_view indexes,
                   std::string (*path_of)(std::int64_t)) {
  const std::int64_t rows = state.range(0);
  use_library(rows);
  Connection connection = open_or_die();
  must(connection.exec(indexes));
  auto statement = Statement::prepare(connection, sql);
  if (!statement) std::abort();
  std::int64_t i = 0;
  // The only folder, for a statement limited to one.
  const bool in_folder = sqlite3_bind_parameter_count(statement->get()) == 2;
  for (auto _ : state) {
    must(statement->bind_text(1, path_of((i++ * 7919) % rows)));
    if (in_folder) must(statement->bind_int64(2, 1));
    auto row = statement->step();
    if (!row || !*row) {
      state.SkipWithError("lookup found no row");
      break;
    }
    benchmark::DoNotOptimize(statement->column_int64(8));
    must(statement->reset());
  }
}

void BM_ImageByPathBefore(benchmark::State& state) {
  run_statement(state, kImageBefore, kDropIndexes, image_path);
}
void BM_ImageByPathAfter(benchmark::State& state) {
  run_statement(state, kImageAfter, kCreateIndexes, image_path);
}
void BM_ImageInFolder(benchmark::State& state) {
  run_statement(state, kImageInFolder, kCreateIndexes, image_path);
}
void BM_VideoByPathBefore(benchmark::State& state) {
  run_statement(state, kVideoByPath, kDropIndexes, video_path);
}
void BM_VideoByPathAfter(benchmark::State& state) {
  run_statement(state, kVideoByPath, kCreateIndexes, video_path);
}

template <class Find>
void run_find(benchmark::State& state, Find find, std::string (*path_of)(std::int64_t)) {
  const std::int64_t rows = state.range(0);
  use_library(rows);
  {
    Connection connection = open_or_die();
    must(connection.exec(kCreateIndexes));
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    auto found = find(path_of((i++ * 7919) % rows));
    if (!found || !found->has_value()) {
      state.SkipWithError("lookup found no row");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_FindImageByPath(benchmark::State& state) {
  run_find(
      state, [](const std::string& p) { return quillory::find_image_by_path(p, 1); }, image_path);
}
void BM_FindVideoByPath(benchmark::State& state) {
  run_find(
      state, [](const std::string& p) { return quillory::find_video_by_path(p, 1); }, video_path);
}

BENCHMARK(BM_ImageByPathBefore)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageByPathAfter)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageInFolder)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoByPathBefore)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoByPathAfter)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindImageByPath)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindVideoByPath)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
