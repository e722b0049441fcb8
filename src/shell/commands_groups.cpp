// Commands of the groups pages and the move dialog.
#include "groups/groups.h"
#include "shell/command_rows.h"

namespace quillory {

// Ties the group rows of the command table to functions for groups, their keywords and their
// images, all passed directly. Since wire arguments arrive in key order, a function with several
// parameters must declare them in that order or be wrapped in a reordering lambda, as
// register_commands_faces does.
void register_commands_groups(CommandTable& table) {
  table.add(command_rows::list_groups, list_groups);
  table.add(command_rows::get_group_images, get_group_images);
  table.add(command_rows::get_ungrouped_image_count, get_ungrouped_image_count);
  table.add(command_rows::create_group, create_group);
  table.add(command_rows::rename_group, rename_group);
  table.add(command_rows::delete_group, delete_group);
  table.add(command_rows::update_group_timestamps, update_group_timestamps);
  table.add(command_rows::add_group_keyword, add_group_keyword);
  table.add(command_rows::remove_group_keyword, remove_group_keyword);
  table.add(command_rows::add_image_to_group, add_image_to_group);
  table.add(command_rows::delete_image_from_group, delete_image_from_group);
}

}  // namespace quillory
