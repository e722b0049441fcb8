// What a command costs on top of the page bridge: a call goes through
// dispatch_command exactly as the IPC handler hands it over, and the
// benchmark waits for the answer (an asynchronous command answers from a
// runtime worker, as in the app). Measured on a migrated database with one
// folder of 2,000 indexed images, each with its vector and a thumbnail file:
//   unknown_command       the dispatcher alone (name lookup, rejection text)
//   get_app_settings      a synchronous command reading two settings
//   list_images/50        an asynchronous page of 50 rows (the plain listing)
//   LendConnection        one initialize_database + close_database pair
//   KnnOnLentConnection   one vec0 KNN (k = 200) over the folder's vectors on
//                         a lent connection (whether the file is mapped for
//                         reads decides how vec0's chunks are read)
// Compare runs before and after a change on an idle machine; the figures
// are per awaited call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "shell/dispatch.h"

namespace {

constexpr int kImages = 10000;
constexpr int kDimensions = 1152;

void must(bool done) {
  if (!done) std::abort();
}

// The data directory lives as long as the run; removed when it ends.
struct Library {
  std::filesystem::path dir;
  Library() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillory-bench-XXXXXX").string();
    must(mkdtemp(pattern.data()) != nullptr);
    dir = pattern;
    quillory::replace_app_data_dir_for_testing(dir);
    std::filesystem::create_directories(dir / "thumbnails");
    auto connection = quillory::initialize_database();
    must(connection.has_value());
    must(connection->exec("BEGIN; INSERT INTO folders (path) VALUES ('/library')").has_value());
    auto image = quillory::Statement::prepare(
        *connection,
        "INSERT INTO images (id, path, folder_id, hash, image_created_at, image_modified_at) "
        "VALUES (?, ?, 1, ?, ?, ?)");
    auto vector = quillory::Statement::prepare(
        *connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
    must(image && vector);
    std::vector<float> values(kDimensions);
    for (std::int64_t id = 1; id <= kImages; ++id) {
      const std::string path = "/library/img_" + std::to_string(id) + ".jpg";
      must(quillory::run_once(*image, {id, path, "hash" + std::to_string(id), 1'600'000'000 + id,
                                       1'600'000'000 + id})
               .has_value());
      for (int d = 0; d < kDimensions; ++d) values[d] = static_cast<float>((id * 31 + d) % 97);
      const auto blob = quillory::vector_to_blob(values);
      must(quillory::run_once(*vector, {id, blob}).has_value());
      std::ofstream(dir / "thumbnails" / (std::to_string(id) + ".jpg")) << "x";
    }
    must(connection->exec("COMMIT").has_value());
    must(quillory::close_database(std::move(*connection)).has_value());
  }
  ~Library() { std::filesystem::remove_all(dir); }
};

void use_library() {
  static Library library;
  quillory::replace_app_data_dir_for_testing(library.dir);
}

// Calls the command and waits for its one answer.
bool call(std::string_view name, const quillory::Json& payload) {
  std::promise<bool> answered;
  auto answer = answered.get_future();
  quillory::dispatch_command(
      name, payload, [&answered](quillory::CommandReply reply) { answered.set_value(reply.ok); });
  return answer.get();
}

void run_command(benchmark::State& state, std::string_view name, const quillory::Json& payload,
                 bool expect_ok) {
  use_library();
  if (call(name, payload) != expect_ok) state.SkipWithError("unexpected answer");
  for (auto _ : state) benchmark::DoNotOptimize(call(name, payload));
}

void BM_UnknownCommand(benchmark::State& state) {
  run_command(state, "no_such_command", quillory::Json::object(), false);
}
BENCHMARK(BM_UnknownCommand)->Unit(benchmark::kMicrosecond);

void BM_GetAppSettings(benchmark::State& state) {
  run_command(state, "get_app_settings", quillory::Json::object(), true);
}
BENCHMARK(BM_GetAppSettings)->Unit(benchmark::kMicrosecond);

void BM_ListImages(benchmark::State& state) {
  quillory::Json payload = {{"folderId", 1}, {"offset", 0}, {"limit", state.range(0)}};
  run_command(state, "list_images", payload, true);
}
BENCHMARK(BM_ListImages)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_LendConnection(benchmark::State& state) {
  use_library();
  for (auto _ : state) {
    auto connection = quillory::initialize_database();
    if (!connection) {
      state.SkipWithError("initialize_database failed");
      break;
    }
    benchmark::DoNotOptimize(quillory::close_database(std::move(*connection)));
  }
}
BENCHMARK(BM_LendConnection)->Unit(benchmark::kMicrosecond);

void BM_KnnOnLentConnection(benchmark::State& state) {
  use_library();
  std::vector<float> query(kDimensions);
  for (int d = 0; d < kDimensions; ++d) query[d] = static_cast<float>(d % 89);
  const auto blob = quillory::vector_to_blob(query);
  for (auto _ : state) {
    auto connection = quillory::initialize_database();
    must(connection.has_value());
    {
      auto knn = quillory::Statement::prepare(
          *connection, "SELECT id, distance FROM image_embeddings WHERE vector MATCH ? AND k = ?");
      must(knn.has_value());
      must(quillory::bind_values(*knn, {blob, 200}).has_value());
      int rows = 0;
      while (knn->step().value_or(false)) ++rows;
      benchmark::DoNotOptimize(rows);
    }
    must(quillory::close_database(std::move(*connection)).has_value());
  }
}
BENCHMARK(BM_KnnOnLentConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
