// Which of the shell's own ("plugin:") commands the page may call.
//
// Only the plugin commands that the pages actually use are granted, and only
// to the window "main" showing the program's own pages; everything else is
// refused with "Command <name> not allowed by ACL". The program's own
// commands (names without the "plugin:" prefix) are not subject to the table.
//
// Thread-safety: immutable.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/webview/page_types.h"

namespace quillory {

class PermissionTable {
 public:
  explicit PermissionTable(std::span<const std::string_view> allowed) : allowed_(allowed) {}
  bool allows(std::string_view command, const CallOrigin& origin) const;
  std::span<const std::string_view> allowed_commands() const { return allowed_; }

 private:
  std::span<const std::string_view> allowed_;
};

const PermissionTable& permission_table();

// The refusal text the page's promise rejects with.
std::string acl_refusal(std::string_view command);

}  // namespace quillory
