// Export of a collection of 500 twelve-megapixel JPEGs into its side folder:
// byte copies, and re-encodes with a watermark. Reports files per second and
// the process's peak resident memory. Run each case in its own process
// (--benchmark_filter) for a meaningful peak.
//
// The 500 members are hard links of one generated photo, so the source bytes
// come from the page cache after the first read; the figures are the cost of
// our pipeline, not of the disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "collections/detail/export_job.h"
#include "core/db.h"
#include "core/paths.h"
#include "platform/image_codec/image_codec.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
constexpr int kMembers = 500;
std::size_t source_bytes = 0;  // size of the one generated photo

// A 4000 x 3000 photo-like gradient with some texture, as JPEG quality 90.
std::vector<std::uint8_t> twelve_megapixel_jpeg() {
  codec::RasterImage image;
  image.width = 4000;
  image.height = 3000;
  image.channels = 3;
  image.source_width = image.width;
  image.source_height = image.height;
  image.samples.resize(std::size_t{image.width} * image.height * 3);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const auto grain = static_cast<std::uint8_t>((noise >> 16) & 15);
      std::uint8_t* pixel = &image.samples[(std::size_t{y} * image.width + x) * 3];
      pixel[0] = static_cast<std::uint8_t>(x * 255 / image.width + grain);
      pixel[1] = static_cast<std::uint8_t>(y * 255 / image.height + grain);
      pixel[2] = static_cast<std::uint8_t>((x + y) % 200 + grain);
    }
  }
  return codec::encode_jpeg(image, 90).value();
}

// A data directory and library with one collection of kMembers images.
struct Library {
  fs::path root;
  std::int64_t collection = 0;

  Library() {
    char pattern[] = "/tmp/quillory-export-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    replace_app_data_dir_for_testing(root / "data");
    fs::create_directories(root / "data");
    fs::create_directories(root / "lib" / "photos");
    const auto jpeg = twelve_megapixel_jpeg();
    source_bytes = jpeg.size();
    std::ofstream(root / "lib" / "photos" / "IMG_0000.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    auto connection = initialize_database().value();
    (void)execute(connection, "INSERT INTO folders (path) VALUES (?)", {(root / "lib").string()});
    (void)execute(connection, "INSERT INTO collections (name, folder_id) VALUES ('Bench', 1)");
    (void)connection.exec("BEGIN");
    for (int i = 0; i < kMembers; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      const fs::path path = root / "lib" / "photos" / name;
      if (i > 0) fs::create_hard_link(root / "lib" / "photos" / "IMG_0000.jpg", path);
      (void)execute(connection,
                    "INSERT INTO images (path, folder_id, hash, image_created_at, "
                    "image_modified_at) VALUES (?, 1, 'h', 0, 0)",
                    {path.string()});
      (void)execute(connection,
                    "INSERT INTO collection_images (collection_id, image_id, added_manually) "
                    "VALUES (1, ?, 1)",
                    {connection.last_insert_rowid()});
    }
    (void)connection.exec("COMMIT");
    collection = 1;
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void report(benchmark::State& state) {
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(kMembers) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["source_MiB"] = static_cast<double>(source_bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ExportCopies(benchmark::State& state) {
  Library library;
  for (auto _ : state) {
    auto target =
        collections_detail::materialize_to_folder(ExportKind::collection, library.collection, {});
    if (!target) state.SkipWithError("export failed");
  }
  report(state);
}
BENCHMARK(BM_ExportCopies)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A text design at the editor's defaults (bottom right, 10 % of the shorter
// side, 80 % opacity): each member is decoded, marked and re-encoded at JPEG
// quality 75.
void BM_ExportWatermarked(benchmark::State& state) {
  Library library;
  CreateWatermarkInput input;
  input.name = "bench";
  input.text_content = "Quillory";
  const Watermark design = create_watermark(input).value();
  const collections_detail::ImageMark mark = [&](const codec::RasterImage& image) {
    return apply_watermark(image, design);
  };
  for (auto _ : state) {
    auto target =
        collections_detail::materialize_to_folder(ExportKind::collection, library.collection, mark);
    if (!target) state.SkipWithError("export failed");
  }
  report(state);
}
BENCHMARK(BM_ExportWatermarked)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
