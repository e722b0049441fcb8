/*
 * Makes the JPEG thumbnail of an image and stores it under a name built from the image's id. Both
 * public makers go through write_thumbnail(), which decodes the picture and hands it to
 * save_thumbnail() to be resized, encoded, staged and placed. They differ in what an existing
 * thumbnail means: one returns it as it is, the other replaces it.
 */
#include "images/thumbnails.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/paths.h"
#include "images/decode.h"
#include "images/detail/thumbnail_making.h"
#include "media/sizes.h"
#include "media/staged_file.h"

namespace quillory {
namespace {

constexpr int kThumbnailQuality = 75;
constexpr std::string_view kMethod = "make_image_thumbnail";

// Shared by the size check, resizing, encoding, writing and placing; decoding and creating the
// staged file report with other texts.
Error save_error(std::string_view failure, const ContextMap& context) {
  return to_app_error(failure, kMethod, context, "Failed to save image", "Could not save image",
                      kActionRetryOrRestart);
}

}  // namespace

std::string image_thumbnails_dir() { return app_data_dir().string() + "/thumbnails"; }

// The name depends on the id alone, so it stays the same when the picture's content changes, and
// finding the file does not prove that it shows the current picture.
std::string image_thumbnail_file_name(std::int64_t image_id) {
  return std::to_string(image_id) + ".jpg";
}

std::string get_image_thumbnail_path(const Image& image) {
  return image_thumbnails_dir() + "/" + image_thumbnail_file_name(image.id);
}

namespace images_detail {

// Asks the decoder for at least twice the thumbnail's sides, so that the final resize still has
// detail to average. For a thumbnail of 300x200 the minimum is 600x400.
codec::DecodeOptions thumbnail_decode_options() {
  codec::DecodeOptions options;
  options.minimum_size = [](codec::Size stored) {
    const codec::Size target = thumbnail_size(stored);
    return codec::Size{target.width * 2, target.height * 2};
  };
  return options;
}

// A link counts as existing even when its target is gone, because lstat does not follow it. Any
// lstat failure, not just a missing file, reads as absent.
bool thumbnail_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<std::string> save_thumbnail(const Image& image, const std::string& path,
                                   codec::RasterImage decoded, bool replace) {
  const ContextMap context{{"image_id", std::to_string(image.id)}, {"image_path", image.path}};
  // Sized from the full upright picture, whatever scale the decoder used.
  const codec::Size size = thumbnail_size({decoded.source_width, decoded.source_height});
  // Checked before resizing, so a size that JPEG cannot hold costs no further work.
  if (size.width > codec::kJpegMaxSide || size.height > codec::kJpegMaxSide) {
    return std::unexpected(save_error("thumbnail of " + std::to_string(size.width) + "x" +
                                          std::to_string(size.height) + " exceeds JPEG's limits",
                                      context));
  }
  // Converted to RGB only once small: a grey picture is never held at full
  // size in three bytes a pixel.
  auto resized = codec::resize_to_rgb8(std::move(decoded), size.width, size.height);
  if (!resized) return std::unexpected(save_error(resized.error(), context));
  auto jpeg = codec::encode_jpeg(*resized, kThumbnailQuality);
  if (!jpeg) return std::unexpected(save_error(jpeg.error(), context));

  // Staged in the thumbnail's own directory and written in full before it is placed, so the final
  // name is not given to a half-written file.
  auto staged = StagedFile::create(std::filesystem::path(path).parent_path());
  if (!staged) {
    return std::unexpected(
        to_app_error(staged.error(), kMethod, context, "Failed to create thumbnail file",
                     "Could not create thumbnail image",
                     "Please check if you have write permissions and try again"));
  }
  if (auto written = staged->write_all(*jpeg); !written) {
    return std::unexpected(save_error(written.error(), context));
  }
  if (replace) {
    // A link at the name is replaced itself, never written through.
    if (auto placed = staged->publish_replacing(std::filesystem::path(path).filename().string());
        !placed) {
      return std::unexpected(save_error(placed.error(), context));
    }
    return path;
  }
  if (auto placed = staged->publish(path); !placed) {
    // Another writer finished first: its thumbnail stands.
    if (placed.error().kind == PlaceFailure::exists) return path;
    return std::unexpected(save_error(placed.error().message, context));
  }
  return path;
}

}  // namespace images_detail

namespace {

Result<std::string> write_thumbnail(const Image& image, const std::string& path, bool replace) {
  auto decoded = read_image(image.path, images_detail::thumbnail_decode_options());
  if (!decoded) return std::unexpected(decoded.error());
  return images_detail::save_thumbnail(image, path, std::move(*decoded), replace);
}

}  // namespace

// The check saves a decode when the file is there. A thumbnail that appears after the check is met
// again in save_thumbnail(), which keeps it and still returns the path.
Result<std::string> make_image_thumbnail(const Image& image) {
  const std::string path = get_image_thumbnail_path(image);
  if (images_detail::thumbnail_exists(path)) return path;
  return write_thumbnail(image, path, false);
}

// Skips the existence check, since the file at that path may show an earlier picture. The old
// thumbnail stays until the new one is ready to be placed.
Result<std::string> remake_image_thumbnail(const Image& image) {
  return write_thumbnail(image, get_image_thumbnail_path(image), true);
}

}  // namespace quillory
