// A photo or video overwritten with another picture, heard by the real
// watcher, with the fake AI service finding faces: the faces of the old
// picture, and the people labels on them, go with it.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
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
#include "images/indexing.h"
#include "media/file_hash.h"
#include "shell/post_process_wiring.h"
#include "support/waits.h"
#include "videos/commands.h"
#include "videos/indexing.h"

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
    {
      std::lock_guard lock(ready_->mutex);
      ready_->watching = false;
    }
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
  // watcher has stored both new hashes (see edit_and_wait).
  void overwrite_and_wait(const std::string& colour, bool faces_go) {
    edit_and_wait([&](const fs::path& file) { write_colour(file, colour); }, faces_go);
  }

  // Edits both files and waits until the watcher has stored both new hashes.
  // Every time the rows are looked at meanwhile, a row that shows its new
  // hash shows none of the old labels when `faces_go`.
  void edit_and_wait(const std::function<void(const fs::path&)>& edit, bool faces_go) {
    edit(photo_);
    edit(clip_);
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

  // Writes a comment into a JPEG or an MP4: other bytes, the same picture.
  void write_comment(const fs::path& file) {
    if (file.extension() == ".mp4") {
      // The streams are copied as they are, beside the library.
      const fs::path tagged = fs::path(dir_) / "tagged.mp4";
      const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + file.string() +
                                  "' -c copy -metadata comment=edited '" + tagged.string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
      fs::copy_file(tagged, file, fs::copy_options::overwrite_existing);
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(bytes.starts_with("\xFF\xD8"));
    // A COM segment right after the start of image: marker, length (two
    // bytes of its own and eight of text), text.
    bytes.insert(2, std::string("\xFF\xFE\x00\x0A"
                                "edited!!",
                                12));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  // A photo and a clip, red, in a folder that detects faces, whose faces
  // the service found; Alice is labelled on the photo by hand, and on the
  // clip by hand or by the people pass.
  struct Labelled {
    std::int64_t folder = 0, alice = 0;
    std::vector<std::int64_t> photo_boxes, clip_boxes;
  };
  Labelled label_alice(bool clip_by_hand) {
    Labelled made;
    const fs::path root = fs::path(dir_) / "library";
    photo_ = root / "p.jpg";
    clip_ = root / "clip.mp4";
    write_colour(photo_, "red");
    write_colour(clip_, "red");
    made.folder = add_folder(root.string());
    exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(made.folder));
    EXPECT_TRUE(check_folder_initial(made.folder).has_value());
    photo_id_ = scalar("SELECT id FROM images WHERE path = '" + photo_.string() + "'");
    clip_id_ = scalar("SELECT id FROM videos WHERE path = '" + clip_.string() + "'");
    made.photo_boxes = boxes_of(true, photo_id_);
    made.clip_boxes = boxes_of(false, clip_id_);
    if (made.photo_boxes.size() != 1u || made.clip_boxes.empty()) {
      ADD_FAILURE() << "the service found no faces";
      return made;
    }
    EXPECT_TRUE(create_face(made.folder, "Alice").has_value());
    made.alice = scalar("SELECT id FROM faces WHERE name = 'Alice'");
    EXPECT_TRUE(add_image_to_face(made.alice, photo_id_, made.photo_boxes[0]).has_value());
    exec("INSERT INTO face_videos (face_id, video_id, embedding_id, added_manually) VALUES (" +
         std::to_string(made.alice) + ", " + std::to_string(clip_id_) + ", " +
         std::to_string(made.clip_boxes[0]) + ", " + (clip_by_hand ? "1" : "0") + ")");
    return made;
  }

  // Alice's images and her count of them.
  void expect_alice_shows(const Labelled& made, std::vector<std::int64_t> images) {
    auto listed = list_face_images(made.alice, 10, 0);
    ASSERT_TRUE(listed.has_value());
    std::vector<std::int64_t> ids;
    for (const Image& image : *listed) ids.push_back(image.id);
    EXPECT_EQ(ids, images);
    auto people = list_faces(made.folder);
    ASSERT_TRUE(people.has_value());
    ASSERT_EQ(people->size(), 1u);
    EXPECT_EQ(people->front().num_images, static_cast<std::int64_t>(images.size()));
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
  const Labelled made = label_alice(false);
  if (HasFailure()) return;
  const std::string photo_labelled = faces_of(true, photo_id_);
  const std::string clip_labelled = faces_of(false, clip_id_);
  ASSERT_EQ(photo_labelled, "processed=1 boxes=" + std::to_string(made.photo_boxes[0]) +
                                " labels=" + std::to_string(made.alice));
  watch(made.folder);

  // A folder that does not detect faces keeps them: nothing would look again.
  exec("UPDATE folders SET detect_faces = 0 WHERE id = " + std::to_string(made.folder));
  overwrite_and_wait("green", false);
  EXPECT_EQ(faces_of(true, photo_id_), photo_labelled);
  EXPECT_EQ(faces_of(false, clip_id_), clip_labelled);

  exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(made.folder));
  overwrite_and_wait("blue", true);
  EXPECT_EQ(faces_of(true, photo_id_), "processed=0 boxes= labels=");
  EXPECT_EQ(faces_of(false, clip_id_), "processed=0 boxes= labels=");
  expect_alice_shows(made, {});

  // The next post-processing finds the faces of the new pictures; the old
  // labels found no face of theirs there.
  ASSERT_TRUE(post_process_folder(made.folder, true, false).has_value());
  const auto new_photo_boxes = boxes_of(true, photo_id_);
  ASSERT_EQ(new_photo_boxes.size(), 1u);
  EXPECT_GT(new_photo_boxes[0], made.photo_boxes.back());
  const auto new_clip_boxes = boxes_of(false, clip_id_);
  ASSERT_FALSE(new_clip_boxes.empty());
  EXPECT_GT(new_clip_boxes.front(), made.clip_boxes.back());
  EXPECT_EQ(scalar("SELECT face_processed FROM images WHERE id = " + std::to_string(photo_id_)), 1);
  EXPECT_EQ(scalar("SELECT face_processed FROM videos WHERE id = " + std::to_string(clip_id_)), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM face_images") + scalar("SELECT count(*) FROM face_videos"),
            0);
  expect_alice_shows(made, {});
}

// A comment written into the files changes their bytes, not their pictures:
// in between the labels show nowhere, then each is back on its face, found
// again in the same place, on the photo and on the clip.
TEST_F(ChangedPictureFaces, AnEditThatKeepsThePictureKeepsItsLabels) {
  FakeAiService service;
  const Labelled made = label_alice(true);
  if (HasFailure()) return;
  watch(made.folder);

  edit_and_wait([&](const fs::path& file) { write_comment(file); }, true);
  EXPECT_EQ(faces_of(true, photo_id_), "processed=0 boxes= labels=");
  EXPECT_EQ(faces_of(false, clip_id_), "processed=0 boxes= labels=");
  expect_alice_shows(made, {});

  ASSERT_TRUE(post_process_folder(made.folder, true, false).has_value());
  const auto photo_boxes = boxes_of(true, photo_id_);
  const auto clip_boxes = boxes_of(false, clip_id_);
  ASSERT_EQ(photo_boxes.size(), made.photo_boxes.size());
  ASSERT_EQ(clip_boxes.size(), made.clip_boxes.size());
  EXPECT_GT(photo_boxes[0], made.photo_boxes.back());
  const std::string alice = std::to_string(made.alice);
  EXPECT_EQ(faces_of(true, photo_id_),
            "processed=1 boxes=" + std::to_string(photo_boxes[0]) + " labels=" + alice);
  EXPECT_EQ(text("SELECT group_concat(face_id || ':' || embedding_id || ':' || added_manually) "
                 "FROM face_videos WHERE video_id = " +
                 std::to_string(clip_id_)),
            alice + ":" + std::to_string(clip_boxes[0]) + ":1");
  expect_alice_shows(made, {photo_id_});
}

// The service's answers to the requests of `path` ("/embeddings",
// "/embed_faces"), in arrival order; an answer not sent yet is null.
std::vector<nlohmann::json> answers(const FakeAiService& service, std::string_view path) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& request : service.requests()) {
    if (!request["path"].get<std::string>().ends_with(path)) continue;
    out.push_back(request["response"].is_string()
                      ? nlohmann::json::parse(request["response"].get<std::string>())
                      : nlohmann::json());
  }
  return out;
}

