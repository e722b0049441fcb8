// Collections: membership edits (a pair held once, failures that keep what
// was there), deletion, and the listing with its order, paging and members.
#include <gtest/gtest.h>

#include "collections/collections.h"
#include "collections/collections_fixture.h"

namespace quillory {
namespace {

using test::CollectionsDbTest;

// Runs the collection functions against a database seeded row by row, then checks both what they
// return and the link rows counted through SQL. Failures are provoked in the data itself: ids
// without a row, triggers that abort one statement, or a column set to NULL. Counts and ids
// written into the tests rely on a database that starts without collections. Helpers that return a
// value use EXPECT, because ASSERT can only leave a void function.
class CollectionsTest : public CollectionsDbTest {
 protected:
  // A collection of an image at 100, one at 200 and a video at 50.
  struct Seeded {
    std::int64_t collection, older, newer, video;
  };
  Seeded seed_members() {
    // Braced initialisers run left to right, so the older image also gets its row first; a listing
    // in insertion order would fail the newest-first checks.
    const Seeded seeded{add_collection(""), add_image("/x/old.jpg", 100),
                        add_image("/x/new.jpg", 200), add_video("/x/v.mp4", 50)};
    EXPECT_TRUE(add_image_to_collection(seeded.collection, seeded.older));
    EXPECT_TRUE(add_image_to_collection(seeded.collection, seeded.newer));
    EXPECT_TRUE(add_video_to_collection(seeded.collection, seeded.video));
    return seeded;
  }

  std::int64_t links(std::int64_t collection, const std::string& table = "collection_images") {
    // The table name is spliced into the statement, so it has to be one of the tests' own
    // literals.
    return scalar("SELECT COUNT(*) FROM " + table +
                  " WHERE collection_id = " + std::to_string(collection));
  }
};

TEST_F(CollectionsTest, AddingAndRemovingMembers) {
  const auto a = add_collection("A");
  const auto b = add_collection("B");
  const auto image = add_image("/x/1.jpg");
  const auto video = add_video("/x/1.mp4");

  ASSERT_TRUE(add_image_to_collection(a, image));
  ASSERT_TRUE(add_image_to_collection(a, image));
  ASSERT_TRUE(add_image_to_collection(b, image));
  ASSERT_TRUE(add_video_to_collection(a, video));
  ASSERT_TRUE(add_video_to_collection(a, video));
  EXPECT_EQ(links(a), 1) << "a pair is held once";
  EXPECT_EQ(scalar("SELECT added_manually FROM collection_images WHERE collection_id = " +
                   std::to_string(a)),
            1);
  EXPECT_EQ(links(b), 1) << "adding to B leaves it in A";
  EXPECT_EQ(links(a, "collection_videos"), 1);

  ASSERT_TRUE(delete_image_from_collection(a, image));
  ASSERT_TRUE(delete_image_from_collection(a, image)) << "removing a non-member succeeds";
  ASSERT_TRUE(delete_video_from_collection(a, video));
  EXPECT_EQ(links(a), 0);
  EXPECT_EQ(links(a, "collection_videos"), 0);
  // B's link to the same image outlives its removal from A.
  EXPECT_EQ(links(b), 1);
}

TEST_F(CollectionsTest, AddingMissingMembersFailsAtTheInsert) {
  const auto collection = add_collection("A");
  const auto image = add_image("/x/1.jpg");
  const struct {
    const char* name;
    // Each call runs while the array is built, so all three have finished before the first check.
    Status result;
    Error expected;
  } cases[] = {
      {"missing image",
       add_image_to_collection(collection, 999),
       {"add_image_to_collection", "Unable to add image to collection",
        kActionRetryOrRestart.data()}},
      {"missing video",
       add_video_to_collection(collection, 999),
       {"add_video_to_collection", "Unable to add video to collection",
        kActionRetryOrRestart.data()}},
      {"missing collection",
       add_image_to_collection(999, image),
       {"add_image_to_collection", "Unable to add image to collection",
        kActionRetryOrRestart.data()}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), c.expected) << c.name;
  }
}

TEST_F(CollectionsTest, AFailedReAddKeepsTheExistingLink) {
  const auto collection = add_collection("A");
  const auto image = add_image("/x/1.jpg");
  ASSERT_TRUE(add_image_to_collection(collection, image));
  // Created after the first add, which it would refuse as well.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON collection_images BEGIN SELECT RAISE(ABORT, 'no'); "
      "END");
  const auto again = add_image_to_collection(collection, image);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display_message, "Unable to add image to collection");
  // A re-add that deleted the old row first and kept that deletion would leave 0.
  EXPECT_EQ(links(collection), 1);
}

TEST_F(CollectionsTest, DeleteRemovesLinksAndCollectionOrNothing) {
  const auto doomed = add_collection("doomed");
  const auto kept = add_collection("kept");
  const auto image = add_image("/x/1.jpg");
  const auto video = add_video("/x/1.mp4");
  // Both collections hold the same two members, so links deleted by member instead of by
  // collection would show in the counts for kept.
  for (const auto c : {doomed, kept}) {
    ASSERT_TRUE(add_image_to_collection(c, image));
    ASSERT_TRUE(add_video_to_collection(c, video));
  }
  ASSERT_TRUE(delete_collection(doomed));
  EXPECT_EQ(links(doomed), 0);
  EXPECT_EQ(links(doomed, "collection_videos"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM collections"), 1);
  EXPECT_EQ(links(kept) + links(kept, "collection_videos"), 2);

  // A failure at the last statement leaves the collection whole.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON collections BEGIN SELECT RAISE(ABORT, 'no'); END");
  const auto failed = delete_collection(kept);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (Error{"delete_collection", "Unable to delete collection",
                                   std::string(kActionRetryOrRestart)}));
  // Still one image link and one video link: any removed before the refused statement must have
  // been rolled back with it.
  EXPECT_EQ(links(kept) + links(kept, "collection_videos"), 2);
}

// The names in listing order. A failed listing is recorded as a test failure and gives an empty
// list, so the caller's comparison still runs.
std::vector<std::string> names(const Result<std::vector<Collection>>& listed) {
  EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error().text());
  std::vector<std::string> out;
  for (const auto& c : listed.value_or(std::vector<Collection>{})) out.push_back(c.name);
  return out;
}

