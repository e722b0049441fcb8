// Photos copied into a watched folder, as a user drops a card's worth of
// files into the library: the real watcher indexes them (hash, decode,
// thumbnail, row per file), then the folder's check asks the fake AI service
// on 127.0.0.1 for their vectors and runs the post-processing.
//
// BM_BulkArrival/N: N small JPEGs (160x120, each different) are made first,
// then copied into the watched folder one after another. watcher_s: from the
// first copy until every file has its row (the watcher's 5 s debounce
// included); check_s: the folder checks that follow (vectors, faces off,
// post-processing) until every photo has its vector. A check asks for at
// most 5,000 vectors, so 20k photos take four checks (checks), which the app
// runs an hour apart unless the user refreshes; their waits are not counted. The per-file
// costs (watcher_ms_per_file, cpu_ms_per_file) should be equal within noise
// at 5k and 20k: a per-file query that scans a table would make them grow
// with N. cpu_s counts every thread of this process (the fake service is
// another); peak_MB is the peak resident size during the case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/db.h"
#include "core/paths.h"
#include "fake_service.h"
#include "folders/detail/folder_checks.h"
#include "folders/folder_store.h"
#include "groups/groups.h"
#include "platform/image_codec/image_codec.h"
#include "process_usage.h"
#include "shell/post_process_wiring.h"

namespace quillory {
namespace {
namespace fs = std::filesystem;
using bench::cpu_seconds;
using bench::peak_memory_mb;
using bench::reset_peak_memory;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
    std::abort();
  }
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const fs::path& run_dir() {
  static const fs::path dir = [] {
    fs::path made =
        fs::temp_directory_path() / ("quillory-bench-bulk-" + std::to_string(::getpid()));
    fs::remove_all(made);
    fs::create_directories(made / "data" / "thumbnails");
    set_app_data_dir(made / "data");
    install_embeddings_post_process_steps();
    install_groups_post_process_steps();
    return made;
  }();
  return dir;
}

// `count` different 160x120 JPEGs under `dir`.
void make_photos(const fs::path& dir, int count) {
  fs::create_directories(dir);
  codec::RasterImage picture;
  picture.width = 160;
  picture.height = 120;
  picture.channels = 3;
  picture.samples.resize(std::size_t{160} * 120 * 3);
  for (int n = 0; n < count; ++n) {
    for (std::size_t i = 0; i < picture.samples.size(); ++i) {
      picture.samples[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(n) * 7 +
                                                     (i * static_cast<std::size_t>(n)) % 251);
    }
    auto jpeg = codec::encode_jpeg(picture, 80);
    must(jpeg.has_value(), "encode a JPEG");
    std::ofstream(dir / ("IMG_" + std::to_string(n) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
  }
}

constexpr const char* kWithoutVectors =
    "SELECT COUNT(*) FROM images WHERE folder_id = ? AND id NOT IN (SELECT id FROM "
    "image_embeddings)";

std::int64_t count_of(const std::string& sql, std::int64_t folder) {
  auto db = initialize_database();
  must(db.has_value(), "open");
  auto count = query_int64(*db, sql, {folder});
  must(count.has_value(), "count");
  return *count;
}

void BM_BulkArrival(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  const fs::path dir = run_dir() / std::to_string(files);
  make_photos(dir / "card", files);
  fs::create_directories(dir / "library");
  std::int64_t folder = 0;
  {
    auto db = initialize_database();
    must(db.has_value(), "open");
    must(execute(*db, "INSERT INTO folders (path) VALUES (?)", {(dir / "library").string()})
             .has_value(),
         "folder");
    folder = db->last_insert_rowid();
  }
  process::Child service = bench::start_fake_service();
  std::promise<void> ready;
  set_folder_watch_ready_hook([&](std::int64_t) { ready.set_value(); });
  std::jthread watcher(
      [&](std::stop_token stop) { (void)start_watching_folder(folder, std::move(stop)); });
  ready.get_future().wait();
  set_folder_watch_ready_hook({});

  reset_peak_memory();
  const double cpu = cpu_seconds();
  const double started = now_seconds();
  double watched = 0, checked = 0;
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(dir / "card")) {
      fs::copy_file(entry.path(), dir / "library" / entry.path().filename());
    }
    const double copied = now_seconds();
    // Rows appear batch by batch; a watcher that stops making progress for
    // a minute has lost files.
    std::int64_t rows = 0;
    double progress = now_seconds();
    while (rows < files) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::int64_t now_rows =
          count_of("SELECT COUNT(*) FROM images WHERE folder_id = ?", folder);
      if (now_rows != rows) progress = now_seconds();
      rows = now_rows;
      if (now_seconds() - progress > 60) break;
    }
    watched = now_seconds();
    state.counters["copy_s"] = copied - started;
    // Reported at once: a failure of the check would hide the counters.
    std::fprintf(stderr, "%d files: %lld rows after %.1f s, %.1f s CPU\n", files,
                 static_cast<long long>(rows), watched - started, cpu_seconds() - cpu);
    if (rows < files) {
      state.SkipWithError(("the watcher indexed only " + std::to_string(rows) + " of " +
                           std::to_string(files) + " files")
                              .c_str());
      break;
    }
    // A check asks vectors for at most 5,000 images and leaves the rest to
    // the next one (the hourly check or a refresh): run checks until none is
    // left, without the waits between them.
    int checks = 0;
    while (checks < 20 && count_of(kWithoutVectors, folder) > 0) {
      must(check_folder_interval(folder).has_value(), "the folder check");
      ++checks;
    }
    state.counters["checks"] = checks;
    checked = now_seconds();
  }
  const double cpu_used = cpu_seconds() - cpu;
  watcher.request_stop();
  watcher.join();
  service.kill();
  const std::int64_t vectors = count_of(
      "SELECT COUNT(*) FROM images WHERE folder_id = ? AND id IN (SELECT id FROM "
      "image_embeddings)",
      folder);
  if (checked > 0 && vectors != files) {
    state.SkipWithError(("only " + std::to_string(vectors) + " of " + std::to_string(files) +
                         " photos got their vector")
                            .c_str());
  }
  state.counters["watcher_s"] = watched - started;
  state.counters["check_s"] = checked - watched;
  state.counters["watcher_ms_per_file"] = (watched - started) * 1e3 / files;
  state.counters["cpu_s"] = cpu_used;
  state.counters["cpu_ms_per_file"] = cpu_used * 1e3 / files;
  state.counters["peak_MB"] = peak_memory_mb();
  fs::remove_all(dir);
}

BENCHMARK(BM_BulkArrival)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
