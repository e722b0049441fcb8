/*
 * Builds a repeatable set of synthetic pictures on disk and lists them for a benchmark. Size,
 * format and seed follow from a picture's index alone; a file not yet there is drawn in memory,
 * encoded and renamed into place, while an existing one is reused. A failed encode ends the
 * process. The returned entries can then be written out as a text manifest.
 */
#include "pipeline/generated_library.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/image_codec/image_codec.h"

namespace quillory::bench {
namespace {
namespace fs = std::filesystem;

// Megapixels and aspect ratios cycle independently, so every format meets
// small and large pictures, landscape and portrait.
constexpr double kMegapixels[] = {0.1, 0.3, 0.8, 2, 4, 8, 12, 16, 24};
constexpr double kAspects[] = {4.0 / 3, 3.0 / 2, 3.0 / 4, 16.0 / 9, 2.0 / 3, 1.0};

// Xorshift generator: a state of zero would stay zero. The seeding in photo_like cannot produce
// it, since a 32-bit seed leaves the upper half of the constant unchanged.
struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state);
  }
};

codec::RasterImage photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  codec::RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = 3;
  image.samples.resize(std::size_t{width} * height * 3);
  Rng rng{0x9E3779B97F4A7C15ull ^ seed};
  const double fx = 6.0 + seed % 5, fy = 4.0 + seed % 7;
  // Computed once per column and row, so sine and cosine are not evaluated for each pixel. For
  // seed 3, fx is 9 and fy is 7 full waves.
  std::vector<float> wave_x(width), wave_y(height);
  for (std::uint32_t x = 0; x < width; ++x) wave_x[x] = std::sin(fx * 6.2832 * x / width + seed);
  for (std::uint32_t y = 0; y < height; ++y) wave_y[y] = std::cos(fy * 6.2832 * y / height);
  const float tint[3] = {float(60 + seed * 37 % 120), float(50 + seed * 53 % 140),
                         float(40 + seed * 71 % 160)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const float gy = static_cast<float>(y) / height;
    std::uint8_t* row = image.samples.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float gx = static_cast<float>(x) / width;
      const float shape = 45.0f * wave_x[x] * wave_y[y];
      const std::uint32_t noise = rng.next();
      for (int c = 0; c < 3; ++c) {
        // One draw serves all three channels, five bits from a separate byte for each; 0 to 31
        // less 15.5 centres the grain on zero.
        const float grain = static_cast<float>((noise >> (8 * c)) & 31) - 15.5f;
        const float v = tint[c] + 60.0f * (c == 0 ? gx : c == 1 ? gy : 1 - gx) + shape + grain;
        // The clamp must precede the cast: the sum can leave the range of uint8_t, and converting
        // such a float is undefined.
        row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
  return image;
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "library generation failed: %s\n", what.c_str());
    std::abort();
  }
}

codec::CodecResult<std::vector<std::uint8_t>> encode(const codec::RasterImage& image,
                                                     const std::string& extension) {
  if (extension == "png") return codec::encode_png(image);
  if (extension == "webp") return codec::encode_webp_lossy(image, 85);
  return codec::encode_jpeg(image, 90);
}

}  // namespace

std::vector<LibraryFile> generated_library(int count) {
  const fs::path root =
      fs::temp_directory_path() / ("quillory-bench-library-v1-" + std::to_string(count));
  fs::create_directories(root);
  std::vector<LibraryFile> files;
  for (int i = 0; i < count; ++i) {
    const double pixels = kMegapixels[i % std::size(kMegapixels)] * 1e6;
    const double aspect = kAspects[i % std::size(kAspects)];
    // For index 0, 0.1 megapixels at 4:3 gives width 365 and then height 100000 / 365 = 273, both
    // rounded down.
    const auto width = static_cast<std::uint32_t>(std::sqrt(pixels * aspect));
    const auto height = static_cast<std::uint32_t>(pixels / width);
    // Six in ten JPEG, three PNG, one WebP.
    const int kind = i % 10;
    const std::string extension = kind < 6 ? "jpg" : kind < 9 ? "png" : "webp";
    const fs::path path = root / ("photo-" + std::to_string(i) + "." + extension);
    // Reuse goes by name alone, so changed sizes, content or qualities need a new directory name
    // or old pictures stay.
    if (!fs::exists(path)) {
      auto bytes = encode(photo_like(width, height, static_cast<std::uint32_t>(i)), extension);
      must(bytes.has_value(), path.string());
      // Written under another name first, so an interrupted write is not taken for a finished
      // picture by the next run.
      const fs::path part = path.string() + ".part";
      std::ofstream(part, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()),
                 static_cast<std::streamsize>(bytes->size()));
      fs::rename(part, path);
    }
    files.push_back({path, width, height, fs::file_size(path)});
  }
  return files;
}

void write_manifest(const std::vector<LibraryFile>& files, const std::filesystem::path& manifest) {
  std::ofstream out(manifest);
  for (const LibraryFile& file : files) {
    out << file.path.string() << ' ' << file.width << ' ' << file.height << '\n';
  }
}

}  // namespace quillory::bench
