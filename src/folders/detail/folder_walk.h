// The walk of a library tree shared by the scan and the optimisation pass
// (internal).
//
// Every regular file below the root is handed to on_file, hidden ones and
// those in side folders included; a link below the root counts as the file it
// points to but is never descended into (only a root that is a link is
// followed). An unreadable directory is reported to on_error and skipped; the
// walk goes on. Only one directory handle is open at a time. A directory on
// another device than its parent is remembered as a mount point
// (mount_points.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quillory {

void walk_folder_tree(const std::filesystem::path& root,
                      const std::function<void(const std::filesystem::path&)>& on_file,
                      const std::function<void(const std::string&)>& on_error);

// The "Error walking directory: {}" warning of the walks.
void log_walk_error(const std::string& text);

}  // namespace quillory
