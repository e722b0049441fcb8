// The walk of a library tree shared by the scan and the optimisation pass
// (internal).
//
// Every regular file below the root is handed to on_file, hidden ones and
// those in side folders included; a link below the root counts as the file it
// points to but is never descended into (only a root that is a link is
// followed). An unreadable directory is reported to on_error and skipped; the
// walk goes on. Only one directory handle is open at a time. A directory on
// another device than its parent is remembered as a mount point
// (mount_points.h). on_file is handed the stat the walk made of the file (of
// a link's target for a link), so that nobody needs to look at it again to
// know its size and times.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quillory {

using WalkedFile = std::function<void(const std::filesystem::path&, const struct stat&)>;

void walk_folder_tree(const std::filesystem::path& root, const WalkedFile& on_file,
                      const std::function<void(const std::string&)>& on_error);

// The "Error walking directory: {}" warning of the walks.
void log_walk_error(const std::string& text);

}  // namespace quillory
