/*
 * Checks what the group list, the image pages and the ungrouped count read back from rows that the
 * tests write themselves. The fixture's helpers add folders, images, groups and memberships, and
 * plain SQL then sets what a test needs beyond that, such as equal edit times or a NULL date. All
 * three calls look at the same rows, so one membership or one vanished_at value can change several
 * answers at once.
 */
#include "core/json.h"
#include "groups/groups.h"
#include "groups/groups_fixture.h"

namespace quillory::testing {
namespace {

using GroupsListingTest = GroupsDbTest;

// Keeps the page's order, so comparing the result checks the sorting too. A failed call is
// reported here with its text and gives an empty vector: EXPECT_TRUE does not stop the function,
// and ASSERT_TRUE cannot be used where a value is returned.
std::vector<std::int64_t> ids_of(const Result<std::vector<Image>>& images) {
  EXPECT_TRUE(images.has_value()) << (images ? "" : images.error().text());
  std::vector<std::int64_t> ids;
  if (images) {
    for (const Image& image : *images) ids.push_back(image.id);
  }
  return ids;
}

TEST_F(GroupsListingTest, GroupsComeNewestEditFirstWithCountsAndKeywords) {
  const auto folder = add_folder();
  const auto a = add_vector_image(folder, leading({1}));
  const auto b = add_vector_image(folder, leading({1}));
  const auto older = add_group(folder, "older");
  const auto tied_first = add_group(folder, "tied first", 10, std::nullopt);
  const auto tied_second = add_group(folder, "tied second");
  // Fixed times replace those of the inserts. The two tied groups share one, so their order has to
  // come from the tie-break, which puts the later row first.
  exec("UPDATE groups SET updated_at = '2024-01-01 00:00:00' WHERE id = " + std::to_string(older));
  exec("UPDATE groups SET updated_at = '2024-05-01 00:00:00' WHERE id IN (" +
       std::to_string(tied_first) + ", " + std::to_string(tied_second) + ")");
  add_member(older, a, "manual");
  add_member(older, b, "auto");
  // A removed member has a row but is not counted: tied_first must show 0, while older shows 2 for
  // its manual and automatic members.
  add_member(tied_first, a, "removed");
  // Keywords: same second, so the row id decides; a BLOB of 4609 bytes is
  // 1152 floats, one of 3 bytes none.
  std::vector<std::byte> long_blob = vector_to_blob(leading({0.5f}));
  // 1152 floats of 4 bytes take 4608 bytes; this one makes 4609, and the incomplete float at the
  // end must be dropped without losing the rest.
  long_blob.push_back(std::byte{7});
  const auto first_keyword = insert_keyword_blob(older, long_blob, "sea");
  const auto second_keyword = insert_keyword_blob(older, std::vector<std::byte>(3), "sky");

  auto groups = list_groups(folder);
  ASSERT_TRUE(groups.has_value()) << groups.error().text();
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].id, tied_second);
  EXPECT_EQ((*groups)[1].id, tied_first);
  EXPECT_EQ((*groups)[2].id, older);
  EXPECT_EQ((*groups)[1].image_count, 0);
  EXPECT_EQ((*groups)[2].image_count, 2);
  EXPECT_EQ((*groups)[1].start_timestamp, 10);
  EXPECT_EQ((*groups)[1].end_timestamp, std::nullopt);
  const auto& keywords = (*groups)[2].keywords;
  ASSERT_EQ(keywords.size(), 2u);
  EXPECT_EQ(keywords[0].id, second_keyword);
  EXPECT_TRUE(keywords[0].vector.empty());
  EXPECT_EQ(keywords[1].id, first_keyword);
  EXPECT_EQ(keywords[1].keyword, "sea");
  EXPECT_EQ(keywords[1].vector.size(), 1152u);
  EXPECT_EQ(keywords[1].vector[0], 0.5f);

  // Absent dates are null in the record, never missing.
  const Json json = (*groups)[0];
  EXPECT_EQ(
      json.dump(),
      "{\"id\":" + std::to_string(tied_second) +
          ",\"name\":\"tied second\",\"folder_id\":" + std::to_string(folder) +
          ",\"image_count\":0,\"keywords\":[],\"start_timestamp\":null,\"end_timestamp\":null}");

