// Lanczos3 resampling, separable: each output row first gathers its source
// rows (vertical taps) into one float row, which is then resampled
// horizontally. Only one source-width float row is held besides the output,
// so shrinking a large photo costs no full-size intermediate image.
//
// Speed: the vertical pass (about six multiply-adds per source sample when
// shrinking) dominates; it runs eight samples at a time, with an AVX2 clone
// where the processor has it. The horizontal pass sums all channels of a
// pixel at once. Every lane does exactly the scalar sequence of float
// operations (no reassociation, no fused multiply-add), so the output is the
// same byte for byte on every processor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// For each output position, the first source index and its normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;  // into weights
  std::vector<float> weights;
};

Taps compute_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  const double ratio = static_cast<double>(source) / target;
  // Shrinking widens the kernel so every source pixel contributes.
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.offset.resize(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double center = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
    const auto right =
        static_cast<std::int64_t>(std::min<double>(source, std::ceil(center + support)));
    taps.first[i] = static_cast<std::uint32_t>(left);
    taps.offset[i] = taps.weights.size();
    double sum = 0.0;
    std::vector<double> local;
    for (std::int64_t j = left; j < right; ++j) {
      const double w = lanczos3((static_cast<double>(j) + 0.5 - center) / scale);
      local.push_back(w);
      sum += w;
    }
    if (sum == 0.0) {  // cannot happen for support >= 3, but never divide by it
      local.assign(1, 1.0);
      taps.first[i] = static_cast<std::uint32_t>(std::min<double>(source - 1, std::floor(center)));
      sum = 1.0;
    }
    taps.count[i] = static_cast<std::uint32_t>(local.size());
    for (const double w : local) taps.weights.push_back(static_cast<float>(w / sum));
  }
  return taps;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

using Floats8 = float __attribute__((vector_size(32)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));

// Floats past the end of a gathered row, so the last pixel can be read as
// four lanes whatever its channel count.
constexpr std::size_t kRowPadding = 4;

// sums[i] += weight * in[i] for the n samples of a source row.
__attribute__((target_clones("avx2", "default"))) void add_weighted_row(
    float* __restrict sums, const std::uint8_t* __restrict in, float weight, std::size_t n) {
  const Floats8 w = Floats8{} + weight;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Bytes8 bytes;
    Floats8 acc;
    std::memcpy(&bytes, in + i, sizeof bytes);
    std::memcpy(&acc, sums + i, sizeof acc);
    // Through 32-bit integers: a direct byte-to-float conversion is compiled
    // one sample at a time.
    acc += w * __builtin_convertvector(__builtin_convertvector(bytes, Ints8), Floats8);
    std::memcpy(sums + i, &acc, sizeof acc);
  }
  for (; i < n; ++i) sums[i] += weight * static_cast<float>(in[i]);
}

// One output row from a gathered (vertically resampled) row: each pixel's
// channels are summed side by side in one four-lane vector.
void resample_row(const float* gathered, const Taps& cols, std::size_t channels,
                  std::uint8_t* dst) {
  const std::size_t width = cols.first.size();
  for (std::size_t x = 0; x < width; ++x) {
    Floats4 sums = {};
    const float* weights = cols.weights.data() + cols.offset[x];
    const float* in = gathered + std::size_t{cols.first[x]} * channels;
    for (std::uint32_t k = 0; k < cols.count[x]; ++k) {
      Floats4 pixel;
      std::memcpy(&pixel, in + k * channels, sizeof pixel);
      sums += weights[k] * pixel;
    }
    for (std::size_t c = 0; c < channels; ++c) dst[x * channels + c] = to_byte(sums[c]);
  }
}

}  // namespace

CodecResult<RasterImage> resize_lanczos3(const RasterImage& image, std::uint32_t width,
                                         std::uint32_t height) {
  if (image.bits_per_sample != 8) return std::unexpected("resize: needs 8-bit samples");
  if (image.width == 0 || image.height == 0) return std::unexpected("resize: empty image");
  if (auto ok = detail::check_pixel_budget(width, height, image.channels); !ok) {
    return std::unexpected("resize: " + ok.error());
  }
  const std::size_t channels = image.channels;
  const Taps rows = compute_taps(image.height, height);
  const Taps cols = compute_taps(image.width, width);
  RasterImage out = detail::make_raster(width, height, image.channels);
  out.source_width = image.source_width;
  out.source_height = image.source_height;

  const std::size_t source_row = image.row_bytes();
  std::vector<float> gathered(source_row + kRowPadding);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(gathered.begin(), gathered.end(), 0.0f);
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const float w = rows.weights[rows.offset[y] + k];
      const std::uint8_t* in = image.samples.data() + source_row * (rows.first[y] + k);
      add_weighted_row(gathered.data(), in, w, source_row);
    }
    resample_row(gathered.data(), cols, channels, out.samples.data() + out.row_bytes() * y);
  }
  return out;
}

}  // namespace quillory::codec
