/*
 * Judges paths purely as text, one component at a time: links, "." and ".." are not resolved.
 */
#include "media/side_folders.h"

namespace quillory {

bool has_component_below(std::string_view path, std::string_view root, std::string_view name) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  std::string_view rest = path;
  // The root must end at a component boundary: with root "/a/pics", the path "/a/pics2/_groups" is
  // not cut but searched whole.
  if (!root.empty() && path.starts_with(root) &&
      (path.size() == root.size() || path[root.size()] == '/' || root == "/")) {
    rest = path.substr(root.size());
  }
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == name) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Empty components from doubled slashes are compared like the rest.
  return false;
}

bool in_export_folder(std::string_view path, std::string_view root) {
  for (const std::string_view side : kExportFolders) {
    if (has_component_below(path, root, side)) return true;
  }
  return false;
}

}  // namespace quillory
