// Commands of the folder library.
#include "folders/commands.h"
#include "shell/command_specs.h"

namespace quillory {

// delete_folder deletes a whole folder's rows in one transaction, which may
// take a while on a large library: it runs on the async runtime instead of
// the main thread, where it would freeze the window meanwhile.
inline constexpr CommandSpec kDeleteFolderOffMainThread{
    command_spec::delete_folder.name, CommandMode::async, arg::Int{"folderId"}};

void register_commands_folders(CommandTable& table) {
  table.add(command_spec::list_folders, [] { return list_folders(); });
  table.add(command_spec::add_folder, [](const std::string& folder_path, bool to_optimize,
                                         bool detect_faces, std::int64_t max_side_size) {
    return add_folder({folder_path, to_optimize, detect_faces, max_side_size});
  });
  table.add(command_spec::refresh_folder,
            [](std::int64_t folder_id) { return refresh_folder(folder_id); });
  table.add(command_spec::update_folder_settings,
            [](std::int64_t folder_id, bool to_optimize, std::int64_t max_side_size,
               const std::string& folder_path, bool detect_faces, bool non_repeating_groups) {
              return update_folder_settings({folder_id, to_optimize, max_side_size, folder_path,
                                             detect_faces, non_repeating_groups});
            });
  table.add(kDeleteFolderOffMainThread,
            [](std::int64_t folder_id) { return delete_folder(folder_id); });
}

}  // namespace quillory