bool same_vector(const std::vector<float>& stored, const nlohmann::json& answered) {
  if (!answered.is_array() || answered.size() != stored.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (std::abs(stored[i] - answered[i].get<float>()) > 1e-6f) return false;
  }
  return true;
}

// A photo or clip edited while post-processing waits for the slow service's
// answer about its old content: that answer is dropped, never stored on the
// new content, and the row gets what its new content gives.
TEST_F(ChangedPictureFaces, LateAnswersNeverLandOnNewContent) {
  struct Case {
    const char* name;
    bool photo;
    std::string_view slow;     // the path whose next request is in flight during the edit
    nlohmann::json responses;  // scripted for `slow`
  };
  const Case cases[] = {
      // The change asks for the new vector too, answered before the late one.
      {"photo vector", true, "/embeddings", nlohmann::json::array({{{"delay_ms", 1500}}})},
      {"clip vector", false, "/embeddings", nlohmann::json::array({{{"delay_ms", 5000}}})},
      {"photo faces", true, "/embed_faces", nlohmann::json::array({{{"delay_ms", 1500}}})},
      {"clip faces", false, "/embed_faces", nlohmann::json::array({{{"delay_ms", 5000}}})},
  };
  FakeAiService service;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fs::path(dir_) / ("late" + std::to_string(++n));
    const fs::path file = root / (c.photo ? "p.jpg" : "clip.mp4");
    const std::string table = c.photo ? "images" : "videos";
    write_colour(file, "red");
    const auto folder = add_folder(root.string());
    exec("UPDATE folders SET detect_faces = 1 WHERE id = " + std::to_string(folder));
    ASSERT_TRUE((c.photo ? process_new_image_file(file.string(), folder, "", false, 1920)
                         : process_new_video_file(file.string(), folder, ""))
                    .has_value());
    const std::string id =
        std::to_string(scalar("SELECT id FROM " + table + " WHERE path = '" + file.string() + "'"));
    watch(folder);

    const std::size_t asked = answers(service, c.slow).size();
    service.script(c.slow, c.responses);
    std::jthread run([folder] { EXPECT_TRUE(post_process_folder(folder, true, false)); });
    ASSERT_TRUE(test::eventually([&] { return answers(service, c.slow).size() > asked; }));
    write_colour(file, "blue");
    const std::string hash = calculate_file_hash(file.string()).value();
    ASSERT_TRUE(test::eventually(
        [&] { return text("SELECT hash FROM " + table + " WHERE id = " + id) == hash; }));
    run.join();

    if (c.slow == "/embeddings") {
      // One vector, of the new picture: the change's own, or the next run's.
      ASSERT_TRUE(post_process_folder(folder, true, false).has_value());
      std::vector<std::vector<float>> stored;
      auto read = Statement::prepare(
          db(), (c.photo ? "SELECT vector FROM image_embeddings WHERE id = "
                         : "SELECT vector FROM video_embeddings WHERE video_id = ") +
                    id);
      while (read && read->step().value_or(false)) {
        stored.push_back(blob_to_vector(read->column_blob(0)));
      }
      EXPECT_EQ(stored.size(), 1u);
      if (!stored.empty()) {
        EXPECT_TRUE(same_vector(stored[0], answers(service, "/embeddings").back()["result"][0]));
      }
      stop_watching();
      continue;
    }
    // No boxes of the old picture: the row is looked at again, and the next
    // run finds the faces of its new picture.
    const bool photo = c.photo;
    EXPECT_EQ(faces_of(photo, std::stoll(id)), "processed=0 boxes= labels=");
    ASSERT_TRUE(post_process_folder(folder, true, false).has_value());
    EXPECT_FALSE(boxes_of(photo, std::stoll(id)).empty());
    EXPECT_EQ(scalar("SELECT face_processed FROM " + table + " WHERE id = " + id), 1);
    stop_watching();
  }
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
