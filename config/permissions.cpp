#include "config/permissions.h"

#include <algorithm>

namespace quillory {
namespace {

constexpr std::string_view kMainWindow = "main";

// The pages call exactly these; nothing else (file writes, the opener, the
// clipboard reader, window control) is granted to them.
constexpr std::string_view kAllowed[] = {
    "plugin:app|version",  "plugin:dialog|ask",     "plugin:dialog|open",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:fs|read_file",
    "plugin:menu|new",     "plugin:menu|popup",     "plugin:path|resolve_directory",
};

}  // namespace

bool PermissionTable::allows(std::string_view command, const CallOrigin& origin) const {
  if (!command.starts_with("plugin:")) return true;
  if (origin.window_label != kMainWindow || !origin.local) return false;
  return std::ranges::find(allowed_, command) != allowed_.end();
}

const PermissionTable& permission_table() {
  static const PermissionTable table(kAllowed);
  return table;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quillory
