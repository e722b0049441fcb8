// Commands of the watermark designs and their previews.
#include "shell/command_rows.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

// A command answering designs, with the designs written straight as text:
// their pictures are written at the cost of their bytes.
template <auto command>
auto as_text = [](const auto&... args) -> Result<JsonText> {
  auto designs = command(args...);
  if (!designs) return std::unexpected(designs.error());
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*designs)>, Watermark>) {
    return JsonText{design_json_text(*designs)};
  } else {
    return JsonText{designs_json_text(*designs)};
  }
};

}  // namespace

void register_commands_watermarks(CommandTable& table) {
  table.add(command_rows::list_watermarks, as_text<list_watermarks>);
  table.add(command_rows::get_watermark, as_text<get_watermark>);
  table.add(command_rows::create_watermark, as_text<create_watermark>);
  table.add(command_rows::update_watermark, as_text<update_watermark>);
  table.add(command_rows::delete_watermark, delete_watermark);
  table.add(command_rows::read_image_file, read_image_file);
  table.add(command_rows::get_random_preview_image, get_random_preview_image);
  table.add(command_rows::generate_watermark_preview, generate_watermark_preview);
  table.add(command_rows::generate_watermark_preview_from_input,
            generate_watermark_preview_from_input);
}

}  // namespace quillory
