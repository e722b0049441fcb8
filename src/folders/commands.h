// The folder commands as typed functions; the shell's command table reads
// their arguments and writes their results.
//
// add_folder and refresh_folder answer at once and leave the scan or check to
// a background task. update_folder_settings and delete_folder each run in one
// transaction. delete_folder also stops the folder's watcher and periodic
// check; it blocks while it deletes, so the command table must run it off the
// main thread (as an asynchronous command).
//
// Thread-safety: any thread; each call opens its own connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

struct AddFolderArgs {
  std::string folder_path;
  bool to_optimize = false;
  bool detect_faces = false;
  std::int64_t max_side_size = 0;
};

struct UpdateFolderSettingsArgs {
  std::int64_t folder_id = 0;
  bool to_optimize = false;
  std::int64_t max_side_size = 0;
  std::string folder_path;
  bool detect_faces = false;
  bool non_repeating_groups = false;
};

Result<std::vector<Folder>> list_folders();
Result<Folder> add_folder(const AddFolderArgs& args);
Status refresh_folder(std::int64_t folder_id);
Status update_folder_settings(const UpdateFolderSettingsArgs& args);
Status delete_folder(std::int64_t folder_id);

}  // namespace quillory
