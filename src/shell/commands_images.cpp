// Commands of the image catalogue.
#include "core/record_json.h"
#include "embeddings/search_embedding.h"
#include "images/commands.h"
#include "platform/webview/clipboard.h"
#include "shell/command_rows.h"

namespace quillory {

// Connects the image rows of the command table to the catalogue, the clipboard and the opener.
// Lambdas supply what the page does not send: the search vector source for listing, and the
// webview writer that receives the pixels for copying.
void register_commands_images(CommandTable& table) {
  // A page of images is written straight to its reply text.
  table.add(command_rows::list_images, [](const ListImagesArgs& args) -> Result<JsonText> {
    // The search vectors come from the same cache accessor that list_videos uses.
    auto images = list_images(args, search_vectors_from(search_vector_cache()));
    if (!images) return std::unexpected(images.error());
    return JsonText{records_json_text(*images)};
  });
  table.add(command_rows::delete_image, delete_image);
  table.add(command_rows::copy_image_to_clipboard, [](const std::string& image_path) {
    return copy_image_to_clipboard(image_path, [](std::span<const std::uint8_t> rgba,
                                                  std::uint32_t width, std::uint32_t height) {
      // The span only views the pixels, so they are copied into a vector that the clipboard call
      // can own.
      return webview::write_clipboard_image(static_cast<int>(width), static_cast<int>(height),
                                            std::vector<std::uint8_t>(rgba.begin(), rgba.end()));
    });
  });
  // open_video runs the very same function.
  table.add(command_rows::open_image, [](const std::string& path) { open_image(path); });
  table.add(command_rows::open_video, [](const std::string& path) { open_image(path); });
}

}  // namespace quillory
