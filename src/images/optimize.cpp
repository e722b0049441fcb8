#include "images/detail/optimize.h"

#include <filesystem>
#include <limits>

#include "images/decode.h"
#include "media/real_directory.h"
#include "media/side_folders.h"
#include "media/sizes.h"
#include "media/staged_file.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMethod = "optimize_image";
constexpr float kWebpQuality = 95.0f;
// How many numbered names are tried before a file is given up on.
constexpr int kNameAttempts = 1000;

struct Texts {
  std::string_view dev, display, action;
};
constexpr Texts kEncodeFailed{"Failed to encode image as WebP",
                              "Could not convert the image to WebP format",
                              "Please try with a different image"};
constexpr Texts kCompressFailed{"Failed to compress image", "Could not optimize the image",
                                "Please try with a different image or format"};
constexpr Texts kWriteFailed{"Failed to write optimized image to disk",
                             "Could not save the optimized image",
                             "Please check if you have write permissions for this folder"};
constexpr Texts kMkdirFailed{"Failed to create _original directory",
                             "Could not create backup folder for original images",
                             "Please check folder permissions and try again"};
// The WebP written for the source is removed again when the source cannot
// move, so the action says what is left: the original, as it was.
constexpr Texts kMoveFailed{"Failed to move original image", "Could not backup the original image",
                            "The original image was left in place and no optimized copy was kept"};

Error fail(std::string_view failure, const ContextMap& context, const Texts& texts) {
  return to_app_error(failure, kMethod, context, texts.dev, texts.display, texts.action);
}

std::uint32_t limit_of(std::int64_t max_side_size) {
  if (max_side_size < 1) return 0;  // not a meaningful limit: no resizing
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(max_side_size, std::numeric_limits<std::uint32_t>::max()));
}

// Where a source went: its own folder and "_original" inside it, both open,
// and its name there.
struct KeptOriginal {
  UniqueFd parent;
  UniqueFd folder;
  std::string name;
};

// Moves the source into "_original" beside it under its own name, or the
// next free numbered one. "_original" must be a real directory: through a
// link the move would carry the user's original out of the library.
Result<KeptOriginal> move_to_original(const fs::path& source, const ContextMap& context) {
  const fs::path parent_path = source.has_parent_path() ? source.parent_path() : fs::path(".");
  auto parent = open_directory(parent_path);
  if (!parent) return std::unexpected(fail(parent.error().message, context, kMkdirFailed));
  if (auto made = make_directory_at(parent->get(), kOriginalFolder); !made) {
    return std::unexpected(fail(made.error().message, context, kMkdirFailed));
  }
  auto folder = open_real_subdirectory(parent->get(), kOriginalFolder);
  if (!folder) return std::unexpected(fail(folder.error().message, context, kMoveFailed));
  const std::string source_name = source.filename().string();
  for (int n = 1; n <= kNameAttempts; ++n) {
    const std::string name = numbered_name(fs::path(source_name), n).string();
    auto moved = rename_no_replace_at(parent->get(), source_name, folder->get(), name);
    if (moved) return KeptOriginal{std::move(*parent), std::move(*folder), name};
    if (moved.error().kind != PlaceFailure::exists) {
      return std::unexpected(fail(moved.error().message, context, kMoveFailed));
    }
  }
  return std::unexpected(
      fail("no free name in " + (parent_path / kOriginalFolder).string(), context, kMoveFailed));
}

Result<StagedFile> stage(const fs::path& directory, std::span<const std::uint8_t> bytes,
                         const ContextMap& context) {
  auto staged = StagedFile::create(directory);
  if (!staged) return std::unexpected(fail(staged.error(), context, kWriteFailed));
  if (auto written = staged->write_all(bytes); !written) {
    return std::unexpected(fail(written.error(), context, kWriteFailed));
  }
  return std::move(*staged);
}

// The usual case: the WebP goes beside the source under a free name, then
// the source moves away.
Result<std::string> place_beside(const fs::path& source, const fs::path& output,
                                 std::span<const std::uint8_t> webp, ContextMap& context) {
  auto staged = stage(source.parent_path(), webp, context);
  if (!staged) return std::unexpected(staged.error());
  fs::path placed;
  for (int n = 1; n <= kNameAttempts && placed.empty(); ++n) {
    const fs::path candidate = numbered_name(output, n);
    auto published = staged->publish(candidate);
    if (published) {
      placed = candidate;
    } else if (published.error().kind != PlaceFailure::exists) {
      return std::unexpected(fail(published.error().message, context, kWriteFailed));
    }
  }
  if (placed.empty())
    return std::unexpected(fail("no free name for " + output.string(), context, kWriteFailed));
  context["output_path"] = placed.string();
  auto moved = move_to_original(source, context);
  if (!moved) {
    // The source stays the catalogued file: the WebP written for it would
    // otherwise be indexed later as a second copy of the same picture.
    std::error_code ignored;
    fs::remove(placed, ignored);
    return std::unexpected(moved.error());
  }
  return placed.string();
}

// A .webp source is its own output: it moves into "_original" first, and its
// re-encoded form then takes its place; if that fails it comes back.
Result<std::string> replace_in_place(const fs::path& source, std::span<const std::uint8_t> webp,
                                     const ContextMap& context) {
  auto staged = stage(source.parent_path(), webp, context);
  if (!staged) return std::unexpected(staged.error());
  auto kept = move_to_original(source, context);
  if (!kept) return std::unexpected(kept.error());
  if (auto published = staged->publish(source); !published) {
    (void)rename_no_replace_at(kept->folder.get(), kept->name, kept->parent.get(),
                               source.filename().string());
    return std::unexpected(fail(published.error().message, context, kWriteFailed));
  }
  return source.string();
}

// Whether the decode and its RGBA conversion fit the pixel budget together
// (an 8-bit RGBA decode is its own conversion).
bool fits_as_rgba8(const codec::RasterImage& decoded) {
  if (decoded.channels == 4 && decoded.bits_per_sample == 8) return true;
  codec::PixelBudget budget;
  return budget.add_bytes(decoded.samples.size()) && budget.add(decoded.width, decoded.height, 4);
}

}  // namespace

Result<std::string> optimize_image(const std::string& path, std::int64_t max_side_size) {
  ContextMap context{{"image_path", path}, {"max_side_size", std::to_string(max_side_size)}};
  auto decoded = read_image(path);
  if (!decoded) return std::unexpected(decoded.error());

  const codec::Size stored{decoded->width, decoded->height};
  const codec::Size size = fit_within(stored, limit_of(max_side_size));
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
  const fs::path source(path);
  const fs::path output = fs::path(source).replace_extension("webp");
  context["output_path"] = output.string();

  // One lossy encoding of the pixels: the same image a lossless pass
  // followed by a lossy re-encoding would give.
  auto webp = codec::encode_webp_lossy(rgba, kWebpQuality);
  if (!webp) return std::unexpected(fail("Compression failure", context, kCompressFailed));

  if (output == source) return replace_in_place(source, *webp, context);
  return place_beside(source, output, *webp, context);
}

}  // namespace quillory
