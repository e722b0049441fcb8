/*
 * Walks a folder's tree with an explicit stack instead of recursion and hands the regular files it
 * finds, each with its stat data, to the caller's callback. A directory that cannot be opened or
 * an entry that cannot be looked at goes to a second callback, and the walk goes on with the rest.
 * Crossing onto another device is recorded as a mount point on the way.
 */
#include "folders/detail/folder_walk.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "core/log.h"
#include "folders/detail/mount_points.h"

namespace quillory {
namespace fs = std::filesystem;

void walk_folder_tree(const fs::path& root, const WalkedFile& on_file,
                      const std::function<void(const std::string&)>& on_error) {
  struct stat root_stat {};
  if (::stat(root.c_str(), &root_stat) == 0 && S_ISREG(root_stat.st_mode)) {
    on_file(root, root_stat);  // a library "folder" may be a single file
    return;
  }
  struct Directory {
    fs::path path;
    dev_t device;
  };
  std::vector<Directory> pending{{root, root_stat.st_dev}};
  while (!pending.empty()) {
    // Moved out before pop_back destroys the element; pending also grows below, so a reference
    // into it would not last.
    const auto [dir, device] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      on_error("IO error for operation on " + dir.string() + ": " + ec.message());
      continue;
    }
    std::vector<Directory> subdirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        on_error("IO error for operation on " + dir.string() + ": " + ec.message());
        break;
      }
      const fs::path& path = it->path();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        on_error("IO error for operation on " + path.string() + ": " +
                 std::generic_category().message(errno));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        // Another device begins here: remembered, so that the day it is
        // unmounted its files count as away rather than deleted.
        if (st.st_dev != device) remember_mount_point(path.native());
        // The subdirectory carries its own device: below a mount on device 7, entries on 7 no
        // longer count as a crossing.
        subdirs.push_back({path, st.st_dev});
      } else if (S_ISREG(st.st_mode)) {
        on_file(path, st);
      } else if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // By now st holds the target's data, not the link's. Links to directories are not
        // followed, so a link cycle cannot trap the walk.
        on_file(path, st);
      }
    }
    // Depth first, in listing order.
    for (auto sub = subdirs.rbegin(); sub != subdirs.rend(); ++sub) pending.push_back(*sub);
  }
}

void log_walk_error(const std::string& text) {
  log_warn("client_lib::folders", "Error walking directory: " + text);
}

}  // namespace quillory
