// Commands of the folder library.
#include "folders/commands.h"
#include "shell/command_rows.h"

namespace quillory {

// Ties the folder rows of the command table to the functions that list, add, refresh, configure
// and delete folders, with no adapter in between.
void register_commands_folders(CommandTable& table) {
  table.add(command_rows::list_folders, list_folders);
  table.add(command_rows::add_folder, add_folder);
  table.add(command_rows::refresh_folder, refresh_folder);
  table.add(command_rows::update_folder_settings, update_folder_settings);
  table.add(command_rows::delete_folder, delete_folder);
}

}  // namespace quillory
