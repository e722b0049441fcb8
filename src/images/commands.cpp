// delete_image, copy_image_to_clipboard and open_image (list_images lives
// with the listing).
#include "images/commands.h"

#include "images/decode.h"
#include "images/detail/image_tables.h"
#include "images/lookups.h"
#include "media/sizes.h"

namespace quillory {

// Hands the shared deletion the image tables and a callback that reduces the image's row to path,
// folder id and hash. The path and hash are moved out, since the local Image ends with the
// callback.
Status delete_image(std::int64_t image_id) {
  return delete_catalogued_media(
      image_tables(), image_id, [](const Statement& row) -> DbResult<CataloguedFile> {
        Image image = image_from_row(row);
        return CataloguedFile{std::move(image.path), image.folder_id, std::move(image.hash)};
      });
}

Status copy_image_to_clipboard(const std::string& image_path,
                               const ClipboardImageWriter& write_image) {
  const ContextMap context{{"image_path", image_path}};
  auto decoded = read_image(image_path);
  if (!decoded) return std::unexpected(decoded.error());
  // A 4000 x 3000 picture becomes 1280 x 960, while an 800 x 600 one keeps its size and takes the
  // branch that only converts, with no resampling.
  const codec::Size size = fit_within({decoded->width, decoded->height}, kClipboardLongSide);
  codec::RasterImage rgba;
  if (size.width == decoded->width && size.height == decoded->height) {
    rgba = codec::to_rgba8(std::move(*decoded));  // at most 1280 x 1280
  } else {
    // Converted to RGBA only once resized: a large grey picture never takes
    // four bytes a pixel at full size.
    auto resized = codec::resize_to_rgba8(std::move(*decoded), size.width, size.height);
    // A failed resize and a failed clipboard write give the user the same texts, and only the
    // underlying failure differs; a decode error passes through as read_image made it.
    if (!resized) {
      return std::unexpected(to_app_error(resized.error(), "copy_image_to_clipboard", context,
                                          "Failed to write image to clipboard",
                                          "Could not copy image to clipboard", "Please try again"));
    }
    rgba = std::move(*resized);
  }
  // Calling an empty std::function would throw, so a missing writer becomes an ordinary failure
  // and leaves through the same error path as the writer's own.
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
