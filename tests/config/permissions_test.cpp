#include "config/permissions.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(PermissionTable, GrantsOnlyThePluginCommandsThePagesUse) {
  const CallOrigin main{"main", true};
  const struct {
    const char* command;
    CallOrigin origin;
    bool allowed;
  } cases[] = {
      {"plugin:app|version", main, true},
      {"plugin:dialog|ask", main, true},
      {"plugin:dialog|open", main, true},
      {"plugin:menu|new", main, true},
      {"plugin:menu|popup", main, true},
      {"plugin:event|listen", main, true},
      {"plugin:event|unlisten", main, true},
      {"plugin:fs|read_file", main, true},
      {"plugin:path|resolve_directory", main, true},
      {"plugin:fs|write_file", main, false},
      {"plugin:clipboard-manager|read_image", main, false},
      {"plugin:opener|open_url", main, false},
      {"plugin:dialog|ask", {"other", true}, false},
      {"plugin:dialog|ask", {"main", false}, false},
      {"plugin:dialog|ask ", main, false},
      {"list_folders", main, true},
      {"list_folders", {"other", false}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permission_table().allows(c.command, c.origin), c.allowed) << c.command;
  }
}

TEST(PermissionTable, RefusalText) {
  EXPECT_EQ(acl_refusal("plugin:fs|write_file"), "Command plugin:fs|write_file not allowed by ACL");
}

}  // namespace
}  // namespace quillory
