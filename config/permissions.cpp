/*
 * Decides from a call's origin whether its page may use a command, and words the answer when not.
 */
#include "config/permissions.h"

namespace quillory {

bool access_allows(CommandAccess access, const CallOrigin& origin) {
  if (access == CommandAccess::any_page) return true;
  return origin.window_label == "main" && origin.local;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quillory
