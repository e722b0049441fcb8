// Commands of the re-imagine dialog and the re-imaginings page.
#include "reimagine/reimagine.h"
#include "shell/command_specs.h"

namespace quillory {

// reimagine waits on the image service for as long as it takes to make a
// picture; on the blocking pool that wait never holds one of the few workers
// that answer the page's quick commands.
constexpr auto kReimagineOnBlockingPool = [] {
  auto entry = command_spec::reimagine;
  entry.mode = CommandMode::blocking;
  return entry;
}();

void register_commands_reimagine(CommandTable& table) {
  table.add(kReimagineOnBlockingPool,
            [](std::string prompt, std::string input_image_path, std::int32_t image_id,
               bool rewrite, std::optional<std::string> aspect_ratio) {
              return reimagine({std::move(prompt), std::move(input_image_path), image_id, rewrite,
                                std::move(aspect_ratio)});
            });
  table.add(command_spec::get_reimagines,
            [](std::int32_t folder_id) { return get_reimagines(folder_id); });
  table.add(command_spec::delete_reimagine,
            [](std::int32_t reimagine_id) { return delete_reimagine(reimagine_id); });
}

}  // namespace quillory
