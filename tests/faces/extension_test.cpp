#include <functional>
#include <random>

#include "embeddings/clusters.h"
#include "embeddings/pass_state_file.h"
#include "faces/commands.h"
#include "faces/detail/extension_pass.h"
#include "faces/extension.h"
#include "faces/faces_fixture.h"
#include "folders/post_process.h"
#include "images/listing.h"
#include "shell/post_process_wiring.h"
#include "support/saved_state_damage.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using ExtensionTest = FacesDbTest;

// The angle whose cosine distance to axis(0) is `d`, for fixtures on either
// side of the threshold.
float angle_for(float d) { return std::acos(1.0f - d); }

std::string label(std::int64_t face, std::int64_t box, const char* manual_removed) {
  return std::to_string(face) + ":" + std::to_string(box) + ":" + manual_removed;
}

TEST_F(ExtensionTest, ImagePassFollowsTheNearestSampleBelowTheThreshold) {
  const auto folder = add_folder();
  const auto other_folder = add_folder("/elsewhere");
  const auto sample_image = add_image(folder, "/library/s.jpg");
  const auto image = add_image(folder, "/library/a.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto ben = add_person(folder, "Ben");
  const auto anna_sample = add_box(sample_image.id, axis(0));
  const auto ben_sample = add_box(sample_image.id, axis(1.5f));
  add_label(anna, sample_image.id, anna_sample, "manual");
  add_label(ben, sample_image.id, ben_sample, "manual");

  const auto near = add_box(image.id, axis(angle_for(0.05f)));
  const auto far = add_box(image.id, axis(angle_for(0.15f)));
  const auto near_ben = add_box(image.id, axis(1.5f + angle_for(0.02f)));
  const auto zero = add_box(image.id, std::vector<float>(1152, 0.0f));
  // Removed from Anna: may not go back to her, nobody else is near.
  const auto removed = add_box(image.id, axis(0));
  add_label(anna, image.id, removed, "removed");
  // A stale automatic label is replaced, and boxes of another folder are not
  // looked at.
  add_label(ben, image.id, far, "auto");
  const auto foreign = add_box(add_image(other_folder, "/elsewhere/x.jpg").id, axis(0));

  ASSERT_TRUE(extend_image_faces(folder).has_value());
  EXPECT_EQ(labels(),
            (std::vector<std::string>{label(anna, anna_sample, "1:0"),
                                      label(ben, ben_sample, "1:0"), label(anna, near, "0:0"),
                                      label(ben, near_ben, "0:0"), label(anna, removed, "1:1")}));
  (void)zero;
  (void)foreign;

  // A second run gives the same labels.
  const auto first = labels();
  ASSERT_TRUE(extend_image_faces(folder).has_value());
  EXPECT_EQ(labels(), first);
}

// An image waiting for its file keeps its labels through the pass: its
// manual sample still draws, and its own automatic label stays.
TEST_F(ExtensionTest, WaitingImagesKeepTheirLabels) {
  const auto folder = add_folder();
  const auto sample_image = add_image(folder, "/library/s.jpg");
  const auto image = add_image(folder, "/library/a.jpg");
  const auto waiting = add_image(folder, "/library/w.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto sample = add_box(sample_image.id, axis(0));
  add_label(anna, sample_image.id, sample, "manual");
  const auto near = add_box(image.id, axis(angle_for(0.05f)));
  const auto waiting_near = add_box(waiting.id, axis(angle_for(0.04f)));
  ASSERT_TRUE(extend_image_faces(folder).has_value());
  const auto before = labels();
  ASSERT_EQ(before, (std::vector<std::string>{label(anna, sample, "1:0"), label(anna, near, "0:0"),
                                              label(anna, waiting_near, "0:0")}));
  exec("UPDATE images SET vanished_at = 1 WHERE id IN (" + std::to_string(sample_image.id) + ", " +
       std::to_string(waiting.id) + ")");
  ASSERT_TRUE(extend_image_faces(folder).has_value());
  EXPECT_EQ(labels(), before);
}

TEST_F(ExtensionTest, RemovedBoxGoesToAnotherPersonAndManualBoxesStayAlone) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto ben = add_person(folder, "Ben");
  const auto anna_sample = add_box(image.id, axis(0));
  const auto ben_sample = add_box(image.id, axis(angle_for(0.03f)));
  add_label(anna, image.id, anna_sample, "manual");
  add_label(ben, image.id, ben_sample, "manual");
  const auto box = add_box(image.id, axis(0));
  ASSERT_TRUE(extend_image_faces(folder).has_value());
  EXPECT_EQ(count("SELECT face_id FROM face_images WHERE embedding_id = " + std::to_string(box)),
            anna);

  // The user takes the box off Anna: the next pass gives it to Ben.
  ASSERT_TRUE(delete_image_from_face(anna, image.id, box).has_value());
  ASSERT_TRUE(extend_image_faces(folder).has_value());
  EXPECT_EQ(labels(), (std::vector<std::string>{label(anna, anna_sample, "1:0"),
                                                label(ben, ben_sample, "1:0"),
                                                label(anna, box, "0:1"), label(ben, box, "0:0")}));
}

TEST_F(ExtensionTest, VideoBoxesGetOneLabelPerMatchingBox) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto video = add_video(folder, "/library/v.mp4");
  const auto anna = add_person(folder, "Anna");
  add_label(anna, image.id, add_box(image.id, axis(0)), "manual");
  const auto first = add_video_box(video.id, axis(angle_for(0.01f)));
  const auto second = add_video_box(video.id, axis(angle_for(0.05f)));
  add_video_box(video.id, axis(angle_for(0.2f)));

  ASSERT_TRUE(extend_video_faces(folder).has_value());
  EXPECT_EQ(
      query_texts(db(),
                  "SELECT face_id || ':' || video_id || ':' || embedding_id FROM "
                  "face_videos ORDER BY embedding_id"),
      (std::vector<std::string>{
          std::to_string(anna) + ":" + std::to_string(video.id) + ":" + std::to_string(first),
          std::to_string(anna) + ":" + std::to_string(video.id) + ":" + std::to_string(second)}));

  // Without samples every automatic video label goes.
  exec("DELETE FROM face_images");
  ASSERT_TRUE(extend_video_faces(folder).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_videos"), 0);
}

TEST_F(ExtensionTest, PeopleFilterOfTheListingSeesManualAndAutomaticLabels) {
  const auto folder = add_folder();
  const auto both = add_image(folder, "/library/both.jpg");
  const auto only_anna = add_image(folder, "/library/anna.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto ben = add_person(folder, "Ben");
  ASSERT_TRUE(add_image_to_face(anna, only_anna.id, add_box(only_anna.id, axis(0))).has_value());
  ASSERT_TRUE(add_image_to_face(ben, both.id, add_box(both.id, axis(1.5f))).has_value());
  add_box(both.id, axis(angle_for(0.01f)));  // Anna, found automatically
  ASSERT_TRUE(extend_image_faces(folder).has_value());

  auto listed = list_images_simple(folder, 0, 10, std::nullopt, std::nullopt,
                                   std::vector<std::int64_t>{anna, ben});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, both.id);
  EXPECT_EQ(list_faces(folder)->front().num_images + list_faces(folder)->back().num_images, 3);
}

TEST_F(ExtensionTest, PostProcessingWithFaceDetectionExtendsPeople) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto video = add_video(folder, "/library/v.mp4");
  const auto anna = add_person(folder, "Anna");
  add_label(anna, image.id, add_box(image.id, axis(0)), "manual");
  add_box(image.id, axis(angle_for(0.01f)));
  add_video_box(video.id, axis(angle_for(0.01f)));
  set_post_process_steps({});
  install_faces_post_process_steps();

  ASSERT_TRUE(post_process_folder(folder, false, false).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_images WHERE added_manually = 0"), 0);
  ASSERT_TRUE(post_process_folder(folder, true, false).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_images WHERE added_manually = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_videos"), 1);
  set_post_process_steps({});
}

TEST(FaceMatchesTest, FastFormEqualsTheLiteralDefinition) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
  std::map<std::int64_t, PersonSamples> people;
  std::vector<std::vector<float>> bases;
  for (std::int64_t person = 1; person <= 11; ++person) {
    bases.push_back(seeded_vector(static_cast<std::uint32_t>(person)));
    for (int s = 0; s < 3; ++s) {
      auto v = bases.back();
      for (float& x : v) x += noise(rng);
      people[person * 10].vectors.push_back(v);
    }
  }
  // Person 30 shares a sample with person 20: exact ties go to the lower id.
  people[30].vectors.push_back(people[20].vectors.front());
  std::vector<FaceCandidate> candidates;
  // Enough boxes for the matcher to share them out among threads.
  for (std::int64_t box = 1; box <= 4000; ++box) {
    auto v = bases[static_cast<std::size_t>(box) % bases.size()];
    // Noise from none to well past the threshold.
    std::uniform_real_distribution<float> spread(0.0f, 0.8f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float scale = spread(rng);
    for (float& x : v) x += scale * unit(rng);
    candidates.push_back({box, box, v});
  }
  candidates.push_back({4001, 4001, people[20].vectors.front()});
  candidates.push_back({4002, 4002, std::vector<float>(1152, 0.0f)});
  people[10].removed_boxes = {1, 2, 3, 11, 22};
  const std::set<std::int64_t> manual = {5, 6, 7};

  for (bool image_pass : {true, false}) {
    SCOPED_TRACE(image_pass ? "image pass" : "video pass");
    const auto fast = find_face_matches(people, manual, candidates, image_pass);
    EXPECT_EQ(fast, find_face_matches_reference(people, manual, candidates, image_pass));
    EXPECT_GT(fast.size(), 20u);
    EXPECT_LT(fast.size(), candidates.size() - 20);
    const auto tie = std::ranges::find(fast, 4001, &FaceMatch::box_id);
    ASSERT_NE(tie, fast.end());
    EXPECT_EQ(tie->face_id, 20);
  }
}

// The passes remember each box's choice and match only the boxes whose
// inputs changed: after every kind of change between passes, the labels must
// be those of the literal passes over all boxes.
class RememberedFacePassTest : public FacesDbTest {
 protected:
  void SetUp() override {
    FacesDbTest::SetUp();
    faces_detail::forget_face_decisions();
    folder_ = add_folder();
    video_ = add_video(folder_, "/library/v.mp4").id;
    for (int p = 0; p < 3; ++p) {
      people_.push_back(add_person(folder_, "p" + std::to_string(p)));
      bases_.push_back(seeded_vector(900 + static_cast<std::uint32_t>(p)));
      for (int s = 0; s < 2; ++s) {
        const auto image = add_image(folder_, "/library/s" + std::to_string(p * 2 + s) + ".jpg");
        add_label(people_.back(), image.id, add_box(image.id, near(p, 0.05f)), "manual");
      }
    }
    add_boxes(120, 30);
  }
  void TearDown() override {
    faces_detail::forget_face_decisions();
    FacesDbTest::TearDown();
  }

  std::vector<float> near(std::size_t base, float spread) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto v = bases_[base % bases_.size()];
    for (float& x : v) x += spread * unit(rng_);
    return v;
  }
  // Boxes from very near a person to far, on new images and on the video.
  void add_boxes(int image_boxes, int video_boxes) {
    std::uniform_real_distribution<float> spread(0.0f, 0.6f);
    for (int i = 0; i < image_boxes; ++i, ++added_) {
      const auto image = add_image(folder_, "/library/" + std::to_string(added_) + ".jpg");
      add_box(image.id, near(added_, spread(rng_)));
    }
    for (int i = 0; i < video_boxes; ++i, ++added_)
      add_video_box(video_, near(added_, spread(rng_)));
  }
  std::int64_t box(int nth) {
    return count("SELECT id FROM face_image_embeddings ORDER BY id LIMIT 1 OFFSET " +
                 std::to_string(nth));
  }
  std::int64_t image_of(std::int64_t box_id) {
    return count("SELECT image_id FROM face_image_embeddings WHERE id = " + std::to_string(box_id));
  }
  std::vector<std::string> all_labels() {
    auto rows = labels();
    for (auto& row : query_texts(db(),
                                 "SELECT face_id || ':' || embedding_id || ':' || "
                                 "added_manually || ':' || is_removed FROM face_videos "
                                 "ORDER BY embedding_id, face_id, added_manually")) {
      rows.push_back("video " + row);
    }
    return rows;
  }

  // Runs both passes, checks the labels against the literal passes' and
  // answers the log of the first two.
  std::string run_and_check() {
    test::LogCapture log;
    EXPECT_TRUE(extend_image_faces(folder_).has_value());
    EXPECT_TRUE(extend_video_faces(folder_).has_value());
    const auto ours = all_labels();
    for (const bool image_pass : {true, false}) {
      EXPECT_TRUE(
          faces_detail::extend_faces_with(folder_, image_pass, faces_detail::Matching::literal)
              .has_value());
    }
    EXPECT_EQ(ours, all_labels());
    return log.text();
  }

  std::mt19937 rng_{11};
  std::vector<std::vector<float>> bases_;
  std::vector<std::int64_t> people_;
  std::int64_t folder_ = 0, video_ = 0;

  // The table of changes between passes. With `restart`, every pass runs
  // after a start of the program (the choices in memory dropped), and must
  // resume from the saved choices as it would from memory.
  void check_changes(bool restart) {
    struct Case {
      const char* name;
      std::function<void()> change;
      std::string images, videos;  // "matched of total" each pass reports
    };
    const Case cases[] = {
        {"first pass", [] {}, "120 of 120", "30 of 30"},
        {"nothing changed, labels edited by hand",
         [this] {
           exec(
               "DELETE FROM face_images WHERE id = (SELECT MIN(id) FROM face_images WHERE "
               "added_manually = 0)");
           exec("DELETE FROM face_videos WHERE id = (SELECT MIN(id) FROM face_videos)");
           add_label(people_[2], image_of(box(7)), box(7), "auto");
         },
         "0 of 120", "0 of 30"},
        {"boxes appended", [this] { add_boxes(4, 2); }, "4 of 124", "2 of 32"},
        {"a box replaced",
         [this] {
           const std::int64_t gone = box(20);
           exec("DELETE FROM face_images WHERE embedding_id = " + std::to_string(gone));
           const std::int64_t image = image_of(gone);
           exec("DELETE FROM face_image_embeddings WHERE id = " + std::to_string(gone));
           add_box(image, near(1, 0.01f));
         },
         "1 of 124", "0 of 32"},
        // The video pass reads neither markers nor which boxes are labelled by hand.
        {"a removal marker", [this] { add_label(people_[0], image_of(box(9)), box(9), "removed"); },
         "124 of 124", "0 of 32"},
        {"a manual label",
         [this] {
           const std::int64_t labelled = box(30);
           exec("DELETE FROM face_images WHERE embedding_id = " + std::to_string(labelled));
           add_label(people_[1], image_of(labelled), labelled, "manual");
         },
         "123 of 123", "32 of 32"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.change();
      if (restart) faces_detail::forget_face_decisions(Forgetting::memory_only);
      const std::string log = run_and_check();
      EXPECT_NE(log.find(": " + c.images + " boxes matched"), std::string::npos) << log;
      EXPECT_NE(log.find(": " + c.videos + " boxes matched"), std::string::npos) << log;
    }
    // The fixture is useful only when every person gets automatic labels.
    for (const std::int64_t person : people_) {
      EXPECT_GT(count("SELECT COUNT(*) FROM face_images WHERE added_manually = 0 AND face_id = " +
                      std::to_string(person)),
                0);
    }
  }
  int added_ = 0;
};

TEST_F(RememberedFacePassTest, MatchesWhatChangedWithTheLabelsOfTheLiteralPasses) {
  check_changes(false);
}

TEST_F(RememberedFacePassTest, AfterARestartMatchesWhatChangedFromTheSavedChoices) {
  check_changes(true);
}

// A saved state that cannot be trusted costs matching every box of that
// pass again, never a wrong label.
TEST_F(RememberedFacePassTest, ADamagedStateCostsOneFullPass) {
  for (const auto& c : test::kStateDamageCases) {
    SCOPED_TRACE(c.name);
    run_and_check();
    faces_detail::forget_face_decisions(Forgetting::memory_only);
    test::damage_state_file(pass_state_path("people-images", folder_), c.damage);
    const std::string log = run_and_check();
    EXPECT_NE(log.find(": 120 of 120 boxes matched"), std::string::npos) << log;
    EXPECT_NE(log.find(": 0 of 30 boxes matched"), std::string::npos) << log;
    EXPECT_NE(log.find("people-images state of folder " + std::to_string(folder_) + " not used (" +
                       c.reason + ")"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace quillory::testing
