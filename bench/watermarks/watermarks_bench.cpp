// Watermark previews of a 24-megapixel JPEG (6000 x 4000): end-to-end latency
// of generate_watermark_preview_from_input (decode, composite, JPEG q75) for
// a placed text, a rotated tiled text and a tiled image design, the cost of
// each phase on its own, and the peak resident memory of one preview in a
// fresh child process. Then the design images that are large: the peak memory
// of one preview whose design is a 20000 x 20000 grey PNG, and the cost per
// exported image of marking a series with a 6000 x 6000 design image, tile
// rebuilt per image (apply_watermark) or kept per size (WatermarkPainter).
//
// The JPEG is generated once per run under $TMPDIR (or QUILLORY_BENCH_LIBRARY
// when set, which keeps it between runs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "watermarks/watermarks.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

codec::RasterImage photo(std::uint32_t width, std::uint32_t height) {
  codec::RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = 3;
  image.samples.resize(std::size_t{width} * height * 3);
  std::minstd_rand random(7);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 3;
      const int noise = static_cast<int>(random() % 24);
      image.samples[at] = static_cast<std::uint8_t>((x * 255 / width + noise) % 256);
      image.samples[at + 1] = static_cast<std::uint8_t>((y * 255 / height + noise) % 256);
      image.samples[at + 2] = static_cast<std::uint8_t>(((x + y) * 128 / (width + height)) % 256);
    }
  }
  return image;
}

// The 24 MP JPEG, written by a child process so its buffers never count
// towards this process's peak memory.
const std::string& photo_path() {
  static const std::string path = [] {
    const char* keep = std::getenv("QUILLORY_BENCH_LIBRARY");
    const fs::path dir =
        keep ? fs::path(keep) : fs::temp_directory_path() / "quillory-bench-watermarks";
    fs::create_directories(dir);
    const fs::path file = dir / "photo-24mp.jpg";
    if (!fs::exists(file)) {
      const pid_t child = ::fork();
      if (child == 0) {
        const auto bytes = codec::encode_jpeg(photo(6000, 4000), 90).value();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
    }
    return file.string();
  }();
  return path;
}

// A 400 x 200 logo with a transparent surround.
std::vector<std::uint8_t> logo_png() {
  codec::RasterImage logo;
  logo.width = logo.source_width = 400;
  logo.height = logo.source_height = 200;
  logo.channels = 4;
  logo.samples.assign(400 * 200 * 4, 0);
  for (std::uint32_t y = 40; y < 160; ++y) {
    for (std::uint32_t x = 40; x < 360; ++x) {
      std::uint8_t* p = &logo.samples[(y * 400 + x) * 4];
      p[0] = 240, p[1] = 200, p[2] = 40, p[3] = 255;
    }
  }
  return codec::encode_png(logo).value();
}

CreateWatermarkInput design(int which) {
  CreateWatermarkInput input;
  input.name = "bench";
  if (which == 1) {
    input.mode = WatermarkMode::tiled;
    input.rotation = 30;
    input.text_content = "© Quillory 2026";
  } else if (which == 2) {
    input.watermark_type = WatermarkType::image;
    input.image_data = logo_png();
    input.mode = WatermarkMode::tiled;
  }
  return input;
}

const char* design_name(int which) {
  return which == 0 ? "text_placed" : which == 1 ? "text_tiled_rotated" : "image_tiled";
}

void BM_Preview24MP(benchmark::State& state) {
  const CreateWatermarkInput input = design(static_cast<int>(state.range(0)));
  const std::string& path = photo_path();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = generate_watermark_preview_from_input(path, input);
    if (!jpeg) {
      state.SkipWithError(jpeg.error().text().c_str());
      return;
    }
    bytes = jpeg->size();
  }
  state.SetLabel(design_name(static_cast<int>(state.range(0))));
  state.counters["jpeg_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Preview24MP)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The phases of one preview on their own.
void BM_Decode24MP(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::decode_image_file(photo_path(), codec::ImageFormat::jpeg));
  }
}
BENCHMARK(BM_Decode24MP)->Unit(benchmark::kMillisecond);

