/*
 * Tests how a folder's groups gain and lose automatic members. The first tests run extend_groups
 * on small folders whose vectors and times lie just inside or outside a limit, then read the
 * membership rows back. Next, assign_fast is compared with assign_literal on random folders held
 * in memory, without a database. The last tests change a folder between passes: the rows must
 * equal those of a literal pass, while the log shows how many images were scored again. They can
 * drop the decisions held in memory, which makes the next pass start from the saved state file.
 */
#include <cmath>
#include <functional>
#include <random>

#include "embeddings/clusters.h"
#include "embeddings/pass_state_file.h"
#include "folders/post_process.h"
#include "groups/detail/filling.h"
#include "groups/groups.h"
#include "groups/groups_fixture.h"
#include "support/saved_state_damage.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

class GroupsFillingTest : public GroupsDbTest {
 protected:
  // Gives each table case a folder path of its own, so groups and images of earlier cases take no
  // part in its pass.
  int next_folder_ = 0;
};
using groups_detail::Assignment;
using groups_detail::Candidates;
using groups_detail::GroupCriteria;
using test::LogCapture;

// Distances exactly known in single precision: against the sample e0,
// (4, 3) is at 1 - 4/5 = 0.2 and (3, 2, 1, 1, 1) at 1 - 3/4 = 0.25.
const std::vector<float> kSample = leading({1});
const std::vector<float> kAt020 = leading({4, 3});
// Its length is the root of 9 + 4 + 1 + 1 + 1 = 16, exactly 4, so 3/4 and the distance 0.25 carry
// no rounding error.
const std::vector<float> kAt025 = leading({3, 2, 1, 1, 1});
// At a right angle to the sample, so at distance 1: only a date range can bring it in.
const std::vector<float> kFar = leading({0, 1});

// A candidate whose sigmoid_similarity with the keyword e0 is about `score`.
// (No float dot product scores exactly 0.25: 1 + e^-z would have to round to
// exactly 4.)
std::vector<float> scoring(float score) {
  // Solves the sigmoid for the raw dot product, which with e0 is simply the first element. For a
  // score of 0.5 the logarithm is 0 and the element is 15.9375 / 108.58139, about 0.1468; a score
  // of 0.6 needs about 0.1505. The score must lie strictly between 0 and 1, or the logarithm has
  // no finite value.
  return leading({(15.9375f + std::log(score / (1.0f - score))) / 108.58139f});
}

TEST_F(GroupsFillingTest, ThresholdsAndDateBounds) {
  const std::vector<float> below = scoring(0.2499f);
  const std::vector<float> above = scoring(0.2501f);
  // Rounding could push a constructed vector across the limit, so the inputs are checked before
  // any result of the pass is judged by them.
  ASSERT_LT(*sigmoid_similarity(kSample, below), 0.25f);
  ASSERT_GT(*sigmoid_similarity(kSample, above), 0.25f);
  ASSERT_EQ(*cosine_distance(kSample, kAt025), 0.25f);

  enum Criterion { manual, keyword, dates };
  struct Case {
    const char* name;
    Criterion criterion;
    std::vector<float> candidate;
    std::int64_t modified_at;
    std::optional<std::int64_t> start, end;
    bool joins;
  };
  // The similarity limits are strict and the date bounds inclusive: distance 0.25 stays out, while
  // times 100 and 300 both lie in a range from 100 to 300. Dates alone are enough to join, but
  // they also restrict the other criteria, as the last case shows: distance 0.2 would join, yet
  // time 50 lies before the start at 100.
  const Case cases[] = {
      {"distance exactly 0.25 is not near enough", manual, kAt025, 200, {}, {}, false},
      {"distance 0.2 joins", manual, kAt020, 200, {}, {}, true},
      {"keyword score 0.2499 stays out", keyword, below, 200, {}, {}, false},
      {"keyword score 0.2501 joins", keyword, above, 200, {}, {}, true},
      {"modified at the start", dates, kFar, 100, 100, 300, true},
      {"modified at the end", dates, kFar, 300, 100, 300, true},
      {"a second before the start", dates, kFar, 99, 100, 300, false},
      {"a second after the end", dates, kFar, 301, 100, 300, false},
      {"start only", dates, kFar, 5000, 100, {}, true},
      {"end only", dates, kFar, 5, {}, 300, true},
      {"start after end holds nothing", dates, kFar, 200, 300, 100, false},
      {"a match outside the range stays out", manual, kAt020, 50, 100, 300, false},
  };
  // With a single group there is nothing to compete for, so both rules must give the same answer.
  for (const bool non_repeating : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (non_repeating ? " (non-repeating)" : ""));
      const auto folder = add_folder("/f" + std::to_string(next_folder_++));
      const auto group = add_group(folder, "g", c.start, c.end);
      if (c.criterion == manual)
        add_member(group, add_vector_image(folder, kSample, 200), "manual");
      if (c.criterion == keyword) add_keyword(group, kSample);
      const auto image = add_vector_image(folder, c.candidate, c.modified_at);
      ASSERT_TRUE(extend_groups(folder, non_repeating).has_value());
      // The manual sample is not listed by automatic(), so the candidate is the only image that
      // can appear.
      EXPECT_EQ(automatic(group), c.joins ? std::vector<std::string>{std::to_string(image)}
                                          : std::vector<std::string>{});
    }
  }
}

