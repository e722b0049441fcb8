// Commands of the watermark designs and their previews.
#include "shell/command_specs.h"
#include "watermarks/watermarks.h"

namespace quillory {

void register_commands_watermarks(CommandTable& table) {
  table.add(command_spec::list_watermarks, list_watermarks);
  table.add(command_spec::get_watermark, get_watermark);
  table.add(command_spec::create_watermark, create_watermark);
  table.add(command_spec::update_watermark, update_watermark);
  table.add(command_spec::delete_watermark, delete_watermark);
  table.add(command_spec::read_image_file, read_image_file);
  table.add(command_spec::get_random_preview_image, get_random_preview_image);
  table.add(command_spec::generate_watermark_preview, generate_watermark_preview);
  table.add(command_spec::generate_watermark_preview_from_input,
            generate_watermark_preview_from_input);
}

}  // namespace quillory
