// Lookups by path and id: exact matching, is_indexed, logging, and "no row"
// kept apart from a failing database.
#include "images/lookups.h"
#include "images/images_fixture.h"

namespace quillory {
namespace {

using test::ImagesDbTest;

class ImageLookupTest : public ImagesDbTest {};

TEST_F(ImageLookupTest, PathMustMatchExactly) {
  const auto folder = add_folder("/lib");
  const auto id = add_image(folder, "/lib/Photo.jpg", 77, "abc");
  add_vector(id, unit_vector(0));
  const auto found = get_image_by_path("/lib/Photo.jpg", folder).value();
  EXPECT_EQ(found.id, id);
  EXPECT_EQ(found.hash, "abc");
  EXPECT_EQ(found.modified_at, 77);
  EXPECT_TRUE(found.is_indexed);
  EXPECT_FALSE(found.thumbnail_path.has_value());
  for (const char* other : {"/lib/photo.jpg", "/lib/Photo.jpg/", "/lib//Photo.jpg"}) {
    EXPECT_FALSE(get_image_by_path(other, folder).has_value()) << other;
    EXPECT_EQ(find_image_by_path(other, folder).value(), std::nullopt) << other;
  }
  // The lookup by id never reports a vector.
  const auto by_id = get_image_by_id(static_cast<std::int32_t>(id)).value();
  EXPECT_EQ(by_id.path, "/lib/Photo.jpg");
  EXPECT_FALSE(by_id.is_indexed);
}

// Library folders may nest: the same file then has a row in each, and a
// lookup in one folder never answers with the other's row.
TEST_F(ImageLookupTest, APathIsLookedUpInItsFolderOnly) {
  const auto outer = add_folder("/lib");
  const auto inner = add_folder("/lib/trips");
  const auto sibling = add_folder("/elsewhere");
  const auto inner_id = add_image(inner, "/lib/trips/x.jpg", 1, "h");
  const auto outer_id = add_image(outer, "/lib/trips/x.jpg", 1, "h");
  EXPECT_EQ(get_image_by_path("/lib/trips/x.jpg", outer).value().id, outer_id);
  EXPECT_EQ(find_image_by_path("/lib/trips/x.jpg", inner).value()->id, inner_id);
  EXPECT_EQ(find_image_by_path("/lib/trips/x.jpg", sibling).value(), std::nullopt);
}

// is_indexed is the image's own vector, whatever other images have.
TEST_F(ImageLookupTest, IsIndexedIsPerImage) {
  const auto folder = add_folder("/lib");
  const auto with = add_image(folder, "/lib/with.jpg", 1, "a");
  add_image(folder, "/lib/without.jpg", 1, "b");
  const auto later = add_image(folder, "/lib/later.jpg", 1, "c");
  add_vector(with, unit_vector(0));
  add_vector(later, unit_vector(1));
  EXPECT_TRUE(find_image_by_path("/lib/with.jpg", folder).value()->is_indexed);
  EXPECT_FALSE(find_image_by_path("/lib/without.jpg", folder).value()->is_indexed);
  EXPECT_TRUE(find_image_by_path("/lib/later.jpg", folder).value()->is_indexed);
}

TEST_F(ImageLookupTest, OnlyTheLookupByIdLogsAMissingRow) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_image_by_path("/nowhere.jpg", 1).error().display_message,
            "Could not locate the image in the database");
  EXPECT_EQ(get_image_by_id(12345).error(),
            (Error{"get_image_by_id", "Could not locate the image in the database",
                   "The image might have been deleted or not yet indexed"}));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("[get_image_by_path]")));
  EXPECT_THAT(log, ::testing::HasSubstr("[get_image_by_id] Failed to find image by id: 12345"));
}

// A command on one image by id (a new variant) acts on its file: a row
// waiting for its file answers as a missing one.
TEST_F(ImageLookupTest, AWaitingRowIsNotFoundById) {
  const auto folder = add_folder("/lib");
  const auto id = add_image(folder, "/lib/went.jpg", 1, "h");
  sql("UPDATE images SET vanished_at = 1");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_image_by_id(static_cast<std::int32_t>(id)).error(),
            (Error{"get_image_by_id", "Could not locate the image in the database",
                   "The image might have been deleted or not yet indexed"}));
  ::testing::internal::GetCapturedStdout();
}

TEST_F(ImageLookupTest, DatabaseFailureIsNotAMissingRow) {
  const auto folder = add_folder("/lib");
  sql("ALTER TABLE images RENAME TO images_elsewhere");
  auto found = find_image_by_path("/lib/a.jpg", folder);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().method_name, "get_image_by_path");
}

}  // namespace
}  // namespace quillory
