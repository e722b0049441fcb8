/*
 * Pins the exact refusal sentence, with the command name inserted unchanged.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(PermissionTable, RefusalText) {
  EXPECT_EQ(acl_refusal("plugin:fs|write_file"), "Command plugin:fs|write_file not allowed by ACL");
}

}  // namespace
}  // namespace quillory