TEST_F(CollectionsTest, ListingOrdersByLastChangeAndPages) {
  for (int i = 0; i < 5; ++i) add_collection("c" + std::to_string(i));
  // Ids 1 to 5 belong to c0 to c4 and become the days 01 to 05; a two-digit id would break the
  // date. c1 has id 2, so the add below lifts it over c4.
  sql("UPDATE collections SET updated_at = '2020-01-0' || id || ' 00:00:00'");
  // The last change moves a collection to the top.
  ASSERT_TRUE(add_image_to_collection(2, add_image("/x/1.jpg")));
  const auto other = add_folder("/elsewhere");
  // A collection of another folder, which no expected list below holds.
  sql("INSERT INTO collections (name, folder_id) VALUES ('stranger', " + std::to_string(other) +
      ")");
  const struct {
    const char* name;
    // A limit of -1 means no limit. With limit 2 and offset 2 the first two, c1 and c4, are
    // skipped, leaving c3 and c2.
    std::int64_t limit, offset;
    std::vector<std::string> expected;
  } cases[] = {
      {"all", -1, 0, {"c1", "c4", "c3", "c2", "c0"}},
      {"first page", 2, 0, {"c1", "c4"}},
      {"second page", 2, 2, {"c3", "c2"}},
      {"negative offset counts as 0", 1, -5, {"c1"}},
      {"past the end", 2, 9, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(list_collections(folder_, false, c.limit, c.offset)), c.expected) << c.name;
  }
  // c1 comes first and does hold an image, so an empty list shows that members were not loaded.
  EXPECT_TRUE(list_collections(folder_, false, -1, 0)->at(0).images.empty())
      << "members only with loadImages";
  EXPECT_EQ(names(list_collections(folder_, false, 1, 0))[0], "c1");
}

TEST_F(CollectionsTest, ListingLoadsMembersNewestFirstWithThumbnailPaths) {
  const auto [collection, older, newer, video] = seed_members();

  const auto listed = list_collections(folder_, true, 36, 0);
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  const Collection& c = listed->front();
  EXPECT_EQ(c.name, "");
  ASSERT_EQ(c.images.size(), 2u);
  EXPECT_EQ(c.images[0].id, newer);
  EXPECT_EQ(c.images[1].id, older);
  EXPECT_EQ(c.images[0].thumbnail_path,
            (data_dir() / "thumbnails" / (std::to_string(newer) + ".jpg")).string())
      << "set although the file is missing";
  EXPECT_FALSE(c.images[0].is_indexed);
  ASSERT_EQ(c.videos.size(), 1u);
  EXPECT_EQ(c.videos[0].duration, 7);
  // The video_ prefix keeps a video's thumbnail apart from that of an image with the same id.
  EXPECT_EQ(c.videos[0].thumbnail_path,
            (data_dir() / "thumbnails" / ("video_" + std::to_string(video) + ".jpg")).string());
}

// A member waiting for its file leaves the collection's lists (and so its
// counts and cover) and comes back with its membership when claimed.
TEST_F(CollectionsTest, WaitingMembersLeaveTheListingAndComeBack) {
  const auto [collection, older, newer, video] = seed_members();
  // Video ids are negated so that one list can hold both kinds without mixing up an image and a
  // video of equal id.
  const auto members = [&] {
    std::vector<std::int64_t> ids;
    const auto listed = list_collections(folder_, true, 36, 0);
    EXPECT_TRUE(listed.has_value());
    for (const Image& image : listed->front().images) ids.push_back(image.id);
    for (const Video& v : listed->front().videos) ids.push_back(-v.id);
    return ids;
  };
  // Only the member rows change here; the link rows stay, which is what lets the last check pass
  // once the marks are cleared.
  sql("UPDATE images SET vanished_at = 1 WHERE id = " + std::to_string(newer));
  sql("UPDATE videos SET vanished_at = 1");
  EXPECT_EQ(members(), std::vector<std::int64_t>{older});
  sql("UPDATE images SET vanished_at = NULL");
  sql("UPDATE videos SET vanished_at = NULL");
  EXPECT_EQ(members(), (std::vector<std::int64_t>{newer, older, -video}));
}

TEST_F(CollectionsTest, AnUnreadableMemberRowFailsTheWholeListing) {
  const auto collection = add_collection("A");
  const auto image = add_image("/x/1.jpg");
  ASSERT_TRUE(add_image_to_collection(collection, image));
  // The link stays valid, but the image's creation time can no longer be read.
  sql("UPDATE images SET image_created_at = NULL");
  const auto listed = list_collections(folder_, true, -1, 0);
  // One bad member fails the call; it is not skipped with the rest returned.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), (Error{"list_collections", "Unable to process image information",
                                   std::string(kActionRetryOrRestart)}));
  EXPECT_TRUE(list_collections(folder_, false, -1, 0)) << "without members the row is not read";
}

}  // namespace
}  // namespace quillory
