// delete_image, copy_image_to_clipboard and open_image (list_images lives
// with the listing).
#include "images/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/db.h"
#include "images/decode.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "media/sizes.h"

namespace quillory {

Status delete_image(std::int64_t image_id) {
  ContextMap context{{"image_id", std::to_string(image_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  DbResult<std::optional<Image>> found;
  {
    // Finalised before closing: a statement left on its row keeps the read
    // lock, and the deletion below needs the write lock.
    auto statement = prepare_image_by_id(*connection);
    if (!statement) {
      return std::unexpected(to_app_error(statement.error(), "delete_image", context,
                                          "Failed to prepare database statement",
                                          "Could not retrieve image information",
                                          kActionRetryOrRestart));
    }
    found = run_image_by_id(*statement, image_id);
  }
  if (!found || !*found) {
    const std::string failure = found ? "no such row" : found.error().message;
    return std::unexpected(to_app_error(failure, "delete_image", context,
                                        "Failed to get image with id " + std::to_string(image_id),
                                        "The image you're trying to delete could not be found",
                                        "Please refresh the image list and try again"));
  }
  const Image image = std::move(**found);
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  context["path"] = image.path;
  context["folder_id"] = std::to_string(image.folder_id);

  // The rows go first: a file that cannot be removed then at least no longer
  // shows, while rows of a file already removed would linger.
  if (auto removed = process_deleted_image_file(image.path, image.folder_id); !removed) {
    return removed;
  }
  if (::unlink(image.path.c_str()) != 0) {
    return std::unexpected(to_app_error(std::string_view(std::strerror(errno)), "delete_image",
                                        context, "Failed to remove file " + image.path,
                                        "Could not delete the image file from disk",
                                        "Please check if the file exists and you have permission "
                                        "to delete it"));
  }
  return {};
}

Status copy_image_to_clipboard(const std::string& image_path,
                               const ClipboardImageWriter& write_image) {
  const ContextMap context{{"image_path", image_path}};
  auto decoded = read_image(image_path);
  if (!decoded) return std::unexpected(decoded.error());
  codec::RasterImage rgba = codec::to_rgba8(std::move(*decoded));
  const codec::Size size = fit_within({rgba.width, rgba.height}, kClipboardLongSide);
  if (size.width != rgba.width || size.height != rgba.height) {
    auto resized = codec::resize_lanczos3(rgba, size.width, size.height);
    if (!resized) {
      return std::unexpected(to_app_error(resized.error(), "copy_image_to_clipboard", context,
                                          "Failed to write image to clipboard",
                                          "Could not copy image to clipboard", "Please try again"));
    }
    rgba = std::move(*resized);
  }
  auto written = write_image ? write_image(rgba.samples, rgba.width, rgba.height)
                             : std::expected<void, std::string>(std::unexpected("no clipboard"));
  if (!written) {
    return std::unexpected(to_app_error(written.error(), "copy_image_to_clipboard", context,
                                        "Failed to write image to clipboard",
                                        "Could not copy image to clipboard", "Please try again"));
  }
  return {};
}

void open_image(const std::string&) {}

}  // namespace quillory
