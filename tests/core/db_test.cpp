#include <gtest/gtest.h>

#include "core/db.h"
#include "core/schema.h"
#include "temp_data_dir.h"

namespace quillory {
namespace {

using DbTest = testing::TempDataDirTest;

TEST_F(DbTest, FreshDatabaseGetsEveryMigration) {
  ::testing::internal::CaptureStdout();
  auto connection = initialize_database();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(connection.has_value()) << connection.error().text();
  std::string expected;
  for (const auto& m : migrations()) expected += "Applied migration: " + std::string(m.name) + "\n";
  expected += "Applied 39 migrations\n";
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(close_database(std::move(*connection)).has_value());
}

}  // namespace
}  // namespace quillory
