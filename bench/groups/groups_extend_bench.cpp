// The group filling pass of one folder, end to end on a real database: our
// assignment beside the literal pair-by-pair definition in the same run. Each
// literal run checks that it wrote exactly the rows ours wrote (same groups,
// images and order).
//
// Folders of 10k, 50k and 100k images × 10 and 50 groups; every group has 10
// manual samples and 2 keywords. Images lie around the groups' centres at
// random spreads, so some fall within the thresholds and most do not. The
// repeating rule runs on every size, the non-repeating rule on the largest.
// Databases are built once under $TMPDIR/quillory-bench-groups-<n>-<g> and
// reused by later runs. Peak memory: run one benchmark per process
// (--benchmark_filter) and read its maximum resident size (/usr/bin/time -v).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "groups/detail/filling.h"

namespace {

using quillory::Connection;
using quillory::Statement;
using quillory::groups_detail::Scoring;

constexpr std::size_t kDim = 1152;
constexpr int kSamples = 10;
constexpr int kKeywords = 2;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup failed: %s\n", what);
    std::abort();
  }
}

void build_folder(const Connection& db, std::int64_t images, std::int64_t groups) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> spread(0.0f, 1.5f);
  check(db.exec("BEGIN IMMEDIATE").has_value(), "begin");
  check(db.exec("INSERT INTO folders (path) VALUES ('/bench')").has_value(), "folder");
  std::vector<std::vector<float>> centres(static_cast<std::size_t>(groups),
                                          std::vector<float>(kDim));
  for (auto& centre : centres) {
    for (float& x : centre) x = unit(rng);
  }
  auto image = Statement::prepare(db,
                                  "INSERT INTO images (path, folder_id, hash, image_created_at, "
                                  "image_modified_at) VALUES (?, 1, 'h', 0, ?)");
  auto vector = Statement::prepare(db, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  check(image && vector, "prepare");
  std::vector<float> v(kDim);
  for (std::int64_t i = 1; i <= images; ++i) {
    const auto& centre = centres[static_cast<std::size_t>((i - 1) % groups)];
    const float scale = i <= groups * kSamples ? 0.1f : spread(rng);
    for (std::size_t k = 0; k < kDim; ++k) v[k] = centre[k] + scale * unit(rng);
    const std::string path = "/bench/" + std::to_string(i) + ".jpg";
    check(quillory::run_once(*image, {path, i * 60}).has_value(), "image");
    const auto blob = quillory::vector_to_blob(v);
    check(quillory::run_once(*vector, {i, blob}).has_value(), "vector");
  }
  auto group = Statement::prepare(db, "INSERT INTO groups (name, folder_id) VALUES ('g', 1)");
  auto member = Statement::prepare(
      db, "INSERT INTO group_images (group_id, image_id, added_manually) VALUES (?, ?, 1)");
  auto keyword = Statement::prepare(
      db, "INSERT INTO group_keywords (group_id, keyword, vector) VALUES (?, 'k', ?)");
  check(group && member && keyword, "prepare groups");
  for (std::int64_t g = 1; g <= groups; ++g) {
    check(quillory::run_once(*group, {}).has_value(), "group");
    // Image i sits at centre (i - 1) % groups; the first ones, close to it,
    // are the samples of the group of that centre.
    for (std::int64_t s = 0; s < kSamples; ++s) {
      check(quillory::run_once(*member, {g, g + s * groups}).has_value(), "member");
    }
    for (int k = 0; k < kKeywords; ++k) {
      const auto& centre = centres[static_cast<std::size_t>(g - 1)];
      for (std::size_t d = 0; d < kDim; ++d) {
        v[d] = k == 0 ? centre[d] * 0.00036f : 0.00036f * unit(rng);
      }
      const auto blob = quillory::vector_to_blob(v);
      check(quillory::run_once(*keyword, {g, blob}).has_value(), "keyword");
    }
  }
  check(db.exec("COMMIT").has_value(), "commit");
}

// Points the data directory at the folder's database, building it first
// when it is not there yet.
void use_folder(std::int64_t images, std::int64_t groups) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("quillory-bench-groups-" + std::to_string(images) + "-" + std::to_string(groups));
  const bool built = std::filesystem::exists(dir / "data.db.ready");
  if (!built) std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  quillory::replace_app_data_dir_for_testing(dir);
  if (built) return;
  auto db = quillory::initialize_database();
  check(db.has_value(), "open");
  build_folder(*db, images, groups);
  check(quillory::close_database(std::move(*db)).has_value(), "close");
  std::filesystem::create_directories(dir / "data.db.ready");
}

std::vector<std::pair<std::int64_t, std::int64_t>> automatic_rows() {
  auto db = quillory::initialize_database();
  check(db.has_value(), "open");
  auto rows = Statement::prepare(
      *db, "SELECT group_id, image_id FROM group_images WHERE added_manually = 0 ORDER BY id");
  check(rows.has_value(), "rows");
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  while (*rows->step()) out.emplace_back(rows->column_int64(0), rows->column_int64(1));
  return out;
}

void run_pass(benchmark::State& state, Scoring scoring) {
  const std::int64_t images = state.range(0);
  const std::int64_t groups = state.range(1);
  const bool non_repeating = state.range(2) != 0;
  use_folder(images, groups);
  for (auto _ : state) {
    check(quillory::groups_detail::extend_groups_with(1, non_repeating, scoring).has_value(),
          "pass");
  }
  const auto rows = automatic_rows();
  state.counters["rows"] = static_cast<double>(rows.size());
  if (scoring == Scoring::literal) {
    check(quillory::groups_detail::extend_groups_with(1, non_repeating, Scoring::fast).has_value(),
          "pass");
    if (automatic_rows() != rows) state.SkipWithError("rows differ from our pass");
  }
}

void BM_ExtendGroupsOurs(benchmark::State& state) { run_pass(state, Scoring::fast); }
void BM_ExtendGroupsLiteral(benchmark::State& state) { run_pass(state, Scoring::literal); }

void sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t images : {10000, 50000, 100000}) {
    for (const std::int64_t groups : {10, 50}) b->Args({images, groups, 0});
  }
  b->Args({100000, 50, 1});
  b->ArgNames({"images", "groups", "non_repeating"});
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_ExtendGroupsOurs)->Apply(sizes);
BENCHMARK(BM_ExtendGroupsLiteral)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