TEST_F(GroupsFillingTest, NonRepeatingPicksTheBestGroup) {
  struct Case {
    const char* name;
    std::vector<float> candidate;
    bool joins_keyword_group;
  };
  // Group b accepts every candidate by its dates alone, which counts as 0.5. A keyword counts with
  // its score and a manual match with 1 minus the distance, so 0.3 loses, while 0.6 and 1 - 0.2 =
  // 0.8 win.
  const Case cases[] = {
      {"keyword 0.3 loses to a time-only range (0.5)", scoring(0.3f), false},
      {"keyword 0.6 beats the range", scoring(0.6f), true},
      {"a manual match (1 - 0.2) beats the range", kAt020, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = add_folder("/f" + std::to_string(next_folder_++));
    const auto group_a = add_group(folder, "a");
    const auto group_b = add_group(folder, "b", 0, 1000);
    if (c.candidate == kAt020) {
      // Time 5000 keeps the sample out of b's range of 0 to 1000, so only the candidate is at
      // stake.
      add_member(group_a, add_vector_image(folder, kSample, 5000), "manual");
    } else {
      add_keyword(group_a, kSample);
    }
    const auto image = add_vector_image(folder, c.candidate, 200);
    ASSERT_TRUE(extend_groups(folder, true).has_value());
    const std::vector<std::string> joined{std::to_string(image)};
    // Exactly one of the two groups may hold the image.
    EXPECT_EQ(automatic(group_a), c.joins_keyword_group ? joined : std::vector<std::string>{});
    EXPECT_EQ(automatic(group_b), c.joins_keyword_group ? std::vector<std::string>{} : joined);
  }
}

TEST_F(GroupsFillingTest, ManualMembersJoinOtherGroupsOnlyWhenRepeating) {
  const auto folder = add_folder();
  const auto group_a = add_group(folder, "a");
  const auto group_b = add_group(folder, "b", 0, 1000);
  const auto member = add_vector_image(folder, kSample, 200);
  add_member(group_a, member, "manual");
  const auto similar = add_vector_image(folder, kAt020, 200);
  // Without a vector this manual member cannot serve as a sample, and it must not turn up among
  // the automatic members of either group.
  const auto no_vector = add_image(folder, "/library/plain.jpg").id;
  add_member(group_a, no_vector, "manual");

  ASSERT_TRUE(extend_groups(folder, false).has_value());
  EXPECT_EQ(automatic(group_a), (std::vector<std::string>{std::to_string(similar)}));
  EXPECT_EQ(automatic(group_b),
            (std::vector<std::string>{std::to_string(member), std::to_string(similar)}));

  // The second pass replaces what the first one wrote. The manual member of a leaves b, and the
  // similar image stays only in a, where 0.8 beats the 0.5 of b's dates.
  ASSERT_TRUE(extend_groups(folder, true).has_value());
  EXPECT_EQ(automatic(group_a), (std::vector<std::string>{std::to_string(similar)}));
  EXPECT_TRUE(automatic(group_b).empty());
  // The manual rows themselves never change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_images WHERE added_manually = 1"), 2);
}

TEST_F(GroupsFillingTest, RemovalMarkersSurviveLaterPasses) {
  const auto folder = add_folder();
  const auto group_a = add_group(folder, "a");
  const auto group_b = add_group(folder, "b", 0, 1000);
  add_member(group_a, add_vector_image(folder, kSample, 5000), "manual");
  const auto image = add_vector_image(folder, kAt020, 200);
  // At distance 0.2 the image would join a again if the marker did not bar it.
  add_member(group_a, image, "removed");
  // Both rules are tried, and the non-repeating one again after the other has rewritten the rows.
  // Under it the barred image must fall to b rather than to no group, although a would score
  // higher.
  for (const bool non_repeating : {true, false, true}) {
    ASSERT_TRUE(extend_groups(folder, non_repeating).has_value());
    EXPECT_TRUE(automatic(group_a).empty());
    EXPECT_EQ(automatic(group_b), (std::vector<std::string>{std::to_string(image)}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_images WHERE is_removed = 1"), 1);
  }
}

// An image waiting for its file keeps what it has in groups: as a sample it
// still draws its neighbours, and its own automatic membership is written
// again rather than lost.
TEST_F(GroupsFillingTest, WaitingImagesKeepTheirMemberships) {
  const auto folder = add_folder();
  const auto group = add_group(folder, "a");
  const auto sample = add_vector_image(folder, kSample, 200);
  add_member(group, sample, "manual");
  const auto similar = add_vector_image(folder, kAt020, 200);
  const auto waiting_similar = add_vector_image(folder, kAt020, 300);
  ASSERT_TRUE(extend_groups(folder, false).has_value());
  const std::vector<std::string> before{std::to_string(similar), std::to_string(waiting_similar)};
  ASSERT_EQ(automatic(group), before);
  // One of the two images is the group's only sample and the other an automatic member, so both
  // roles are covered. Ignoring the sample would empty the group; skipping the member would lose
  // its row when the rows are rewritten.
  exec("UPDATE images SET vanished_at = 1 WHERE id IN (" + std::to_string(sample) + ", " +
       std::to_string(waiting_similar) + ")");
  for (const bool non_repeating : {false, true}) {
    ASSERT_TRUE(extend_groups(folder, non_repeating).has_value());
    EXPECT_EQ(automatic(group), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_images WHERE added_manually = 1"), 1);
  }
}

TEST_F(GroupsFillingTest, InactiveGroupsKeepTheirRowsAndNothingActiveWritesNothing) {
  const auto folder = add_folder();
  const auto group = add_group(folder, "was keyword group");
  const auto image = add_vector_image(folder, kAt020, 200);
  add_member(group, image, "auto");
  const auto before = rows();
  // The group has no sample, keyword or date, so the pass must succeed without deleting the
  // automatic row it finds.
  ASSERT_TRUE(extend_groups(folder, false).has_value());
  EXPECT_EQ(rows(), before);

  // A keyword that is no vector at all (3 bytes) makes the group active but
  // meets nothing; the pass warns and carries on.
  insert_keyword_blob(group, std::vector<std::byte>(3));
  ASSERT_TRUE(extend_groups(folder, true).has_value());
  // Now that the group is active its automatic rows are replaced, and since nothing matches, the
  // old row goes.
  EXPECT_TRUE(automatic(group).empty());
}

TEST_F(GroupsFillingTest, FailingThirdGroupLeavesEarlierWrittenAndLaterUntouched) {
  const auto folder = add_folder();
  // Time 5000 lies outside every group's range and 200 inside, so a group that was rewritten holds
  // the new image and one that was not still holds the old.
  const auto old_image = add_vector_image(folder, kFar, 5000);
  const auto image = add_vector_image(folder, kFar, 200);
  std::vector<std::int64_t> groups;
  for (int g = 0; g < 5; ++g) {
    groups.push_back(add_group(folder, "g" + std::to_string(g), 0, 1000));
    add_member(groups.back(), old_image, "auto");
  }
  // The trigger rejects the insert for the third group only, after the pass has already begun to
  // replace rows.
  exec("CREATE TRIGGER refuse_third BEFORE INSERT ON group_images WHEN NEW.group_id = " +
       std::to_string(groups[2]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

  const auto done = extend_groups(folder, false);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), (Error{"extend_groups", "Unable to add some similar images to group",
                                 "Please try again or restart the application"}));
  const std::vector<std::string> fresh{std::to_string(image)};
  const std::vector<std::string> old{std::to_string(old_image)};
  EXPECT_EQ(automatic(groups[0]), fresh);
  EXPECT_EQ(automatic(groups[1]), fresh);
  // The old row is back or was never lost, so a group's delete and insert succeed or fail
  // together. Each group is stored separately: the first two keep their new rows, and the pass
  // stops before the last two.
  EXPECT_EQ(automatic(groups[2]), old);
  EXPECT_EQ(automatic(groups[3]), old);
  EXPECT_EQ(automatic(groups[4]), old);
}

TEST_F(GroupsFillingTest, PostProcessingFillsGroupsWithTheFolderRule) {
  const auto folder = add_folder();
  const auto group_a = add_group(folder, "a");
  const auto group_b = add_group(folder, "b", 0, 1000);
  add_member(group_a, add_vector_image(folder, kSample, 5000), "manual");
  const auto image = add_vector_image(folder, kAt020, 200);
  // The list of steps is shared by the whole program, so it is emptied first to run only the
  // groups' step, and again at the end for the tests that follow.
  set_post_process_steps({});
  install_groups_post_process_steps();
  // The last argument is the rule handed to the groups: with true the image goes only to a, by 0.8
  // against 0.5, and with false b receives it as well.
  ASSERT_TRUE(post_process_folder(folder, false, true).has_value());
  EXPECT_EQ(automatic(group_a), (std::vector<std::string>{std::to_string(image)}));
  EXPECT_TRUE(automatic(group_b).empty());
  ASSERT_TRUE(post_process_folder(folder, false, false).has_value());
  EXPECT_EQ(automatic(group_b), (std::vector<std::string>{std::to_string(image)}));
  set_post_process_steps({});
}

// Groups around random centres with candidates spread from very near to far,
// so every rule and threshold is crossed many times.
struct RandomFolder {
  std::vector<GroupCriteria> groups;
  Candidates candidates;
};

// Everything is drawn from one generator in a fixed order, so adding or moving a draw changes all
// the data after it.
RandomFolder random_folder(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> spread(0.0f, 1.5f);
  std::uniform_int_distribution<int> pick(0, 5);
  RandomFolder out;
  std::vector<std::vector<float>> centres;
  for (std::int64_t g = 0; g < 7; ++g) {
    GroupCriteria group;
    group.group_id = g + 1;
    std::vector<float> centre = seeded_vector(seed * 100 + static_cast<std::uint32_t>(g));
    for (int s = 0; s < pick(rng) % 4; ++s) {
      auto v = centre;
      for (float& x : v) x += 0.1f * unit(rng);
      group.samples.push_back(v);
      // Ids start at 1000 + 10 * g, so those of the first three groups fall within 1000 to 1029,
      // which the first thirty candidates also use. Some candidates are therefore manual members
      // themselves.
      group.sample_ids.push_back(1000 + g * 10 + s);
    }
    if (g % 3 != 1) {
      auto k = centre;
      // Raw dots of the group's own candidates fall around the threshold.
      for (float& x : k) x *= 0.00034f + 0.00001f * static_cast<float>(g);
      group.keywords.push_back(k);
    }
    if (g == 2) group.keywords.push_back({});           // an empty keyword
    if (g == 4) group.samples.push_back({1.0f, 2.0f});  // a short sample
    if (g % 2 == 0) group.start = 100;
    if (g == 6) group.end = 400;
    // Only the group with g == 1 can reach this without a criterion, as it gets no keyword or
    // start and may draw no samples. Candidate times stay below 600, so an end of 1000 admits them
    // all.
    if (!group.active()) group.end = 1000;
    centres.push_back(std::move(centre));
    out.groups.push_back(std::move(group));
  }
  for (std::int64_t i = 0; i < 700; ++i) {
    // 700 candidates over seven centres give each group a hundred that were made around its own
    // centre.
    auto v = centres[static_cast<std::size_t>(i) % centres.size()];
    const float scale = spread(rng);
    for (float& x : v) x += scale * unit(rng);
    if (i % 97 == 0) v.resize(5);  // a candidate of another length
    out.candidates.add(i < 30 ? 1000 + i : i, (i * 37) % 600, v);
  }
  for (GroupCriteria& group : out.groups) {
    std::sort(group.sample_ids.begin(), group.sample_ids.end());
    // Candidates 40 and 41 are barred from every group, and each of 43 to 49 from a single one.
    // The ids are listed in ascending order, like the sorted sample ids.
    group.removed_ids = {40, 41, 42 + group.group_id};
  }
  return out;
}

TEST(GroupsAssignmentTest, FastFormEqualsTheLiteralDefinition) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const RandomFolder folder = random_folder(seed);
    for (const bool non_repeating : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (non_repeating ? " non-repeating" : ""));
      const Assignment literal =
          groups_detail::assign_literal(folder.groups, folder.candidates, non_repeating);
      const Assignment fast =
          groups_detail::assign_fast(folder.groups, folder.candidates, non_repeating);
      // The whole assignment is compared, so one image in a wrong list is enough to fail.
      EXPECT_EQ(fast, literal);
      std::size_t assigned = 0;
      for (const auto& list : literal) assigned += list.size();
      // The fixture is useful only when it assigns some candidates, not all.
      EXPECT_GT(assigned, 50u);
      // When not repeating, a candidate joins at most one group, so the ceiling is 700; otherwise
      // it is 700 * 7 = 4900.
      EXPECT_LT(assigned, folder.candidates.size() * (non_repeating ? 1 : folder.groups.size()));
    }
  }
}

// The pass remembers each image's decision and scores only the images whose
// inputs changed: after every kind of change between passes, its rows must
// be those of the literal pass over the whole folder.
class RememberedGroupPassTest : public GroupsDbTest {
 protected:
  void SetUp() override {
    GroupsDbTest::SetUp();
    // Remembered decisions outlive a pass, and a new database may hand out the same folder id
    // again, so anything left by an earlier test is dropped.
    groups_detail::forget_group_decisions();
    folder_ = add_folder();
    // Centre 0 belongs to the manual group, 1 to the keyword group and 2 to the group with both
    // criteria; 3 is used later for a keyword added to the dates group.
    for (std::uint32_t c = 0; c < 4; ++c) centres_.push_back(seeded_vector(500 + c));
    manual_ = add_group(folder_, "manual");
    keyword_ = add_group(folder_, "keyword");
    dates_ = add_group(folder_, "dates", 100, 300);
    both_ = add_group(folder_, "manual and dates", 250);
    add_member(manual_, add_vector_image(folder_, near(0, 0.1f), 50), "manual");
    add_member(manual_, add_vector_image(folder_, near(0, 0.1f), 50), "manual");
    add_member(both_, add_vector_image(folder_, near(2, 0.1f), 260), "manual");
    add_keyword(keyword_, scaled(centres_[1], 0.00035f));
    // With the three manual samples above this makes 93 images, the total that the expected logs
    // start from.
    add_images(90);
  }
  void TearDown() override {
    groups_detail::forget_group_decisions();
    GroupsDbTest::TearDown();
  }

  std::vector<float> near(std::size_t centre, float spread) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto v = centres_[centre];
    for (float& x : v) x += spread * unit(rng_);
    return v;
  }
  static std::vector<float> scaled(std::vector<float> v, float by) {
    for (float& x : v) x *= by;
    return v;
  }
  // Images around the centres, from very near to far, at times in and out
  // of the date ranges.
  void add_images(int count) {
    std::uniform_real_distribution<float> spread(0.0f, 1.2f);
    for (int i = 0; i < count; ++i, ++added_) {
      // The counter runs on across calls, so appended images continue the cycle of centres and
      // times instead of repeating the first ones.
      add_vector_image(folder_, near(added_ % 4, spread(rng_)), (added_ * 37) % 400);
    }
  }
  std::int64_t image(int nth) {
    // `nth` counts from 0 in id order, so 0 to 2 are the manual samples. Positions after a deleted
    // image shift down by one, which is why the changes look an image up only when they run.
    return count("SELECT id FROM images ORDER BY id LIMIT 1 OFFSET " + std::to_string(nth));
  }

  // Runs the pass, checks its rows against the literal pass's and answers
  // the log of the first.
  std::string run_and_check(bool non_repeating) {
    LogCapture log;
    EXPECT_TRUE(extend_groups(folder_, non_repeating).has_value());
    const auto ours = rows();
    // The literal pass writes to the same table, so the rows of the first pass have to be read
    // before it starts.
    EXPECT_TRUE(
        groups_detail::extend_groups_with(folder_, non_repeating, groups_detail::Scoring::literal)
            .has_value());
    EXPECT_EQ(ours, rows());
    return log.text();
  }
  std::mt19937 rng_{7};
  std::vector<std::vector<float>> centres_;
  std::int64_t folder_ = 0, manual_ = 0, keyword_ = 0, dates_ = 0, both_ = 0;

  // The table of changes between passes. With `restart`, every pass runs
  // after a start of the program (the decisions in memory dropped), and
  // must resume from the saved decisions as it would from memory.
  void check_changes(bool restart) {
    struct Case {
      const char* name;
      std::function<void()> change;
      bool non_repeating;
      std::string log;  // what the pass reports having scored
    };
    const auto all = [this] { return std::to_string(count("SELECT COUNT(*) FROM images")); };
    // The changes build on one another, and the totals follow them: 93 images, 98 after five are
    // appended, 97 after one is removed, 100 after three more.
    const Case cases[] = {
        {"first pass", [] {}, false, "93 of 93"},
        {"nothing changed, rows edited by hand",
         [this] {
           // One correct row is deleted and a wrong one added: image 3 has time 0, outside the
           // range of 100 to 300. No image needs scoring, yet the rows must come out right, so
           // they have to be restored from the remembered decisions.
           exec(
               "DELETE FROM group_images WHERE id = (SELECT MIN(id) FROM group_images WHERE "
               "added_manually = 0)");
           add_member(dates_, image(3), "auto");
         },
         false, "0 of 93"},
        {"images appended", [this] { add_images(5); }, false, "5 of 98"},
        {"a vector replaced",
         [this] {
           exec("DELETE FROM image_embeddings WHERE id = " + std::to_string(image(20)));
           store_image_vector(image(20), near(1, 0.05f));
         },
         false, "1 of 98"},
        {"a time changed (out of a range)",
         [this] {
           // Image 30 is the 28th added, with time 27 * 37 = 999, modulo 400 = 199. Moving it to
           // 350 takes it out of the range of 100 to 300.
           exec("UPDATE images SET image_modified_at = 350 WHERE id = " +
                std::to_string(image(30)));
         },
         false, "1 of 98"},
        {"an image removed",
         [this] {
           // Its memberships go first so that none is left pointing at a deleted image. The other
           // decisions do not depend on this image, so nothing is scored.
           exec("DELETE FROM group_images WHERE image_id = " + std::to_string(image(40)));
           exec("DELETE FROM images WHERE id = " + std::to_string(image(40)));
         },
         false, "0 of 97"},
        {"a removal marker", [this] { add_member(keyword_, image(50), "removed"); }, false,
         "97 of 97"},
        {"a keyword added", [this] { add_keyword(dates_, scaled(centres_[3], 0.00036f)); }, false,
         "97 of 97"},
        {"dates changed",
         [this] {
           // Dates, like removal markers, keywords and manual members, are part of what every
           // image is judged against, so a change to them costs all 97 scores. A changed vector or
           // time of an ordinary image costs only its own.
           exec("UPDATE groups SET end_timestamp = 350 WHERE id = " + std::to_string(dates_));
         },
         false, "97 of 97"},
        {"a manual member", [this] { add_member(manual_, image(60), "manual"); }, false,
         "97 of 97"},
        {"the other rule", [] {}, true, "97 of 97"},
        {"the other rule again, unchanged", [] {}, true, "0 of 97"},
        {"appended under the other rule", [this] { add_images(3); }, true, "3 of 100"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.change();
      // Dropped after the change and before the pass, so the saved file still describes the folder
      // as it was earlier.
      if (restart) groups_detail::forget_group_decisions(Forgetting::memory_only);
      const std::string log = run_and_check(c.non_repeating);
      // The leading colon and space matter: without them "0 of 97" would also be found within "90
      // of 97".
      EXPECT_NE(log.find(": " + c.log + " images scored"), std::string::npos) << log;
      // The number after the last space is the expected total, checked here against the images
      // table.
      EXPECT_EQ(all(), c.log.substr(c.log.rfind(' ') + 1));
    }
    // The fixture is useful only when every group gets some automatic members.
    for (const std::int64_t group : {manual_, keyword_, dates_, both_}) {
      EXPECT_FALSE(automatic(group).empty()) << group;
    }
  }
  int added_ = 0;
};

TEST_F(RememberedGroupPassTest, ScoresWhatChangedWithTheRowsOfTheLiteralPass) {
  check_changes(false);
}

TEST_F(RememberedGroupPassTest, AfterARestartScoresWhatChangedFromTheSavedDecisions) {
  check_changes(true);
}

// A saved state that cannot be trusted, or that is of other inputs, costs
// scoring every image again, never a wrong row.
TEST_F(RememberedGroupPassTest, ADamagedOrForeignStateCostsOneFullPass) {
  const std::filesystem::path file = pass_state_path("groups", folder_);
  std::vector<test::StateDamageCase> cases(std::begin(test::kStateDamageCases),
                                           std::end(test::kStateDamageCases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round begins with a pass over an intact folder, so a whole state file exists before it
    // is damaged.
    run_and_check(false);
    // With the decisions still in memory the pass might never read the damaged file.
    groups_detail::forget_group_decisions(Forgetting::memory_only);
    test::damage_state_file(file, c.damage);
    const std::string log = run_and_check(false);
    EXPECT_NE(log.find(": 93 of 93 images scored"), std::string::npos) << log;
    EXPECT_NE(log.find("not used (" + std::string(c.reason) + ")"), std::string::npos) << log;
  }
  // What a database replaced under the data directory looks like: the same
  // groups and image ids, other vectors. Each image is scored again.
  run_and_check(false);
  groups_detail::forget_group_decisions(Forgetting::memory_only);
  // Images 0 to 2 are the groups' samples and keep their vectors, so the criteria still match the
  // saved state. Only the other 90 differ from their saved fingerprints, hence 90 of 93.
  for (int nth = 3; nth < 93; ++nth) {
    exec("DELETE FROM image_embeddings WHERE id = " + std::to_string(image(nth)));
    store_image_vector(image(nth), near(static_cast<std::size_t>(nth) % 4, 0.3f));
  }
  const std::string log = run_and_check(false);
  EXPECT_NE(log.find(": 90 of 93 images scored"), std::string::npos) << log;
}

// A whole state file whose decision names a group beyond the folder's (only
// a file that is not the pass's own could hold one) is not used: the pass
// scores everything instead of writing past its lists.
TEST_F(RememberedGroupPassTest, ASavedDecisionNamingNoGroupIsNotUsed) {
  run_and_check(false);
  groups_detail::forget_group_decisions(Forgetting::memory_only);
  const auto saved = load_pass_state("groups", folder_);
  ASSERT_TRUE(saved.has_value());
  const std::int64_t id = image(10);
  StateWriter forged;
  {
    // The forged entry carries the image's present vector fingerprint and time, so nothing about
    // the image itself gives a reason to score it again.
    auto read = Statement::prepare(
        db(),
        "SELECT vector, image_modified_at FROM image_embeddings JOIN images USING (id) "
        "WHERE id = ?");
    ASSERT_TRUE(read && read->bind_int64(1, id).has_value() && *read->step());
    VectorFingerprint criteria;
    // The criteria are copied from the front of the genuine state, so the file appears to concern
    // the same groups. The values that follow must be put in the order and with the types the pass
    // reads.
    ASSERT_TRUE(StateReader(*saved).get(criteria));
    forged.put(criteria);
    forged.put(std::uint64_t{1});
    forged.put(id);
    forged.put(fingerprint_bytes(std::span<const std::byte>(read->column_blob(0))));
    forged.put(read->column_int64(1));
  }
  // The folder has four groups, so 4000 lies far beyond them whether it is taken as a position or
  // as an id.
  const std::int64_t no_group[] = {4000};
  forged.put_all(std::span<const std::int64_t>(no_group));
  ASSERT_TRUE(save_pass_state("groups", folder_, forged.bytes()));
  const std::string log = run_and_check(false);
  // Had the entry been accepted, image 10 would have counted as unchanged and fewer than 93 would
  // have been scored.
  EXPECT_NE(log.find(": 93 of 93 images scored"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillory::testing
