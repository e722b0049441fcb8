/*
 * Checks when group passes run: requests made for a folder during its pass shrink to one
 * follow-up, and a direct pass waits for a running refill. Two tests replace the pass with one
 * that blocks until released, which fixes the order of events without sleeping; the last one lets
 * real edits fill a group.
 */
#include <future>
#include <mutex>

#include "groups/detail/refill.h"
#include "groups/groups.h"
#include "groups/groups_fixture.h"
#include "support/waits.h"

namespace quillory::testing {
namespace {

using GroupsRefillTest = GroupsDbTest;

TEST_F(GroupsRefillTest, BurstOfRequestsRunsOnePassAndOneFollowUp) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::mutex mutex;
  std::vector<bool> passes;
  groups_detail::set_group_pass_for_testing([&](std::int64_t, bool non_repeating) {
    bool first = false;
    {
      // The lock ends before the wait below, or no other pass could record itself while the first
      // is held.
      std::lock_guard lock(mutex);
      passes.push_back(non_repeating);
      first = passes.size() == 1;
    }
    if (first) {
      first_started.set_value();
      released.wait();
    }
    return Status{};
  });

  groups_detail::request_group_refill(7, false);
  // The burst has to meet a running pass. Requests made before it started might be merged with it,
  // and the number of passes would vary.
  test::await(first_started.get_future(), "the first pass");
  for (int i = 0; i < 100; ++i) groups_detail::request_group_refill(7, i % 2 == 1);
  groups_detail::request_group_refill(8, false);  // another folder has a turn of its own
  release.set_value();
  groups_detail::wait_for_group_refills(7);
  groups_detail::wait_for_group_refills(8);
  // Comes after both waits, so no pass still uses the locals that the hook holds by reference.
  groups_detail::set_group_pass_for_testing({});

  // The first pass, the other folder's, and one follow-up with the latest
  // setting (the 100th request asked for the non-repeating rule).
  std::lock_guard lock(mutex);
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_EQ(std::count(passes.begin(), passes.end(), true), 1);
}

TEST_F(GroupsRefillTest, PostProcessingPassWaitsForTheRunningRefill) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> refill_started;
  std::mutex mutex;
  std::vector<std::string> order;
  groups_detail::set_group_pass_for_testing([&](std::int64_t, bool non_repeating) {
    bool first = false;
    {
      std::lock_guard lock(mutex);
      order.push_back(non_repeating ? "post-processing" : "refill");
      first = order.size() == 1;
    }
    if (first) {
      refill_started.set_value();
      released.wait();
      // Recorded inside the pass but after the release, so a pass that overlapped this one could
      // show up before it in the order.
      std::lock_guard lock(mutex);
      order.push_back("refill ended");
    }
    return Status{};
  });
  groups_detail::request_group_refill(3, false);
  test::await(refill_started.get_future(), "the refill");
  auto post = std::async(std::launch::async, [] { return run_group_pass(3, true); });
  // Must come before the await: the direct pass waits for the refill, and the refill waits for
  // this.
  release.set_value();
  ASSERT_TRUE(test::await(post, "the post-processing pass").has_value());
  groups_detail::wait_for_group_refills(3);
  groups_detail::set_group_pass_for_testing({});
  EXPECT_EQ(order, (std::vector<std::string>{"refill", "refill ended", "post-processing"}));
}

TEST_F(GroupsRefillTest, EditsFillTheGroupInTheBackground) {
  const auto folder = add_folder();
  const auto group = add_group(folder, "g");
  const auto sample = add_vector_image(folder, leading({1}));
  // Measured against (1, 0), the values (4, 3) have a cosine of 4 / 5 = 0.8, and the (0, 1) of the
  // next image has 0; only the first joins the group.
  const auto similar = add_vector_image(folder, leading({4, 3}));
  add_vector_image(folder, leading({0, 1}));

  ASSERT_TRUE(add_image_to_group(group, sample).has_value());
  groups_detail::wait_for_group_refills(folder);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{row(group, sample, "1:0"), row(group, similar, "0:0")}));

  // The row stays and turns from "0:0" to "0:1", and the refill after the delete must not bring
  // the image back.
  ASSERT_TRUE(delete_image_from_group(group, similar).has_value());
  groups_detail::wait_for_group_refills(folder);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{row(group, sample, "1:0"), row(group, similar, "0:1")}));
}

}  // namespace
}  // namespace quillory::testing
