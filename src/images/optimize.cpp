/*
 * Turns one image file into a lossy WebP and hands it over for placing on disk. A file that
 * already stands as optimised under the size limit is returned untouched, before any decoding.
 * Otherwise the pixels are decoded, resized and encoded in memory first, so a failure in those
 * steps leaves the disk as it was.
 */
#include "images/detail/optimize.h"

#include <filesystem>

#include "images/detail/optimize_steps.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace optimize_steps;

constexpr float kWebpQuality = 95.0f;

}  // namespace

Result<OptimizedFile> optimize_image(const std::string& path, std::int64_t max_side_size) {
  ContextMap context{{"image_path", path}, {"max_side_size", std::to_string(max_side_size)}};
  const std::uint32_t limit = limit_of(max_side_size);
  if (stands_as_optimized(path, limit)) return OptimizedFile(path);
  auto rgba = optimized_pixels(path, limit, context);
  if (!rgba) return std::unexpected(rgba.error());
  const fs::path source_path(path);
  const fs::path output = fs::path(source_path).replace_extension("webp");
  context["output_path"] = output.string();

  // One lossy encoding of the pixels: the same image a lossless pass
  // followed by a lossy re-encoding would give.
  auto webp = codec::encode_webp_lossy(*rgba, kWebpQuality);
  if (!webp) return std::unexpected(fail("Compression failure", context, kCompressFailed));

  auto source = open_source(source_path, context);
  if (!source) return std::unexpected(source.error());
  // For "a.webp" the output path equals the source, so the file itself is replaced; "a.jpg" gets
  // "a.webp" beside it.
  if (output == source_path) return replace_in_place(std::move(*source), *webp, context);
  return place_beside(std::move(*source), output, *webp, context);
}

}  // namespace quillory
