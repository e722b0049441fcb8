// The CPU work of one re-imagining around the service call: the request
// picture from a 12 MP camera JPEG (decode, Lanczos3 to a 1024 short side,
// JPEG q75, base64), and the stored variant from a reply (strict base64,
// PNG decode, lossless WebP).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "reimagine/detail/base64.h"
#include "reimagine/detail/request_picture.h"
#include "reimagine/detail/variant_store.h"

namespace quillory {
namespace {

using namespace reimagine_detail;

// A smooth gradient with mild noise: compresses roughly like a photograph,
// unlike a flat or purely random picture.
codec::RasterImage photo_like(std::uint32_t width, std::uint32_t height) {
  codec::RasterImage image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.samples.resize(std::size_t{width} * height * 3);
  std::mt19937 noise(7);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const int jitter = static_cast<int>(noise() % 9) - 4;
      image.samples[i++] =
          static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / width) + jitter, 0, 255));
      image.samples[i++] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>(y * 255 / height) + jitter, 0, 255));
      image.samples[i++] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>((x + y) * 255 / (width + height)) + jitter, 0, 255));
    }
  }
  image.source_width = width;
  image.source_height = height;
  return image;
}

void BM_RequestPictureFrom12MpJpeg(benchmark::State& state) {
  const auto jpeg = codec::encode_jpeg(photo_like(4032, 3024), 90).value();
  const codec::DecodeOptions options = request_decode_options();
  for (auto _ : state) {
    auto picture = codec::decode_image(jpeg, codec::ImageFormat::jpeg, options);
    auto text = encode_request_picture(*picture, {});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RequestPictureFrom12MpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reply of the given size as the service sends it: a base64 PNG.
void BM_StoredVariantFromPngReply(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::string reply = base64_encode(codec::encode_png(photo_like(width, height)).value());
  std::size_t webp_bytes = 0;
  for (auto _ : state) {
    auto picture = decode_reply_picture(reply, {});
    auto webp = codec::encode_webp_lossless(*picture);
    webp_bytes = webp->size();
    benchmark::DoNotOptimize(webp);
  }
  state.counters["webp_bytes"] = static_cast<double>(webp_bytes);
}
BENCHMARK(BM_StoredVariantFromPngReply)
    ->Args({1024, 1024})
    ->Args({1824, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
