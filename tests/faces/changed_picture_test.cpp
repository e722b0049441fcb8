// A photo or video overwritten with another picture, heard by the real
// watcher, with the fake AI service finding faces: the faces of the old
// picture, and the people labels on them, go with it.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "faces/commands.h"
#include "faces/faces_fixture.h"
#include "fakes/fake_ai_service.h"
#include "folders/commands.h"
#include "folders/detail/folder_checks.h"
#include "folders/media_fixture.h"
#include "folders/post_process.h"
#include "images/commands.h"
#include "media/file_hash.h"
#include "shell/post_process_wiring.h"
#include "support/waits.h"
#include "videos/commands.h"

namespace quillory::testing {
namespace {

namespace fs = std::filesystem;
using testing_folders::write_colour;

class ChangedPictureFaces : public FacesDbTest {
 protected:
  void SetUp() override {
    FacesDbTest::SetUp();
    FsWatcherOptions options;
    options.debounce = std::chrono::milliseconds(100);
    set_folder_watcher_options(options);
    set_folder_watch_ready_hook([ready = ready_](std::int64_t) {
      std::lock_guard lock(ready->mutex);
      ready->watching = true;
      ready->changed.notify_all();
    });
    install_embeddings_post_process_steps();
    install_faces_post_process_steps();
    fs::create_directories(dir_ / "thumbnails");
  }
  void TearDown() override {
    if (watcher_.joinable()) {
      watcher_.request_stop();
      watcher_.join();
    }
    set_folder_watch_ready_hook({});
    set_folder_watcher_options({});
    set_post_process_steps({});
    FacesDbTest::TearDown();
  }

  void stop_watching() {
    watcher_.request_stop();
    watcher_.join();
  }

  void watch(std::int64_t folder_id) {
    watcher_ = std::jthread([folder_id](std::stop_token stop) {
      EXPECT_TRUE(start_watching_folder(folder_id, stop).has_value());
    });
    std::unique_lock lock(ready_->mutex);
    ASSERT_TRUE(ready_->changed.wait_for(lock, test::kPatience, [&] { return ready_->watching; }));
  }

  // "processed=<flag> boxes=<ids> labels=<face ids>" of one photo or clip.
  std::string faces_of(bool image, std::int64_t id) {
    const std::string kind = image ? "image" : "video", key = std::to_string(id);
    return text(
        "SELECT 'processed=' || face_processed || ' boxes=' || coalesce((SELECT "
        "group_concat(id) FROM face_" +
        kind + "_embeddings WHERE " + kind + "_id = " + key +
        "), '') || ' labels=' || coalesce((SELECT group_concat(face_id) FROM face_" + kind +
        "s WHERE " + kind + "_id = " + key + "), '') FROM " + kind + "s WHERE id = " + key);
  }

  std::vector<std::int64_t> boxes_of(bool image, std::int64_t id) {
    const std::string kind = image ? "image" : "video";
    return query_ints(db(), "SELECT id FROM face_" + kind + "_embeddings WHERE " + kind +
                                "_id = " + std::to_string(id) + " ORDER BY id");
  }

  // Overwrites both files with pictures of `colour` and waits until the
  // watcher has stored both new hashes. Every time the rows are looked at
  // meanwhile, a row that shows its new hash shows nothing of the old faces.
  void overwrite_and_wait(const std::string& colour, bool faces_go) {
    write_colour(photo_, colour);
    write_colour(clip_, colour);
    const std::string photo_hash = calculate_file_hash(photo_.string()).value();
    const std::string clip_hash = calculate_file_hash(clip_.string()).value();
    const std::string photo_key = std::to_string(photo_id_), clip_key = std::to_string(clip_id_);
    bool old_label_on_new_picture = false;
    ASSERT_TRUE(test::eventually([&] {
      const std::string photo = text(
          "SELECT hash || ' ' || (SELECT count(*) FROM face_images "
          "WHERE image_id = " +
          photo_key + ") FROM images WHERE id = " + photo_key);
      const std::string clip = text(
          "SELECT hash || ' ' || (SELECT count(*) FROM face_videos "
          "WHERE video_id = " +
          clip_key + ") FROM videos WHERE id = " + clip_key);
      if (photo == photo_hash + " 1" || clip == clip_hash + " 1") old_label_on_new_picture = true;
      return photo.starts_with(photo_hash + " ") && clip.starts_with(clip_hash + " ");
    }));
    EXPECT_EQ(old_label_on_new_picture, !faces_go);
  }

  struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    bool watching = false;
  };
  std::shared_ptr<Ready> ready_ = std::make_shared<Ready>();
  std::jthread watcher_;
  fs::path photo_, clip_;
  std::int64_t photo_id_ = 0, clip_id_ = 0;
};

TEST_F(ChangedPictureFaces, NewPictureLosesTheOldFacesAndIsLookedAtAgain) {
  FakeAiService service;
  const fs::path root = fs::path(dir_) / "library";
  photo_ = root / "p.jpg";
  clip_ = root / "clip.mp4";
  write_colour(photo_, "red");
  write_colour(clip_, "red");
  const auto folder = add_folder(root.string());
  exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(folder));
  ASSERT_TRUE(check_folder_initial(folder).has_value());
  photo_id_ = scalar("SELECT id FROM images WHERE path = '" + photo_.string() + "'");
  clip_id_ = scalar("SELECT id FROM videos WHERE path = '" + clip_.string() + "'");
  const auto old_photo_boxes = boxes_of(true, photo_id_);
  const auto old_clip_boxes = boxes_of(false, clip_id_);
  ASSERT_EQ(old_photo_boxes.size(), 1u);
  ASSERT_FALSE(old_clip_boxes.empty());

