// The pixels an optimisation encodes, decoded and resized within the decoding
// budget.
#include "images/decode.h"
#include "images/detail/optimize_steps.h"
#include "media/sizes.h"

namespace quillory::optimize_steps {

namespace {

// Whether the decode and its RGBA conversion fit the pixel budget together
// (an 8-bit RGBA decode is its own conversion).
bool fits_as_rgba8(const codec::RasterImage& decoded) {
  if (decoded.channels == 4 && decoded.bits_per_sample == 8) return true;
  codec::PixelBudget budget;
  return budget.add_bytes(decoded.samples.size()) && budget.add(decoded.width, decoded.height, 4);
}

}  // namespace

Result<codec::RasterImage> optimized_pixels(const std::string& path, std::uint32_t limit,
                                            ContextMap& context) {
  auto decoded = read_image(path);
  if (!decoded) return std::unexpected(decoded.error());

  const codec::Size stored{decoded->width, decoded->height};
  const codec::Size size = fit_within(stored, limit);
  if (size.width > codec::kWebpMaxSide || size.height > codec::kWebpMaxSide) {
    return std::unexpected(
        fail("WebP takes at most " + std::to_string(codec::kWebpMaxSide) + " pixels a side",
             context, kEncodeFailed));
  }
  codec::RasterImage rgba;
  if (!(size == stored)) {
    context["resized"] = "true";
    context["new_dimensions"] = std::to_string(size.width) + "x" + std::to_string(size.height);
    // Converted to RGBA only once resized: a grey picture never takes four
    // bytes a pixel at full size.
    auto resized = codec::resize_to_rgba8(std::move(*decoded), size.width, size.height);
    if (!resized) return std::unexpected(fail(resized.error(), context, kEncodeFailed));
    rgba = std::move(*resized);
  } else if (!fits_as_rgba8(*decoded)) {
    return std::unexpected(image_too_large_error(
        path, "RGBA copy of " + std::to_string(stored.width) + "x" + std::to_string(stored.height) +
                  " exceeds the decoding memory limit"));
  } else {
    rgba = codec::to_rgba8(std::move(*decoded));
  }
  return rgba;
}

}  // namespace quillory::optimize_steps
