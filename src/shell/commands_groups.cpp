// Commands of the groups pages and the move dialog.
#include "groups/groups.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_groups(CommandTable& table) {
  using Timestamp = std::optional<std::int64_t>;
  table.add(command_spec::list_groups,
            [](std::int64_t folder_id) { return list_groups(folder_id); });
  table.add(command_spec::get_group_images, [](std::int64_t group_id, std::int64_t folder_id,
                                               std::int64_t limit, std::int64_t offset) {
    return get_group_images(group_id, folder_id, limit, offset);
  });
  table.add(command_spec::get_ungrouped_image_count,
            [](std::int64_t folder_id) { return get_ungrouped_image_count(folder_id); });
  table.add(command_spec::create_group,
            [](std::int64_t folder_id, const std::string& name, Timestamp start, Timestamp end) {
              return create_group(folder_id, name, start, end);
            });
  table.add(command_spec::rename_group, [](std::int64_t group_id, const std::string& name) {
    return rename_group(group_id, name);
  });
  table.add(command_spec::delete_group,
            [](std::int64_t group_id) { return delete_group(group_id); });
  table.add(command_spec::update_group_timestamps,
            [](std::int64_t group_id, Timestamp start, Timestamp end) {
              return update_group_timestamps(group_id, start, end);
            });
  table.add(command_spec::add_group_keyword, [](std::int64_t group_id, const std::string& keyword) {
    return add_group_keyword(group_id, keyword);
  });
  table.add(command_spec::remove_group_keyword,
            [](std::int64_t keyword_id) { return remove_group_keyword(keyword_id); });
  table.add(command_spec::add_image_to_group, [](std::int64_t group_id, std::int64_t image_id) {
    return add_image_to_group(group_id, image_id);
  });
  table.add(command_spec::delete_image_from_group,
            [](std::int64_t group_id, std::int64_t image_id) {
              return delete_image_from_group(group_id, image_id);
            });
}

}  // namespace quillory
