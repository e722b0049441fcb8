// What optimising one photo costs as the library grows. The optimiser moves
// every row on the photo's path to its WebP (library folders nest, each with
// its own row), and a WebP that arrives without a row looks for the row an
// interrupted run left on its source: both must find their rows through the
// (path, folder_id) index, never by reading the library.
//
// Each library size is that many rows in an outer folder, a tenth of them
// also in an inner folder below it (one directory per hundred rows; the
// files of the rows are not needed). Per iteration a small real JPEG is
// put in the inner folder with a row in each folder, then:
//   OptimiseCatalogued: the outer folder's changed-file handler optimises
//                       it (decode, encode, files moved, both rows written);
//   NewWebp:            a lossy WebP arrives in the inner folder without a
//                       row and is indexed.
// The goal: the figures at 100k rows are those at 1k.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "images/bench_library.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "platform/image_codec/image_codec.h"

namespace {

namespace fs = std::filesystem;
using quillory::Connection;
using quillory::Statement;
using quillory::bench::must;
using quillory::bench::open_or_die;
using quillory::bench::step_or_die;

constexpr std::int64_t kOuter = 1;
constexpr std::int64_t kInner = 2;

fs::path outer_root(std::int64_t rows) {
  return fs::temp_directory_path() / ("quillory-optimise-bench-" + std::to_string(rows));
}
fs::path inner_root(std::int64_t rows) { return outer_root(rows) / "Trips"; }

constexpr std::string_view kInsertImage =
    "INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at) "
    "VALUES (?, ?, ?, 0, 0)";

void fill(std::int64_t rows) {
  fs::remove_all(outer_root(rows));
  fs::create_directories(inner_root(rows));
  fs::create_directories(quillory::app_data_dir() / "thumbnails");
  Connection connection = open_or_die();
  must(connection.exec("BEGIN"));
  must(connection.exec("INSERT INTO folders (id, path, to_optimize, max_side_size) VALUES (" +
                       std::to_string(kOuter) + ", '" + outer_root(rows).string() + "', 1, 1920)"));
  must(connection.exec("INSERT INTO folders (id, path) VALUES (" + std::to_string(kInner) + ", '" +
                       inner_root(rows).string() + "')"));
  auto image = Statement::prepare(connection, kInsertImage);
  if (!image) std::abort();
  for (std::int64_t i = 0; i < rows; ++i) {
    const bool inner = i % 10 == 0;
    const fs::path root = inner ? inner_root(rows) : outer_root(rows);
    const std::string path =
        (root / ("dir_" + std::to_string(i / 100)) / ("img_" + std::to_string(i) + ".jpg"))
            .string();
    const std::string hash = "h" + std::to_string(i);
    must(quillory::bind_values(*image, {path, kOuter, hash}));
    step_or_die(*image);
    if (!inner) continue;
    must(quillory::bind_values(*image, {path, kInner, hash}));
    step_or_die(*image);
  }
  must(connection.exec("COMMIT"));
}

struct LibraryFiles {
  ~LibraryFiles() {
    for (std::int64_t rows : {1'000, 100'000}) fs::remove_all(outer_root(rows));
  }
};
LibraryFiles library_files;

const quillory::codec::RasterImage& picture() {
  static const quillory::codec::RasterImage made = [] {
    quillory::codec::RasterImage picture;
    picture.width = 64;
    picture.height = 48;
    picture.channels = 3;
    picture.source_width = 64;
    picture.source_height = 48;
    picture.samples.resize(std::size_t{64} * 48 * 3);
    for (std::size_t i = 0; i < picture.samples.size(); ++i) {
      picture.samples[i] = static_cast<std::uint8_t>(i * 7);
    }
    return picture;
  }();
  return made;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A new photo in the inner folder, with a row in each folder; its path.
std::string add_photo(std::int64_t rows, std::int64_t serial) {
  static const std::vector<std::uint8_t> jpeg = [] {
    auto bytes = quillory::codec::encode_jpeg(picture(), 90);
    if (!bytes) std::abort();
    return *bytes;
  }();
  const fs::path path = inner_root(rows) / ("shot_" + std::to_string(serial) + ".jpg");
  write(path, jpeg);
  Connection connection = open_or_die();
  auto image = Statement::prepare(connection, kInsertImage);
  if (!image) std::abort();
  for (const std::int64_t folder : {kOuter, kInner}) {
    must(quillory::bind_values(*image, {path.string(), folder, "shot"}));
    step_or_die(*image);
  }
  return path.string();
}

const quillory::ChangedImageVectorSource no_vectors =
    [](const quillory::Image&) -> quillory::Result<std::optional<std::vector<float>>> {
  return std::nullopt;
};

void BM_OptimiseCatalogued(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  quillory::bench::use_library(rows, fill);
  static std::int64_t serial = 0;  // names stay new across repetitions
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = add_photo(rows, serial++);
    auto row = quillory::get_image_by_path(path, kOuter);
    if (!row) std::abort();
    state.ResumeTiming();
    if (!quillory::process_changed_image_file(kOuter, "", *row, true, 1920, no_vectors)) {
      state.SkipWithError("the optimisation failed");
      break;
    }
  }
}

void BM_NewWebp(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  quillory::bench::use_library(rows, fill);
  auto bytes = quillory::codec::encode_webp_lossy(picture(), 95.0f);
  if (!bytes) std::abort();
  static std::int64_t serial = 0;  // names stay new across repetitions
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path webp = inner_root(rows) / ("new_" + std::to_string(serial++) + ".webp");
    write(webp, *bytes);
    state.ResumeTiming();
    if (!quillory::process_new_image_file(webp.string(), kInner, "", false, 1920)) {
      state.SkipWithError("the new file failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_OptimiseCatalogued)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewWebp)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
