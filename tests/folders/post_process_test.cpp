// Post-processing: the order of its steps, failures, and one run per folder.
#include "folders/post_process.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "folder_fixture.h"

namespace quillory::testing_folders {
namespace {

// Each test installs steps, calls post_process_folder on a folder row and checks what ran. The
// first two use steps from record, which append labels to calls_, so comparing that list shows
// both which steps ran and in what order. The last one counts runs with atomics and holds the
// first run open while other threads ask for the same folder.
class PostProcess : public FolderTest {
 protected:
  void TearDown() override {
    // The installed steps outlive the test body and point to this fixture or to a test's locals,
    // so they are replaced with empty ones first.
    set_post_process_steps({});
    FolderTest::TearDown();
  }

  // The step keeps its own copy of the name but only a pointer to the fixture; it succeeds
  // whatever the folder id.
  std::function<Status(std::int64_t)> record(std::string name) {
    return [this, name](std::int64_t) -> Status {
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
      return {};
    };
  }

  PostProcessSteps recording_steps() {
    PostProcessSteps steps;
    steps.fill_image_embeddings = record("images");
    steps.fill_video_embeddings = record("videos");
    steps.fill_face_embeddings = record("image faces");
    steps.fill_face_videos_embeddings = record("video faces");
    steps.update_image_clusters = record("clusters");
    // The flag goes into the label, so a test can see which value was passed: true gives "groups
    // once", false "groups".
    steps.extend_groups = [this](std::int64_t id, bool non_repeating) {
      return record(non_repeating ? "groups once" : "groups")(id);
    };
    steps.extend_image_faces = record("people in images");
    steps.extend_video_faces = record("people in videos");
    return steps;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(PostProcess, RunsCountersThenStepsInOrder) {
  const auto folder = insert_folder("/a");
  insert_image(folder, "/a/1.jpg");
  PostProcessSteps steps = recording_steps();
  const auto groups = steps.extend_groups;
  steps.extend_groups = nullptr;
  set_post_process_steps(steps);
  // A subsystem adds its own step without dropping the others'.
  edit_post_process_steps([&](PostProcessSteps& installed) { installed.extend_groups = groups; });

  ASSERT_TRUE(post_process_folder(folder, false, true).has_value());
  // With false as the second argument, the face and people steps are left out though they are
  // installed.
  EXPECT_EQ(calls_, (std::vector<std::string>{"images", "videos", "clusters", "groups once"}));
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 1);  // counters came first

  calls_.clear();
  ASSERT_TRUE(post_process_folder(folder, true, false).has_value());
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"images", "videos", "image faces", "video faces", "clusters",
                                      "groups", "people in images", "people in videos"}));
}

TEST_F(PostProcess, FailingStepEndsTheRunWithItsError) {
  const auto folder = insert_folder("/a");
  PostProcessSteps steps = recording_steps();
  const Error failure{"extend_groups", "d", "a"};
  steps.extend_groups = [&](std::int64_t, bool) -> Status { return std::unexpected(failure); };
  set_post_process_steps(steps);
  auto result = post_process_folder(folder, true, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), failure);
  // The failing step records nothing, so the last label is that of the step before it.
  EXPECT_EQ(calls_.back(), "clusters");  // people were not extended
}

TEST_F(PostProcess, RequestsDuringARunShareOneFollowUp) {
  const auto folder = insert_folder("/a");
  std::atomic<int> runs = 0;
  std::atomic<bool> release = false;
  std::atomic<int> concurrent = 0, most_concurrent = 0;
  PostProcessSteps steps;
  steps.fill_image_embeddings = [&](std::int64_t) -> Status {
    const int now = ++concurrent;
    most_concurrent = std::max(most_concurrent.load(), now);
    // Only the first run blocks here; the follow-up passes straight through.
    if (++runs == 1) {
      EXPECT_TRUE(test::eventually([&] { return release.load(); }));
    }
    --concurrent;
    return {};
  };
  set_post_process_steps(steps);

  std::thread first([&] { EXPECT_TRUE(post_process_folder(folder, false, false).has_value()); });
  // The other requests must arrive during the first run, so it has to be inside its step before
  // they start.
  EXPECT_TRUE(test::eventually([&] { return runs > 0; }));
  std::vector<std::thread> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back(
        [&] { EXPECT_TRUE(post_process_folder(folder, false, false).has_value()); });
  }
  // A request arriving after the release could miss the shared follow-up and cause a third run.
  EXPECT_TRUE(test::eventually([&] { return post_process_waiting(folder) >= 3; }));
  release = true;
  test::join_in_time(first, "the first post-processing");
  for (auto& t : waiting) test::join_in_time(t, "a waiting post-processing");
  // Four requests make two runs: the first, and one for the three that waited.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(most_concurrent, 1);
}

}  // namespace
}  // namespace quillory::testing_folders
