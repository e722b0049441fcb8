// Favourites: repeated additions, removal of every row, the shared method
// names of the errors, and the catalogue-wide listings.
#include <gtest/gtest.h>

#include "collections/collections.h"
#include "collections/collections_fixture.h"

namespace quillory {
namespace {

using test::CollectionsDbTest;

// Returns the record ids in listing order, so one vector comparison checks membership, order and
// repeats together. A failed listing is recorded as a test failure with its error text and yields
// an empty vector, so it can't pass for a page that is rightly empty.
template <class Record>
std::vector<std::int64_t> ids(const Result<std::vector<Record>>& listed) {
  // The error is read only when there is one; on success the message is empty.
  EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error().text());
  std::vector<std::int64_t> out;
  for (const auto& r : listed.value_or(std::vector<Record>{})) out.push_back(r.id);
  return out;
}

using FavoritesTest = CollectionsDbTest;

TEST_F(FavoritesTest, DuplicatesShowOnceAndOneRemovalDeletesAll) {
  const auto image = add_image("/x/1.jpg", 10);
  const auto video = add_video("/x/1.mp4", 10);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(add_image_to_favorites(image));
    ASSERT_TRUE(add_video_to_favorites(video));
  }
  // The table really holds the image twice, so the single id expected below shows that the listing
  // itself drops repeats.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM favorite_images"), 2);
  EXPECT_EQ(ids(get_favorite_images(folder_, 0, -1)), std::vector<std::int64_t>{image});
  EXPECT_EQ(ids(get_favorite_videos(folder_, 0, -1)), std::vector<std::int64_t>{video});

  ASSERT_TRUE(delete_image_from_favorites(image));
  ASSERT_TRUE(delete_video_from_favorites(video));
  // The call before has already deleted both rows, so this one finds nothing to remove and must
  // still report success.
  ASSERT_TRUE(delete_video_from_favorites(video)) << "removing a non-favourite succeeds";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM favorite_images"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM favorite_videos"), 0);
}

TEST_F(FavoritesTest, MissingIdsFailUnderTheSharedMethodName) {
  constexpr const char* kAction =
      "The image may have been moved or deleted. Try refreshing the view";
  // The add calls run while this array is being built, so both have finished before the loop
  // compares their results.
  const struct {
    const char* name;
    Status result;
    Error expected;
  } cases[] = {
      {"image",
       add_image_to_favorites(999),
       {"add_image_to_favorites", "Could not add image to favorites", kAction}},
      {"video reports as the image command",
       add_video_to_favorites(999),
       {"add_image_to_favorites", "Could not add video to favorites", kAction}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), c.expected) << c.name;
  }
}

TEST_F(FavoritesTest, ListingsSpanEveryFolderNewestFirstAndPage) {
  const auto other = add_folder("/elsewhere");
  const auto a = add_image("/x/a.jpg", 100);
  const auto b = add_image("/y/b.jpg", 300, other);
  const auto c = add_image("/x/c.jpg", 200);
  add_image("/x/not-a-favourite.jpg", 400);
  // Added in the order a, b, c, which is neither the expected order nor its reverse, so a listing
  // sorted by time of addition would fail.
  for (const auto id : {a, b, c}) ASSERT_TRUE(add_image_to_favorites(id));
  // By date the favourites run b (300), c (200), a (100), so offset 1 with limit 1 gives c, and
  // offset 3 is just past the end. A limit of -1 returns all rows. The image dated 400 would come
  // first if non-favourites slipped in.
  const struct {
    const char* name;
    std::int64_t folder, offset, limit;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"all, any folder", folder_, 0, -1, {b, c, a}},
      {"a folder that does not exist", 12345, 0, -1, {b, c, a}},
      {"page", folder_, 1, 1, {c}},
      {"past the end", folder_, 3, 3, {}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(ids(get_favorite_images(t.folder, t.offset, t.limit)), t.expected) << t.name;
  }
  const auto listed = get_favorite_images(folder_, 0, 1);
  // The size check also guards front() below, which needs a non-empty vector.
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front().thumbnail_path,
            (data_dir() / "thumbnails" / (std::to_string(b) + ".jpg")).string());
}

