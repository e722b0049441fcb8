// The editor's two helpers: reading a picked file, and choosing a library
// image to preview on.
#include "core/db.h"
#include "watermarks/watermarks.h"

namespace quillory {

Result<std::vector<std::uint8_t>> read_image_file(const std::string& file_path) {
  // Only a regular file of bounded size is read: a FIFO or a device named by
  // the caller must not block the main thread or exhaust memory. And only a
  // picture is answered: any script in the page can call this command, and it
  // must not hand out keys, /proc files or the catalogue's own database.
  auto bytes = codec::read_regular_file(file_path, kMaxReadImageFileBytes);
  if (bytes && !codec::sniff_image_format(*bytes)) {
    bytes = std::unexpected(file_path + " is not a JPEG, PNG, WebP, GIF, BMP or TIFF picture");
  }
  if (!bytes) {
    return std::unexpected(to_app_error(
        bytes.error(), "read_image_file", {{"file_path", file_path}}, "Failed to read image file",
        "Unable to read the selected image", "Please try a different image"));
  }
  return std::move(*bytes);
}

// Only an image whose file is there can be previewed on.
Result<std::optional<std::string>> get_random_preview_image() {
  return with_connection([](const Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = Statement::prepare(
        connection, "SELECT path FROM images WHERE vanished_at IS NULL ORDER BY RANDOM() LIMIT 1");
    if (!statement) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    return statement->column_text(0);
  });
}

}  // namespace quillory
