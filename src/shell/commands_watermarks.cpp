// Commands of the watermark designs and their previews.
#include "shell/command_specs.h"
#include "watermarks/watermarks.h"

namespace quillory {

void register_commands_watermarks(CommandTable& table) {
  table.add(command_spec::list_watermarks, [] { return list_watermarks(); });
  table.add(command_spec::get_watermark,
            [](std::int64_t watermark_id) { return get_watermark(watermark_id); });
  table.add(command_spec::create_watermark,
            [](const CreateWatermarkInput& input) { return create_watermark(input); });
  table.add(command_spec::update_watermark,
            [](std::int64_t watermark_id, const CreateWatermarkInput& input) {
              return update_watermark(watermark_id, input);
            });
  table.add(command_spec::delete_watermark,
            [](std::int64_t watermark_id) { return delete_watermark(watermark_id); });
  table.add(command_spec::read_image_file,
            [](const std::string& file_path) { return read_image_file(file_path); });
  table.add(command_spec::get_random_preview_image, [] { return get_random_preview_image(); });
  table.add(command_spec::generate_watermark_preview,
            [](const std::string& image_path, std::int64_t watermark_id) {
              return generate_watermark_preview(image_path, watermark_id);
            });
  table.add(command_spec::generate_watermark_preview_from_input,
            [](const std::string& image_path, const CreateWatermarkInput& input) {
              return generate_watermark_preview_from_input(image_path, input);
            });
}

}  // namespace quillory
