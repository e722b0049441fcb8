// A generated photo library for the pipeline benchmark: pictures of 0.1 to
// 24 megapixels in JPEG, PNG and WebP whose content (soft gradients, mid-size
// shapes, sensor-like noise) costs the codecs what real photos cost. Made
// once per parameter set and kept under the temporary directory, since the
// large PNGs take a while to write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillory::bench {

struct LibraryFile {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uintmax_t bytes = 0;
};

// The library of `count` files (created if missing), in a stable order.
std::vector<LibraryFile> generated_library(int count);

// One line per file: "<path> <width> <height>", for the baseline script.
void write_manifest(const std::vector<LibraryFile>& files, const std::filesystem::path& manifest);

}  // namespace quillory::bench