  auto none = list_groups(folder + 100);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(GroupsListingTest, GroupAndUngroupedPages) {
  const auto folder = add_folder();
  const auto other_folder = add_folder("/other");
  // The times work against the kinds of membership: automatic (500) is newer than manual (100), so
  // the group's page can put manual first only by looking at the kind.
  const auto automatic = add_vector_image(folder, leading({1}), 500);
  const auto manual = add_vector_image(folder, leading({1}), 100);
  const auto removed = add_vector_image(folder, leading({1}), 300);
  const auto tie_low = add_vector_image(folder, leading({1}), 400);
  const auto tie_high = add_vector_image(folder, leading({1}), 400);
  const auto newest = add_vector_image(folder, leading({1}), 900);
  // The newest image of all, but in another folder: a query that ignored the folder would show it
  // first among the ungrouped.
  add_vector_image(other_folder, leading({1}), 999);
  const auto group = add_group(folder, "g");
  const auto empty_group = add_group(folder, "empty");
  add_member(group, automatic, "auto");
  add_member(group, manual, "manual");
  add_member(group, removed, "removed");

  struct Case {
    const char* name;
    std::int64_t group_id, limit, offset;
    std::vector<std::int64_t> expected;
  };
  // Four images are ungrouped, in the order newest (900), tie_high and tie_low (400 each), removed
  // (300). Limit 2 with offset 2 skips the first two and gives tie_low and removed; limit 1 with
  // offset 2 stops at tie_low.
  const Case cases[] = {
      {"manual members before automatic ones", group, 10, 0, {manual, automatic}},
      {"ungrouped: newest first, ties by id, removal markers count as ungrouped",
       kUngroupedGroupId,
       10,
       0,
       {newest, tie_high, tie_low, removed}},
      {"ungrouped second page of two", kUngroupedGroupId, 2, 2, {tie_low, removed}},
      {"tied rows split across pages without overlap", kUngroupedGroupId, 1, 2, {tie_low}},
      {"offset beyond the end", group, 10, 5, {}},
      {"negative limit returns the rest", kUngroupedGroupId, -1, 1, {tie_high, tie_low, removed}},
      {"group without members", empty_group, 10, 0, {}},
      {"group that does not exist", 9999, 10, 0, {}},
      {"negative id other than -1", -2, 10, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(get_group_images(c.group_id, folder, c.limit, c.offset)), c.expected);
  }

  auto page = get_group_images(group, folder, 1, 0);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(page->front().thumbnail_path,
            (dir_ / "thumbnails" / (std::to_string(manual) + ".jpg")).string());
  EXPECT_EQ(page->front().modified_at, 100);
  EXPECT_FALSE(page->front().is_indexed);

  EXPECT_EQ(get_ungrouped_image_count(folder), 4);
  EXPECT_EQ(get_ungrouped_image_count(folder + 100), 0);
  // No kind is named, so a row with the column's default must count as a membership. The removed
  // image stops being ungrouped as well: its marker in one group does not outweigh a membership in
  // another.
  exec("INSERT INTO group_images (group_id, image_id) SELECT " + std::to_string(empty_group) +
       ", id FROM images WHERE folder_id = " + std::to_string(folder));
  EXPECT_EQ(get_ungrouped_image_count(folder), 0);
  EXPECT_TRUE(ids_of(get_group_images(kUngroupedGroupId, folder, 10, 0)).empty());
}

// An image waiting for its file leaves its group's page and count and the
// ungrouped page and count; its membership stays for when it is claimed.
TEST_F(GroupsListingTest, WaitingImagesLeaveGroupsAndUngrouped) {
  const auto folder = add_folder();
  const auto member = add_vector_image(folder, leading({1}), 100);
  const auto waiting_member = add_vector_image(folder, leading({1}), 200);
  const auto loose = add_vector_image(folder, leading({1}), 300);
  const auto waiting_loose = add_vector_image(folder, leading({1}), 400);
  const auto group = add_group(folder, "g");
  add_member(group, member, "manual");
  add_member(group, waiting_member, "auto");
  // Reads all four answers anew at each call, so one check serves both states. A failed count
  // becomes -1, which no expected tuple holds.
  const auto shown = [&] {
    const auto groups = list_groups(folder);
    EXPECT_TRUE(groups.has_value());
    return std::tuple{groups->front().image_count, ids_of(get_group_images(group, folder, 10, 0)),
                      get_ungrouped_image_count(folder).value_or(-1),
                      ids_of(get_group_images(kUngroupedGroupId, folder, 10, 0))};
  };
  exec("UPDATE images SET vanished_at = 1 WHERE id IN (" + std::to_string(waiting_member) + ", " +
       std::to_string(waiting_loose) + ")");
  EXPECT_EQ(shown(), std::tuple(std::int64_t{1}, std::vector<std::int64_t>{member}, std::int64_t{1},
                                std::vector<std::int64_t>{loose}));
  // No membership is written between the two checks, so waiting_member can return only because its
  // row was kept. It follows the manual member although it is newer (200 against 100).
  exec("UPDATE images SET vanished_at = NULL");
  EXPECT_EQ(shown(), std::tuple(std::int64_t{2}, std::vector<std::int64_t>{member, waiting_member},
                                std::int64_t{2}, std::vector<std::int64_t>{waiting_loose, loose}));
}

TEST_F(GroupsListingTest, RowOfTheWrongKindFailsTheCall) {
  const auto folder = add_folder();
  const auto image = add_vector_image(folder, leading({1}));
  // A NULL where the reader needs a time: the whole page fails with an error, instead of leaving
  // the row out.
  exec("UPDATE images SET image_modified_at = NULL WHERE id = " + std::to_string(image));
  auto page = get_group_images(kUngroupedGroupId, folder, 10, 0);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), (Error{"get_group_images", "Unable to process image information",
                                 "Please try again or restart the application"}));
}

}  // namespace
}  // namespace quillory::testing
