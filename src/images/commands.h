// The image commands as typed functions; the shell's command table reads the
// arguments and turns results into JSON.
//
// list_images is asynchronous (run on the async pool); the others are
// synchronous. copy_image_to_clipboard writes through the shell's clipboard
// service, handed in as a function so this module stays free of GTK.
//
// Thread-safety: every function may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "media/search_vector.h"

namespace quillory {

struct ListImagesArgs {
  std::int64_t folder_id = 0;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::optional<std::string> search_term;
  std::optional<std::int64_t> start_timestamp;
  std::optional<std::int64_t> end_timestamp;
  std::optional<std::int64_t> image_id;
  std::optional<std::vector<std::int64_t>> people_ids;
};

// A non-empty search term: text search (its query vector from
// `search_vector`); else an image id: similar images; else the plain listing.
Result<std::vector<Image>> list_images(const ListImagesArgs& args,
                                       const SearchVectorLookup& search_vector);

// Removes the image's rows, then its file; the thumbnail stays.
Status delete_image(std::int64_t image_id);

// Writes 8-bit RGBA pixels (width x height) to the system clipboard; the
// failure is the clipboard's own text.
using ClipboardImageWriter = std::function<std::expected<void, std::string>(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)>;

// Decodes the file, shrinks it to at most 1280 pixels a side (never
// enlarging) and hands the RGBA pixels to `write_image`.
Status copy_image_to_clipboard(const std::string& image_path, const ClipboardImageWriter& write_image);

// Opens nothing, reads nothing, logs nothing: answers null for any path. The
// command name open_video runs it too.
void open_image(const std::string& path);

}  // namespace quillory
