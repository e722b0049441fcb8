// Every operation of the system opens and closes its own connection, so the
// cost of initialize_database + close_database on an up-to-date database is
// paid by every command and every indexed file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/db.h"
#include "core/paths.h"

namespace {

std::filesystem::path make_migrated_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillory-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  quillory::replace_app_data_dir_for_testing(pattern);
  auto connection = quillory::initialize_database();  // applies the migrations once
  if (!connection || !quillory::close_database(std::move(*connection))) std::abort();
  return pattern;
}

void BM_OpenAndCloseUpToDateDatabase(benchmark::State& state) {
  const auto dir = make_migrated_dir();
  for (auto _ : state) {
    auto connection = quillory::initialize_database();
    if (!connection) {
      state.SkipWithError("initialize_database failed");
      break;
    }
    auto closed = quillory::close_database(std::move(*connection));
    benchmark::DoNotOptimize(closed);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenAndCloseUpToDateDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