// However the favourites lie among the catalogue (a few, most, every one,
// bunched among the oldest rows, added twice, some removed again), and
// whichever rows wait for their file (none, one in five, the newest), every
// page answers what the one statement that sorted every visible favourite
// answered.
TEST_F(FavoritesTest, PagesMatchTheSortOfEveryFavourite) {
  constexpr int kRows = 300;
  const auto other = add_folder("/elsewhere");
  // Dates tie in threes and grow with the id; every other row in another folder.
  for (const char* table : {"images", "videos"}) {
    // Integer division makes the ties: ids 3, 4 and 5 all get date 1, while 1 and 2 share date 0.
    // The conditions on i further down hold only if the tables start empty and the ids run from 1
    // to 300.
    sql(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
        std::to_string(kRows) + ") INSERT INTO " + table + " (path, folder_id, hash, " +
        (std::string(table) == "images" ? "image" : "video") + "_created_at, " +
        (std::string(table) == "images" ? "image" : "video") + "_modified_at) SELECT '/x/' || i, " +
        "CASE i % 2 WHEN 0 THEN " + std::to_string(folder_) + " ELSE " + std::to_string(other) +
        " END, 'h', 1, i / 3 FROM n");
  }
  const struct {
    const char* name;
    const char* favourites;  // a condition on i, the row id
  } shapes[] = {
      {"none", "0"},
      {"a few", "i % 60 = 7"},
      {"most, some twice", "i % 4 != 0 OR i % 8 = 0"},
      {"every row", "1"},
      {"bunched among the oldest", "i <= 90"},
      {"bunched among the newest", "i > 240"},
  };
  // The reference answer. IN counts a repeated favourite once, and vanished rows are left out
  // before the limit and offset apply. Ids are compared position by position, so rows with equal
  // dates must come in the same order too.
  const auto old_page = [&](const std::string& kind, std::int64_t offset, std::int64_t limit) {
    return testing::query_ints(
        db(), "SELECT id FROM " + kind + "s WHERE vanished_at IS NULL AND id IN (SELECT " + kind +
                  "_id FROM favorite_" + kind + "s) ORDER BY " + kind + "_modified_at DESC LIMIT " +
                  std::to_string(limit) + " OFFSET " + std::to_string(offset));
  };
  // Conditions on the catalogue row. With "id > 200", the favourites bunched among the newest (i >
  // 240) are all hidden, so every page of that shape is empty.
  for (const char* waiting : {"0", "id % 5 = 0", "id > 200"}) {
    for (const auto& shape : shapes) {
      for (const char* table : {"images", "videos"}) {
        // CASE without ELSE gives NULL, so each pass also clears the marks left by the one before.
        sql(std::string("UPDATE ") + table + " SET vanished_at = CASE WHEN " + waiting +
            " THEN 1 END");
      }
      for (const std::string kind : {"image", "video"}) {
        const std::string table = "favorite_" + kind + "s";
        sql("DELETE FROM " + table);
        // UNION ALL keeps repeats, so favourites whose id divides by 8 get a second row. "a few"
        // picks 7, 67, 127, 187 and 247, all odd, and so has none.
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) + ") INSERT INTO " + table + " (" + kind +
            "_id) SELECT i FROM n WHERE " + shape.favourites +
            " UNION ALL SELECT i FROM n WHERE (" + shape.favourites + ") AND i % 8 = 0");
      }
      // A removal deletes every row of the id, repeated or not.
      ASSERT_TRUE(delete_image_from_favorites(16));
      // Id 17 is never doubled, whereas 16 has two rows wherever it is a favourite. In shapes
      // without them, such as "none", the removals change nothing but must still succeed.
      ASSERT_TRUE(delete_video_from_favorites(17));
      for (const auto& [offset, limit] : testing::kPagesOfAFewHundred) {
        const std::string at = std::string(shape.name) + ", waiting " + waiting + ", offset " +
                               std::to_string(offset) + ", limit " + std::to_string(limit);
        EXPECT_EQ(ids(get_favorite_images(folder_, offset, limit)),
                  old_page("image", offset, limit))
            << "images: " << at;
        EXPECT_EQ(ids(get_favorite_videos(folder_, offset, limit)),
                  old_page("video", offset, limit))
            << "videos: " << at;
      }
    }
  }
}

TEST_F(FavoritesTest, AnUnreadableRowFailsTheListing) {
  const auto video = add_video("/x/1.mp4", 10);
  ASSERT_TRUE(add_video_to_favorites(video));
  // SQLite can keep text that doesn't convert to a number in a numeric column, which leaves a date
  // the listing can't read. The whole call must then fail rather than skip the row.
  sql("UPDATE videos SET video_modified_at = 'yesterday'");
  const auto listed = get_favorite_videos(folder_, 0, -1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            (Error{"get_favorites", "Some favorite videos could not be loaded correctly",
                   "This might indicate data corruption. Try reindexing the folder."}));
}

}  // namespace
}  // namespace quillory
