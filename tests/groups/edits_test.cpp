/*
 * Checks which edits of a group stamp its row, which of them ask for the folder's groups to be
 * filled again, and what error a failed edit gives. The fixture replaces the filling pass with a
 * recorder, so an edit changes the test database while its refill leaves only a text such as
 * "3:repeating". A test makes an edit and then calls refills(), which waits for the requested runs
 * and empties the record, so each check sees only what came after the one before it. No automatic
 * membership is computed here.
 */
#include <functional>
#include <mutex>

#include "embeddings/service_client.h"
#include "fakes/fake_ai_service.h"
#include "groups/detail/refill.h"
#include "groups/groups.h"
#include "groups/groups_fixture.h"

namespace quillory::testing {
namespace {

// Records the refills the edits request instead of running the pass.
class GroupsEditsTest : public GroupsDbTest {
 protected:
  void SetUp() override {
    GroupsDbTest::SetUp();
    // The recorder captures `this` and takes the lock because a refill may run on a thread other
    // than the test's.
    groups_detail::set_group_pass_for_testing([this](std::int64_t folder, bool non_repeating) {
      std::lock_guard lock(mutex_);
      refills_.push_back(std::to_string(folder) +
                         (non_repeating ? ":non-repeating" : ":repeating"));
      return Status{};
    });
  }
  void TearDown() override {
    // The recorder points into this fixture, so it is taken out before the fixture's members and
    // database go away.
    groups_detail::set_group_pass_for_testing({});
    GroupsDbTest::TearDown();
  }

  // The refills requested since the last call, once they have run.
  std::vector<std::string> refills(std::int64_t folder) {
    // Waiting has to come before locking: the recorder needs the same mutex, and a refill could
    // never finish while it is held here. The folder only selects what to wait for; the list
    // returned is not filtered by it.
    groups_detail::wait_for_group_refills(folder);
    std::lock_guard lock(mutex_);
    return std::exchange(refills_, {});
  }

  std::string updated_at(std::int64_t group) {
    auto texts =
        query_texts(db(), "SELECT updated_at FROM groups WHERE id = " + std::to_string(group));
    // A missing group gives an empty text, which the comparison below would count as touched, so
    // no edit in that table may delete the group.
    return texts.empty() ? "" : texts.front();
  }

