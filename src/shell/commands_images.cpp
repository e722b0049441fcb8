// Commands of the image catalogue.
#include "embeddings/search_embedding.h"
#include "images/commands.h"
#include "platform/webview/clipboard.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_images(CommandTable& table) {
  table.add(command_spec::list_images,
            [](std::int64_t folder_id, std::int64_t offset, std::int64_t limit,
               std::optional<std::string> search_term, std::optional<std::int64_t> start_timestamp,
               std::optional<std::int64_t> end_timestamp, std::optional<std::int64_t> image_id,
               std::optional<std::vector<std::int64_t>> people_ids) {
              return list_images({folder_id, offset, limit, std::move(search_term),
                                  start_timestamp, end_timestamp, image_id,
                                  std::move(people_ids)},
                                 search_vectors_from(search_vector_cache()));
            });
  table.add(command_spec::delete_image, [](std::int64_t image_id) { return delete_image(image_id); });
  table.add(command_spec::copy_image_to_clipboard, [](const std::string& image_path) {
    return copy_image_to_clipboard(
        image_path, [](std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height) {
          return webview::write_clipboard_image(static_cast<int>(width), static_cast<int>(height),
                                                std::vector<std::uint8_t>(rgba.begin(), rgba.end()));
        });
  });
  // open_video runs the very same function.
  table.add(command_spec::open_image, [](const std::string& path) { open_image(path); });
  table.add(command_spec::open_video, [](const std::string& path) { open_image(path); });
}

}  // namespace quillory
