// Image indexing costs: thumbnails of a 12 MP JPEG with DCT-scaled decoding
// against a full decode, hashing throughput, indexing new images end to end
// (hash + decode + thumbnail + row, several files at once as the scans may),
// peak memory of a 50 MP thumbnail, and list_images pages beside the bare
// vec0 query they wrap.
//
// Files are generated once per run under $TMPDIR. QUILLORY_BENCH_FILES sets
// how many 12 MP JPEGs the indexing case uses (default 200) and
// QUILLORY_BENCH_VECTORS the size of the listing library (default 10000);
// QUILLORY_BENCH_LIBRARY names a directory that keeps the JPEGs between runs
// (and for bench/images/images_compare.sh).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/db.h"
#include "core/paths.h"
#include "embeddings/search_embedding.h"
#include "images/commands.h"
#include "images/indexing.h"
#include "images/listing.h"
#include "media/sizes.h"
#include "images/thumbnails.h"
#include "platform/image_codec/image_codec.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Photo-like content: smooth gradients with noise, so the JPEG is neither
// trivially small nor pure noise.
codec::RasterImage photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  codec::RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = 3;
  image.samples.resize(std::size_t{width} * height * 3);
  std::minstd_rand random(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 3;
      const int noise = static_cast<int>(random() % 24);
      image.samples[at] = static_cast<std::uint8_t>((x * 255 / width + noise + seed) % 256);
      image.samples[at + 1] = static_cast<std::uint8_t>((y * 255 / height + noise) % 256);
      image.samples[at + 2] = static_cast<std::uint8_t>(((x + y) * 128 / (width + height) + noise) % 256);
    }
  }
  return image;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One scratch directory per run: a data directory and generated files.
struct Workspace {
  fs::path root;
  Workspace() {
    root = fs::temp_directory_path() / ("quillory-images-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "data" / "thumbnails");
    replace_app_data_dir_for_testing(root / "data");
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};
Workspace& workspace() {
  static Workspace space;
  return space;
}

const std::vector<std::uint8_t>& jpeg_12mp() {
  static const std::vector<std::uint8_t> bytes = codec::encode_jpeg(photo(4000, 3000, 1), 90).value();
  return bytes;
}

// The thumbnail pipeline on bytes in memory, with or without DCT scaling.
void thumbnail_of(const std::vector<std::uint8_t>& jpeg, bool scaled) {
  codec::DecodeOptions options;
  if (scaled) {
    options.minimum_size = [](codec::Size stored) {
      const codec::Size t = thumbnail_size(stored);
      return codec::Size{t.width * 2, t.height * 2};
    };
  }
  auto image = codec::to_rgb8(codec::decode_image(jpeg, codec::ImageFormat::jpeg, options).value());
  const codec::Size size = thumbnail_size({image.source_width, image.source_height});
  auto small = codec::resize_lanczos3(image, size.width, size.height).value();
  benchmark::DoNotOptimize(codec::encode_jpeg(small, 75).value());
}

void BM_Thumbnail12MP_DctScaled(benchmark::State& state) {
  const auto& jpeg = jpeg_12mp();
  for (auto _ : state) thumbnail_of(jpeg, true);
}
BENCHMARK(BM_Thumbnail12MP_DctScaled)->Unit(benchmark::kMillisecond);

void BM_Thumbnail12MP_FullDecode(benchmark::State& state) {
  const auto& jpeg = jpeg_12mp();
  for (auto _ : state) thumbnail_of(jpeg, false);
}
BENCHMARK(BM_Thumbnail12MP_FullDecode)->Unit(benchmark::kMillisecond);

// The 12 MP JPEG with an Exif segment holding only an Orientation tag
// (little-endian), as a camera writes it.
std::vector<std::uint8_t> jpeg_12mp_tagged(std::uint8_t orientation) {
  const std::vector<std::uint8_t> segment = {
      0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2a, 0, 8, 0, 0, 0,
      1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> jpeg = jpeg_12mp();
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// A full decode as optimisation, previews and watermarked exports make it:
// orientation 1 is the stored picture, 3 turns it half round, 6 a quarter
// (rows become columns).
void BM_Decode12MP_ByOrientation(benchmark::State& state) {
  const auto jpeg = jpeg_12mp_tagged(static_cast<std::uint8_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::decode_image(jpeg, codec::ImageFormat::jpeg).value());
  }
}
BENCHMARK(BM_Decode12MP_ByOrientation)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

// The thumbnail of a photo taken sideways: turned after the scaled decode.
void BM_Thumbnail12MP_DctScaled_Orientation6(benchmark::State& state) {
  const auto jpeg = jpeg_12mp_tagged(6);
  for (auto _ : state) thumbnail_of(jpeg, true);
}
BENCHMARK(BM_Thumbnail12MP_DctScaled_Orientation6)->Unit(benchmark::kMillisecond);

void BM_HashFile64MiB(benchmark::State& state) {
  const fs::path path = workspace().root / "hash.bin";
  if (!fs::exists(path)) {
    std::vector<std::uint8_t> bytes(64u << 20);
    std::minstd_rand random(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    write_bytes(path, bytes);
  }
  for (auto _ : state) benchmark::DoNotOptimize(calculate_file_hash(path.string()).value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_HashFile64MiB)->Unit(benchmark::kMillisecond);

// New images of one folder indexed by `threads` workers, each file one
// process_new_image_file call (hash, times, row, thumbnail). Reported as
// files per second.
void BM_IndexNewImages12MP(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const std::size_t count = env_count("QUILLORY_BENCH_FILES", 200);
  workspace();  // the data directory
  // QUILLORY_BENCH_LIBRARY keeps the generated files for images_compare.sh.
  const char* kept = std::getenv("QUILLORY_BENCH_LIBRARY");
  const fs::path folder = kept ? fs::path(kept) : workspace().root / "library";
  static std::vector<std::string> files;
  if (files.empty()) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < count; ++i) {
      // Distinct bytes per file; the content varies by its seed.
      const fs::path path = folder / ("IMG_" + std::to_string(i) + ".jpg");
      if (!fs::exists(path)) {
        write_bytes(path, codec::encode_jpeg(photo(4000, 3000, static_cast<std::uint32_t>(i)), 90).value());
      }
      files.push_back(path.string());
    }
  }
  std::atomic<int> failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto connection = initialize_database();
      (void)connection->exec("DELETE FROM images; DELETE FROM folders;");
      (void)connection->exec("INSERT INTO folders (id, path) VALUES (1, '" + folder.string() + "')");
    }
    fs::remove_all(workspace().root / "data" / "thumbnails");
    fs::create_directories(workspace().root / "data" / "thumbnails");
    state.ResumeTiming();
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
          if (!process_new_image_file(files[i], 1, "", false, 1920)) ++failed;
        }
      });
    }
  }
  state.counters["failed"] = static_cast<double>(failed.load());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files.size() * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["files_per_s_per_thread"] = benchmark::Counter(
      static_cast<double>(files.size() * state.iterations()) / threads, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexNewImages12MP)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Peak resident memory while making the thumbnail of a 50 MP JPEG; only