  std::mutex mutex_;
  std::vector<std::string> refills_;
};

// Only the action is used; each expected error supplies its own method name and text.
const Error kRetry{"", "", "Please try again or restart the application"};

TEST_F(GroupsEditsTest, WhichEditsTouchAndRefill) {
  const auto folder = add_folder();
  // The folder's own setting decides the rule a refill is given. Set here, it must come back as
  // ":non-repeating"; the tests that leave it alone expect ":repeating".
  exec("UPDATE folders SET non_repeating_groups = 1");
  const auto group = add_group(folder, "g");
  const auto image = add_vector_image(folder, leading({1}));
  const auto keyword = add_keyword(group, leading({1}));
  const std::string refill = std::to_string(folder) + ":non-repeating";

  struct Case {
    const char* name;
    std::function<Status()> edit;
    bool touches;
    bool refills;
  };
  // The edits run in this order on the same rows: removing the image relies on the case that added
  // it, and the checks after the loop read what the whole sequence left behind. Creating a group
  // never touches `group`, and it asks for a refill only when the new group has a date bound.
  const Case cases[] = {
      {"create without dates", [&] { return create_group(folder, "n", {}, {}); }, false, false},
      {"create with an end only", [&] { return create_group(folder, "n", {}, 50); }, false, true},
      {"rename", [&] { return rename_group(group, "renamed"); }, true, false},
      {"dates", [&] { return update_group_timestamps(group, 1, {}); }, true, true},
      {"add an image", [&] { return add_image_to_group(group, image); }, true, true},
      {"remove an image", [&] { return delete_image_from_group(group, image); }, true, true},
      {"remove an image that is not there",
       [&] { return delete_image_from_group(group, image + 50); }, true, true},
      {"remove a keyword", [&] { return remove_group_keyword(keyword); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed time in the past makes any new stamp differ, even when several edits fall within the
    // same second.
    exec("UPDATE groups SET updated_at = '2000-01-01 00:00:00'");
    const auto done = c.edit();
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(updated_at(group) != "2000-01-01 00:00:00", c.touches);
    // Comparing the whole list also catches an edit that asks for two refills.
    EXPECT_EQ(refills(folder),
              c.refills ? std::vector<std::string>{refill} : std::vector<std::string>{});
  }
  EXPECT_EQ(query_texts(db(), "SELECT name FROM groups WHERE id = " + std::to_string(group)),
            std::vector<std::string>{"renamed"});
  // Two groups named "n" were created, and only the one with an end may match. Its absent start
  // must be stored as NULL, not as 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE name = 'n' AND end_timestamp = 50 AND "
                  "start_timestamp IS NULL"),
            1);
  // Removing the image keeps its row and sets the removal flag, hence "1:1". Removing image + 50,
  // which was in no group, succeeded but left no row.
  EXPECT_EQ(rows(), (std::vector<std::string>{row(group, image, "1:1")}));

  // Deleting the group also takes the removal marker with it, and needs no refill.
  ASSERT_TRUE(delete_group(group).has_value());
  EXPECT_TRUE(refills(folder).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE id = " + std::to_string(group)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_images"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_keywords"), 0);
}

TEST_F(GroupsEditsTest, AddingAnImageMovesItFromEveryGroup) {
  const auto folder = add_folder();
  const auto image = add_vector_image(folder, leading({1}));
  const auto other = add_vector_image(folder, leading({1}));
  std::vector<std::int64_t> groups;
  for (const char* kind : {"manual", "auto", "removed"}) {
    groups.push_back(add_group(folder, kind));
    add_member(groups.back(), image, kind);
  }
  // A second image in the first group shows that the move deletes only the rows of the image being
  // moved.
  add_member(groups[0], other, "manual");
  const auto target = add_group(folder, "target");

  ASSERT_TRUE(add_image_to_group(target, image).has_value());
  // The manual row, the automatic row and the removal marker of the image are all gone, replaced
  // by one manual row in the target.
  EXPECT_EQ(rows(),
            (std::vector<std::string>{row(groups[0], other, "1:0"), row(target, image, "1:0")}));
  EXPECT_EQ(refills(folder), std::vector<std::string>{std::to_string(folder) + ":repeating"});

  // A move into a group that does not exist fails whole: the image keeps its
  // row.
  const auto failed = add_image_to_group(target + 100, image);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (Error{"add_image_to_group", "Unable to add image to group",
                                   std::string(kRetry.action)}));
  EXPECT_EQ(rows(),
            (std::vector<std::string>{row(groups[0], other, "1:0"), row(target, image, "1:0")}));
  EXPECT_TRUE(refills(folder).empty());
}

TEST_F(GroupsEditsTest, FailuresAnswerTheirStepsTextsAndStartNoRefill) {
  const auto folder = add_folder();
  const auto group = add_group(folder, "g");
  struct Case {
    const char* name;
    std::function<Status()> edit;
    Error expected;
  };
  // The database holds one folder and one group, so the id 404 matches nothing in any of these
  // cases.
  const Case cases[] = {
      {"unknown keyword",
       [&] { return remove_group_keyword(404); },
       {"remove_group_keyword", "Unable to find keyword", std::string(kRetry.action)}},
      {"dates of an unknown group",
       [&] { return update_group_timestamps(404, 1, 2); },
       {"update_group_timestamps", "Timestamps updated but group couldn't be refreshed",
        "Please try refreshing the group view"}},
      {"group in an unknown folder",
       [&] { return create_group(404, "x", {}, {}); },
       {"create_group", "Unable to create group", std::string(kRetry.action)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto done = c.edit();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.expected);
  }
  EXPECT_TRUE(refills(folder).empty());
  // The request would have carried the folder id 404, so that folder is waited for as well.
  EXPECT_TRUE(refills(404).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 1);
  (void)group;
}

TEST_F(GroupsEditsTest, KeywordIsEmbeddedByTheServiceBeforeAnythingIsStored) {
  FakeAiService service;
  const auto folder = add_folder();
  const auto group = add_group(folder, "g");

  ASSERT_TRUE(add_group_keyword(group, "  Sunset ").has_value());
  EXPECT_EQ(refills(folder), std::vector<std::string>{std::to_string(folder) + ":repeating"});
  auto listed = list_groups(folder);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->front().keywords.size(), 1u);
  // The text is stored with its spaces, and the vector must be that of the same unstripped text.
  EXPECT_EQ(listed->front().keywords.front().keyword, "  Sunset ");
  EXPECT_EQ(listed->front().keywords.front().vector, *get_text_embedding("  Sunset ", false));

  // Four failing answers are scripted, so a client that repeats its request meets failures too.
  service.script("/embeddings",
                 nlohmann::json::array(
                     {{{"status", 500}}, {{"status", 500}}, {{"status", 500}}, {{"status", 500}}}));
  const auto failed = add_group_keyword(group, "sea");
  ASSERT_FALSE(failed.has_value());
  // The error of the embedding step is passed on under its own method name, and the one stored
  // keyword is still the earlier one.
  EXPECT_EQ(failed.error().method_name, "get_text_embedding");
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_keywords"), 1);
  EXPECT_TRUE(refills(folder).empty());
}

}  // namespace
}  // namespace quillory::testing
