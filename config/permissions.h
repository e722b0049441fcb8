// Who may call a command.
//
// The program's own commands answer every page of the program's windows. The
// shell's own commands (named "plugin:<name>") answer only the window "main"
// while it shows the program's own pages: each is a row of the command table
// marked CommandAccess::main_window, and a "plugin:" name the table does not
// list (file writes, the opener, the clipboard reader, window control) is
// refused like a call from elsewhere, with "Command <name> not allowed by
// ACL".
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/webview/page_types.h"

namespace quillory {

enum class CommandAccess { any_page, main_window };

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

bool access_allows(CommandAccess access, const CallOrigin& origin);

// The refusal text the page's promise rejects with.
std::string acl_refusal(std::string_view command);

}  // namespace quillory
