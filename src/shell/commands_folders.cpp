// Commands of the folder library.
#include "folders/commands.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_folders(CommandTable& table) {
  table.add(command_spec::list_folders, list_folders);
  table.add(command_spec::add_folder, add_folder);
  table.add(command_spec::refresh_folder, refresh_folder);
  table.add(command_spec::update_folder_settings, update_folder_settings);
  table.add(command_spec::delete_folder, delete_folder);
}

}  // namespace quillory