  // Alice is labelled on the photo by hand and on the clip by the people pass.
  ASSERT_TRUE(create_face(folder, "Alice").has_value());
  const auto alice = scalar("SELECT id FROM faces WHERE name = 'Alice'");
  ASSERT_TRUE(add_image_to_face(alice, photo_id_, old_photo_boxes[0]).has_value());
  exec("INSERT INTO face_videos (face_id, video_id, embedding_id) VALUES (" +
       std::to_string(alice) + ", " + std::to_string(clip_id_) + ", " +
       std::to_string(old_clip_boxes[0]) + ")");
  const std::string photo_labelled = faces_of(true, photo_id_);
  const std::string clip_labelled = faces_of(false, clip_id_);
  ASSERT_EQ(photo_labelled, "processed=1 boxes=" + std::to_string(old_photo_boxes[0]) +
                                " labels=" + std::to_string(alice));
  watch(folder);

  // A folder that does not detect faces keeps them: nothing would look again.
  exec("UPDATE folders SET detect_faces = 0 WHERE id = " + std::to_string(folder));
  overwrite_and_wait("green", false);
  EXPECT_EQ(faces_of(true, photo_id_), photo_labelled);
  EXPECT_EQ(faces_of(false, clip_id_), clip_labelled);

  exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(folder));
  overwrite_and_wait("blue", true);
  EXPECT_EQ(faces_of(true, photo_id_), "processed=0 boxes= labels=");
  EXPECT_EQ(faces_of(false, clip_id_), "processed=0 boxes= labels=");
  auto listed = list_face_images(alice, 10, 0);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  auto people = list_faces(folder);
  ASSERT_TRUE(people.has_value());
  ASSERT_EQ(people->size(), 1u);
  EXPECT_EQ(people->front().num_images, 0);

  // The next post-processing finds the faces of the new pictures.
  ASSERT_TRUE(post_process_folder(folder, true, false).has_value());
  const auto new_photo_boxes = boxes_of(true, photo_id_);
  ASSERT_EQ(new_photo_boxes.size(), 1u);
  EXPECT_GT(new_photo_boxes[0], old_photo_boxes.back());
  const auto new_clip_boxes = boxes_of(false, clip_id_);
  ASSERT_FALSE(new_clip_boxes.empty());
  EXPECT_GT(new_clip_boxes.front(), old_clip_boxes.back());
  EXPECT_EQ(scalar("SELECT face_processed FROM images WHERE id = " + std::to_string(photo_id_)), 1);
  EXPECT_EQ(scalar("SELECT face_processed FROM videos WHERE id = " + std::to_string(clip_id_)), 1);
}

// Every write of face boxes keeps the owner of each box beside it: after
// each step the owner tables name exactly the boxes of the vector tables.
TEST_F(ChangedPictureFaces, OwnersOfFaceBoxesFollowEveryWriteOfBoxes) {
  FakeAiService service;
  const fs::path root = fs::path(dir_) / "library";
  photo_ = root / "p.jpg";
  clip_ = root / "clip.mp4";
  const fs::path kept = root / "q.jpg", other = root / "r.jpg", other_clip = root / "clip2.mp4";
  for (const fs::path& file : {photo_, kept, other, clip_, other_clip}) write_colour(file, "red");
  const auto folder = add_folder(root.string());
  exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(folder));
  const auto id_of = [&](const char* table, const fs::path& file) {
    return scalar(std::string("SELECT id FROM ") + table + " WHERE path = '" + file.string() + "'");
  };
  const auto pairs = [&](const std::string& table, const std::string& owner) {
    return query_texts(db(), "SELECT id || ':' || " + owner + " FROM " + table + " ORDER BY id");
  };

  struct Step {
    const char* name;
    std::function<void()> act;
    std::int64_t image_boxes;
    bool video_boxes;
  };
  const Step steps[] = {
      {"faces found",
       [&] {
         ASSERT_TRUE(check_folder_initial(folder).has_value());
         photo_id_ = id_of("images", photo_);
         clip_id_ = id_of("videos", clip_);
       },
       3, true},
      {"box removed by hand",
       [&] {
         const auto boxes = boxes_of(true, id_of("images", kept));
         ASSERT_EQ(boxes.size(), 1u);
         ASSERT_TRUE(delete_face_image_embedding(boxes[0]).has_value());
       },
       2, true},
      {"content changed",
       [&] {
         watch(folder);
         overwrite_and_wait("blue", true);
         stop_watching();
       },
       1, true},
      {"faces found again",
       [&] { ASSERT_TRUE(post_process_folder(folder, true, false).has_value()); }, 2, true},
      {"photo deleted", [&] { ASSERT_TRUE(delete_image(id_of("images", other)).has_value()); }, 1,
       true},
      {"video deleted", [&] { ASSERT_TRUE(delete_video(clip_id_).has_value()); }, 1, true},
      {"folder removed", [&] { ASSERT_TRUE(delete_folder(folder).has_value()); }, 0, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    if (HasFatalFailure()) return;
    EXPECT_EQ(pairs("face_image_boxes", "image_id"), pairs("face_image_embeddings", "image_id"));
    EXPECT_EQ(pairs("face_video_boxes", "video_id"), pairs("face_video_embeddings", "video_id"));
    EXPECT_EQ(scalar("SELECT count(*) FROM face_image_embeddings"), step.image_boxes);
    EXPECT_EQ(scalar("SELECT count(*) FROM face_video_embeddings") > 0, step.video_boxes);
  }
}

}  // namespace
}  // namespace quillory::testing