void BM_Composite24MP(benchmark::State& state) {
  const auto image = codec::decode_image_file(photo_path(), codec::ImageFormat::jpeg).value();
  Watermark watermark;
  static_cast<CreateWatermarkInput&>(watermark) = design(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(apply_watermark(image, watermark));
  state.SetLabel(design_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Composite24MP)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_EncodeJpegQ75_24MP(benchmark::State& state) {
  const auto image = codec::decode_image_file(photo_path(), codec::ImageFormat::jpeg).value();
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_jpeg(image, 75));
}
BENCHMARK(BM_EncodeJpegQ75_24MP)->Unit(benchmark::kMillisecond);

// Peak resident memory of a process that makes one preview (fork, so the
// benchmark's own buffers do not count).
void BM_Preview24MP_PeakMemory(benchmark::State& state) {
  const CreateWatermarkInput input = design(static_cast<int>(state.range(0)));
  const std::string& path = photo_path();
  long peak_kb = 0;
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The preview job's own steps, called directly: a forked child must not
      // rely on the pool threads of its parent, which it does not have.
      Watermark watermark;
      static_cast<CreateWatermarkInput&>(watermark) = input;
      auto image = codec::decode_image_file(path, codec::ImageFormat::jpeg);
      if (!image) ::_exit(1);
      auto drawn = apply_watermark(*image, watermark);
      image = {};
      if (!drawn) ::_exit(1);
      ::_exit(codec::encode_jpeg(codec::to_rgb8(std::move(*drawn)), 75) ? 0 : 1);
    }
    rusage usage{};
    int status = 0;
    ::wait4(child, &status, 0, &usage);
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
  }
  state.SetLabel(design_name(static_cast<int>(state.range(0))));
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_Preview24MP_PeakMemory)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A grey PNG of side x side black pixels, kept like the photo (written by a
// child process, whose buffers never count here).
std::vector<std::uint8_t> grey_design(std::uint32_t side) {
  const char* keep = std::getenv("QUILLORY_BENCH_LIBRARY");
  const fs::path dir =
      keep ? fs::path(keep) : fs::temp_directory_path() / "quillory-bench-watermarks";
  fs::create_directories(dir);
  const fs::path file = dir / ("grey-" + std::to_string(side) + ".png");
  if (!fs::exists(file)) {
    const pid_t child = ::fork();
    if (child == 0) {
      codec::RasterImage grey;
      grey.width = grey.source_width = side;
      grey.height = grey.source_height = side;
      grey.channels = 1;
      grey.samples.assign(std::size_t{side} * side, 0);
      const auto bytes = codec::encode_png(grey).value();
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Peak resident memory of one preview of a 1000 x 800 picture whose design is
// a 20000 x 20000 grey PNG (about 400 KB), in a fresh child process. The
// design's pixels (400 MB) and their RGBA copy (1.6 GB) would pass the pixel
// budget together; "refused" tells whether it was refused.
void BM_PreviewHugeGreyDesign_PeakMemory(benchmark::State& state) {
  Watermark watermark;
  watermark.watermark_type = WatermarkType::image;
  watermark.image_data = grey_design(20000);
  long peak_kb = 0;
  int refused = 0;
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      const codec::RasterImage image = photo(1000, 800);
      auto drawn = apply_watermark(image, watermark);
      if (!drawn) ::_exit(2);
      ::_exit(codec::encode_jpeg(codec::to_rgb8(std::move(*drawn)), 75) ? 0 : 1);
    }
    rusage usage{};
    int status = 0;
    ::wait4(child, &status, 0, &usage);
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
    refused = WIFEXITED(status) && WEXITSTATUS(status) == 2;
  }
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["refused"] = refused;
}
BENCHMARK(BM_PreviewHugeGreyDesign_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Marking the images of an export, 1200 x 800 each, with a tiled design whose
// image is a 6000 x 6000 grey PNG: range 0 rebuilds the tile for every image
// (what an export did), range 1 keeps it per size. Time is per image.
void BM_MarkExportImages(benchmark::State& state) {
  Watermark watermark;
  watermark.watermark_type = WatermarkType::image;
  watermark.image_data = grey_design(6000);
  watermark.mode = WatermarkMode::tiled;
  const codec::RasterImage image = photo(1200, 800);
  const bool keep_tiles = state.range(0) == 1;
  WatermarkPainter painter(watermark);
  for (auto _ : state) {
    auto drawn = keep_tiles ? painter.apply(image) : apply_watermark(image, watermark);
    if (!drawn) {
      state.SkipWithError(drawn.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(drawn->samples.data());
  }
  state.SetLabel(keep_tiles ? "tile_per_size" : "tile_per_image");
}
BENCHMARK(BM_MarkExportImages)->DenseRange(0, 1)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
