// The whole indexing pipeline, from add_folder to the status "ready", on a
// generated library of mixed sizes and formats, with the fake AI service on
// 127.0.0.1 answering at once; beside it, in the same run, the yardstick
// script (sha256sum + vipsthumbnail + vips resize to a PNG, one file at a
// time on one core).
//
// Reported: CPU per image (user + system time of this process, all threads;
// the fake service's own work is not counted) and wall time, for both, and
// their ratios (baseline / ours: above 1 means the app is cheaper or faster),
// and how many request pictures the fill took from the scan's decode.
// QUILLORY_BENCH_FILES sets the library size (default 120);
// QUILLORY_BENCH_BASELINE=0 skips the yardstick (profiling runs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/db.h"
#include "core/paths.h"
#include "embeddings/detail/request_picture_store.h"
#include "fake_service.h"
#include "folders/commands.h"
#include "folders/folder_tasks.h"
#include "groups/groups.h"
#include "media/folder_rows.h"
#include "pipeline/generated_library.h"
#include "platform/process/process.h"
#include "shell/post_process_wiring.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
    std::abort();
  }
}

// A directory of this run's own under the temporary directory.
fs::path run_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("quillory-bench-pipeline-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Measured {
  double cpu = 0;
  double wall = 0;
};

// add_folder, then wait for the folder's status to become "ready".
Measured index_library(const fs::path& root, std::int64_t expected_images) {
  const double cpu_start = cpu_seconds(RUSAGE_SELF);
  const double wall_start = now_seconds();
  auto folder = add_folder(AddFolderArgs{.folder_path = root.string()});
  must(folder.has_value(), "add_folder");
  Folder current;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto read = get_folder(folder->id);
    must(read.has_value(), "read the folder");
    current = *read;
    if (current.indexing_status == "ready" || current.indexing_status == "failed") break;
  }
  const Measured measured{cpu_seconds(RUSAGE_SELF) - cpu_start, now_seconds() - wall_start};
  stop_folder_tasks(folder->id);
  must(current.indexing_status == "ready", "the folder ends ready");
  must(current.images_count == expected_images && current.indexed_count == expected_images,
       "every image indexed and embedded (" + std::to_string(current.images_count) + " rows, " +
           std::to_string(current.indexed_count) + " vectors)");
  return measured;
}

Measured run_baseline(const std::vector<bench::LibraryFile>& files) {
  const fs::path manifest = run_dir("baseline") / "files.txt";
  bench::write_manifest(files, manifest);
  process::Command command;
  command.program = "/bin/bash";
  command.args = {std::string(QUILLORY_SOURCE_DIR) + "/bench/pipeline/pipeline_baseline.sh",
                  manifest.string()};
  command.stderr_mode = process::Stdio::inherit;
  const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  const double wall_start = now_seconds();
  auto child = process::Child::spawn(command);
  must(child.has_value(), "start the baseline script");
  auto status = child->wait();
  must(status.has_value() && status->success(), "the baseline script");
  const Measured measured{cpu_seconds(RUSAGE_CHILDREN) - cpu_start, now_seconds() - wall_start};
  fs::remove_all(manifest.parent_path());
  return measured;
}

void BM_AddFolderToReady(benchmark::State& state) {
  const int count = env_int("QUILLORY_BENCH_FILES", 120);
  const std::vector<bench::LibraryFile> files = bench::generated_library(count);
  std::uintmax_t bytes = 0;
  std::uint64_t pixels = 0;
  for (const auto& file : files) {
    bytes += file.bytes;
    pixels += std::uint64_t{file.width} * file.height;
  }
  const fs::path data = run_dir("data");
  set_app_data_dir(data);
  fs::create_directories(data / "thumbnails");
  must(initialize_database().has_value(), "open the database");
  install_embeddings_post_process_steps();
  install_groups_post_process_steps();
  process::Child service = bench::start_fake_service();

  Measured ours;
  for (auto _ : state) ours = index_library(files.front().path.parent_path(), count);
  state.counters["images"] = count;
  state.counters["library_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["library_MP"] = static_cast<double>(pixels) / 1e6;
  state.counters["cpu_ms_per_image"] = ours.cpu * 1e3 / count;
  state.counters["wall_s"] = ours.wall;
  // Request pictures the fill took from the scan instead of decoding again.
  const auto kept = embeddings_detail::request_picture_store().counts();
  state.counters["pictures_from_scan"] = static_cast<double>(kept.taken);
  state.counters["pictures_held_peak_MB"] = static_cast<double>(kept.peak_bytes) / 1e6;
  if (env_int("QUILLORY_BENCH_BASELINE", 1) != 0) {
    const Measured baseline = run_baseline(files);
    state.counters["baseline_cpu_ms_per_image"] = baseline.cpu * 1e3 / count;
    state.counters["baseline_wall_s"] = baseline.wall;
    state.counters["cpu_ratio"] = baseline.cpu / ours.cpu;
    state.counters["wall_ratio"] = baseline.wall / ours.wall;
  }
  service.kill();
  fs::remove_all(data.parent_path());
}
BENCHMARK(BM_AddFolderToReady)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