// meaningful as the first case of its process:
//   bench_images --benchmark_filter=Thumbnail50MP
void BM_Thumbnail50MP_PeakMemory(benchmark::State& state) {
  const fs::path path = workspace().root / "big.jpg";
  if (!fs::exists(path)) {
    // Made in a child process, so that its own buffers do not count here.
    const pid_t child = ::fork();
    if (child == 0) {
      write_bytes(path, codec::encode_jpeg(photo(8660, 5773, 3), 90).value());
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::int64_t id = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(make_image_thumbnail(Image{.id = ++id, .path = path.string()}).value());
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  state.counters["peak_rss_MB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
  state.counters["rss_growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Thumbnail50MP_PeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// A library of N images with vectors in one folder (of two), for the listings.
std::size_t listing_library() {
  static const std::size_t count = [] {
    workspace();  // the data directory
    const std::size_t n = env_count("QUILLORY_BENCH_VECTORS", 10000);
    auto connection = initialize_database();
    (void)connection->exec("BEGIN; DELETE FROM images; DELETE FROM folders;"
                           "INSERT INTO folders (id, path) VALUES (1, '/lib'), (2, '/other');");
    auto image = Statement::prepare(*connection,
                                    "INSERT INTO images (id, path, folder_id, hash, image_modified_at) "
                                    "VALUES (?, ?, ?, 'h', ?)");
    auto vector = Statement::prepare(*connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
    std::minstd_rand random(11);
    std::vector<float> values(1152);
    for (std::size_t i = 1; i <= n; ++i) {
      (void)image->bind_int64(1, static_cast<std::int64_t>(i));
      (void)image->bind_text(2, "/lib/" + std::to_string(i) + ".jpg");
      (void)image->bind_int64(3, i % 10 == 0 ? 2 : 1);
      (void)image->bind_int64(4, static_cast<std::int64_t>(random() % 1000000));
      (void)image->step();
      (void)image->reset();
      for (float& v : values) v = static_cast<float>(random() % 2000) / 1000.0f - 1.0f;
      (void)vector->bind_int64(1, static_cast<std::int64_t>(i));
      (void)vector->bind_blob(2, vector_to_blob(values));
      (void)vector->step();
      (void)vector->reset();
    }
    image = std::unexpected(DbFailure{});
    vector = std::unexpected(DbFailure{});
    (void)connection->exec("COMMIT");
    return n;
  }();
  return count;
}

void BM_ListImagesPlainPage(benchmark::State& state) {
  listing_library();
  SearchVectorCache cache;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list_images({.folder_id = 1, .offset = 0, .limit = 96}, search_vectors_from(cache)).value());
  }
}
BENCHMARK(BM_ListImagesPlainPage)->Unit(benchmark::kMillisecond);

void BM_ListImagesSimilarPage(benchmark::State& state) {
  listing_library();
  SearchVectorCache cache;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        list_images({.folder_id = 1, .offset = 0, .limit = 96, .image_id = 1}, search_vectors_from(cache)).value());
  }
}
BENCHMARK(BM_ListImagesSimilarPage)->Unit(benchmark::kMillisecond);

// The bare KNN the similar listing wraps, on its own connection per query
// as the listing opens one.
void BM_BareVec0Knn(benchmark::State& state) {
  listing_library();
  for (auto _ : state) {
    auto connection = initialize_database();
    auto query = Statement::prepare(
        *connection,
        "SELECT id, distance FROM image_embeddings WHERE vector MATCH "
        "(SELECT vector FROM image_embeddings WHERE id = 1) and k = 200");
    std::size_t rows = 0;
    while (query->step().value_or(false)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_BareVec0Knn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
