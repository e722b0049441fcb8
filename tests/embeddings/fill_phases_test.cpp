/*
 * Runs the phases that fill image, face and video vectors against a fake service, then checks both
 * ends: the requests the fake recorded and the rows left in the database. Each test seeds a
 * folder, calls one or more fill functions with its id, and reads the results back with SQL and
 * through the recorded requests. The fake and the database last for the whole test, so requests
 * and rows add up over several runs. A test that fills more than once therefore looks at the last
 * request or at a difference, not at the whole list.
 */
#include "embeddings/fill_phases.h"

#include <cstring>
#include <fstream>
#include <map>

#include "embeddings/service_client.h"
#include "embeddings_fixture.h"
#include "images/decode.h"
#include "fakes/fake_ai_service.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using nlohmann::json;
using test::LogCapture;

class FillPhasesTest : public EmbeddingsDbTest {
 protected:
  // Folder rows with real PNG files, each under a name of its own.
  std::vector<Image> add_images(std::int64_t folder, int n) {
    std::vector<Image> images;
    for (int i = 0; i < n; ++i) {
      // The number runs on across calls, so a second call in the same test gets new file names
      // instead of overwriting the files of the first.
      const std::string path = (dir_ / ("img" + std::to_string(next_image_++) + ".png")).string();
      // The seed starts again at 0 on each call: pictures within one call differ, but two calls
      // repeat the same pixels under other names.
      write_png(path, 16, 12, i);
      images.push_back(add_image(folder, path));
    }
    return images;
  }

  std::vector<std::size_t> pictures_per_request(std::string_view path) {
    std::vector<std::size_t> out;
    for (const auto& request : service_.requests()) {
      // Recorded paths carry the "/api" prefix, so "/embeddings" matches "/api/embeddings"
      // exactly. Requests to other paths are passed over before their bodies are parsed.
      if (request["path"] != "/api" + std::string(path)) continue;
      out.push_back(json::parse(request["body"].get<std::string>())["image_bytes"].size());
    }
    return out;
  }

  // The counter kept in the folder row, stored apart from the vector tables. Tests check it beside
  // the row counts because the two could drift apart.
  std::int64_t indexed_count(std::int64_t folder) {
    return count("SELECT indexed_count FROM folders WHERE id = " + std::to_string(folder));
  }

  FakeAiService service_;
  int next_image_ = 0;
};

TEST_F(FillPhasesTest, ImagesGoInBatchesOfTenAndAreCountedAsStored) {
  const auto folder = add_folder();
  add_images(folder, 25);
  LogCapture log;
  ASSERT_TRUE(fill_image_embeddings(folder).has_value());
  // 25 pictures at ten a request make two full batches and a last one of 5.
  EXPECT_EQ(pictures_per_request("/embeddings"), (std::vector<std::size_t>{10, 10, 5}));
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 25);
  EXPECT_EQ(indexed_count(folder), 25);
}

// Pictures are made on several threads ahead of the requests: every image
// must still get the vector the service gave for its own picture, and the
// batches must hold the images in selection order.
TEST_F(FillPhasesTest, EachImageGetsTheVectorOfItsOwnPicture) {
  const auto folder = add_folder();
  std::vector<Image> images = add_images(folder, 23);
  LogCapture log;
  ASSERT_TRUE(fill_image_embeddings(folder).has_value());

  // Keyed by the encoded picture as it was sent. This works because the 23 images come from one
  // add_images call and so have different pixels; equal pictures would share one entry and hide a
  // mix-up.
  std::map<std::string, std::vector<float>> vector_of_picture;
  std::vector<std::string> sent_in_order;
  for (const auto& request : service_.requests()) {
    const json body = json::parse(request["body"].get<std::string>());
    const json reply = json::parse(request["response"].get<std::string>());
    // Entry j of the result belongs to picture j of the request, so the two lists must be equally
    // long before they are paired.
    ASSERT_EQ(body["image_bytes"].size(), reply["result"].size());
    for (std::size_t j = 0; j < body["image_bytes"].size(); ++j) {
      const std::string hex = body["image_bytes"][j].get<std::string>();
      sent_in_order.push_back(hex);
      vector_of_picture[hex] = reply["result"][j].get<std::vector<float>>();
    }
  }
  std::vector<std::string> expected_order;
  for (const Image& image : images) {
    // Repeats the decoding and encoding of the phase to find the picture again by its text. The
    // argument 512 has to agree with what the phase uses, or no key will match.
    const std::string hex = encode_request_image(read_image(image.path).value(), 512).value();
    expected_order.push_back(hex);
    // Has to stop the test here: operator[] below would otherwise add an empty vector for an
    // unknown picture.
    ASSERT_TRUE(vector_of_picture.contains(hex)) << image.path;
    auto stored = Statement::prepare(db(), "SELECT vector FROM image_embeddings WHERE id = ?");
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->bind_int64(1, image.id).has_value());
    ASSERT_TRUE(stored->step().value());
    const std::vector<std::byte> blob = stored->column_blob(0);
    // The blob is the raw bytes of the floats, so its size divided by sizeof(float) gives the
    // number of values.
    std::vector<float> vector(blob.size() / sizeof(float));
    std::memcpy(vector.data(), blob.data(), blob.size());
    const std::vector<float>& expected = vector_of_picture[hex];
    ASSERT_EQ(vector.size(), expected.size());
    for (std::size_t k = 0; k < vector.size(); ++k) {
      ASSERT_NEAR(vector[k], expected[k], 1e-6) << image.path << " value " << k;
    }
  }
  // Compares the order across request borders as well: the 23 pictures go out as 10, 10 and 3, and
  // a picture finished early must not overtake the ones before it.
  EXPECT_EQ(sent_in_order, expected_order);
}

TEST_F(FillPhasesTest, FailedBatchIsSkippedAndSelectedAgainNextRun) {
  const auto folder = add_folder();
  const auto images = add_images(folder, 25);
  const json fail = {{"status", 500}};
  // The empty object leaves the first request to the normal answer, and the four failures are all
  // spent on the second batch. Had that batch given up sooner, a leftover failure would have hit
  // the third one and fewer than 15 vectors would be stored.
  service_.script("/embeddings", json::array({json::object(), fail, fail, fail, fail}));
  LogCapture log;
  ASSERT_TRUE(fill_image_embeddings(folder).has_value());
  // Batches one and three are stored, 10 + 5; images[10] is the first image of the failed batch
  // between them.
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 15);
  EXPECT_EQ(indexed_count(folder), 15);
  EXPECT_EQ(
      count("SELECT count(*) FROM image_embeddings WHERE id = " + std::to_string(images[10].id)),
      0);

  ASSERT_TRUE(fill_image_embeddings(folder).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 25);
  // The second run sends just the ten images without a vector. A run that started over with all 25
  // would end on a request of 5.
  EXPECT_EQ(pictures_per_request("/embeddings").back(), 10u);
}

// One file that cannot be decoded must not cost the other nine their vectors.
TEST_F(FillPhasesTest, UndecodableFileIsLeftOutAndTheRestOfItsBatchIsSent) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {{"empty.jpg", ""}, {"notes.png", "not a picture\n"}};
  int run = 0;
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.name);
    // A folder for each case, so that indexed_count starts afresh and the undecodable image of the
    // first case is not selected again in the second.
    const auto folder = add_folder("/library" + std::to_string(run++));
    std::vector<Image> good = add_images(folder, 4);
    const std::string bad_path = (dir_ / bad.name).string();
    std::ofstream(bad_path, std::ios::binary) << bad.bytes;
    // Placed fifth of ten, between four good images and five more, so the whole selection fits one
    // batch and the gap falls inside it.
    const Image undecodable = add_image(folder, bad_path);
    for (const Image& image : add_images(folder, 5)) good.push_back(image);
    const std::size_t requests_before = pictures_per_request("/embeddings").size();

    LogCapture log;
    ASSERT_TRUE(fill_image_embeddings(folder).has_value());
    const std::string logged = log.text();

    const auto sent = pictures_per_request("/embeddings");
    // Exactly one request more than before: the nine good pictures travel together and the bad one
    // causes no request of its own.
    ASSERT_EQ(sent.size(), requests_before + 1);
    EXPECT_EQ(sent.back(), 9u);
    for (const Image& image : good) {
      EXPECT_EQ(
          count("SELECT count(*) FROM image_embeddings WHERE id = " + std::to_string(image.id)), 1);
    }
    EXPECT_EQ(
        count("SELECT count(*) FROM image_embeddings WHERE id = " + std::to_string(undecodable.id)),
        0);
    EXPECT_EQ(indexed_count(folder), 9);
    // The phase reports success despite the bad file, so the log line with its path is what tells
    // the user which file was left out.
    EXPECT_NE(logged.find(bad_path), std::string::npos) << logged;
  }
}

TEST_F(FillPhasesTest, FacesOfImagesAndVideosAreStoredAndMarked) {
  const auto folder = add_folder();
  add_images(folder, 3);
  const std::string clip = (dir_ / "clip.mkv").string();
  test::make_counting_clip(clip, 3, "32x24");
  add_video(folder, clip);
  service_.configure({{"faces_per_image", 2}});
  LogCapture log;
  ASSERT_TRUE(fill_face_embeddings(folder).has_value());
  ASSERT_TRUE(fill_face_videos_embeddings(folder).has_value());
  // Three images with two faces each give 6 rows.
  EXPECT_EQ(count("SELECT count(*) FROM face_image_embeddings"), 6);
  EXPECT_EQ(count("SELECT count(*) FROM images WHERE face_processed = 0"), 0);
  // A lower bound, because the number of rows depends on how many frames of the clip are looked
  // at; one frame alone gives two faces.
  EXPECT_GE(count("SELECT count(*) FROM face_video_embeddings"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM videos WHERE face_processed = 1"), 1);
}

TEST_F(FillPhasesTest, VideosGetOneVectorEachAndCount) {
  const auto folder = add_folder();
  const std::string clip = (dir_ / "clip.mkv").string();
  test::make_counting_clip(clip, 3, "32x24");
  add_video(folder, clip);
  // A row whose file does not exist: the phase must still succeed, and the folder counts just the
  // clip that got a vector.
  add_video(folder, (dir_ / "missing.mkv").string());
  Status filled;
  {
    LogCapture log;
    filled = fill_video_embeddings(folder);
  }
  ASSERT_TRUE(filled.has_value()) << filled.error().text();
  EXPECT_EQ(count("SELECT count(*) FROM video_embeddings"), 1);
  EXPECT_EQ(indexed_count(folder), 1);
}

// A row waiting for its file is asked about in no phase (its file is gone;
// here it is still readable, so only the selection can leave it out), and
// what it had stays as it was.
TEST_F(FillPhasesTest, WaitingRowsAreNeverSentToTheService) {
  const auto folder = add_folder();
  const auto images = add_images(folder, 3);
  const std::string clip = (dir_ / "clip.mkv").string();
  const std::string waiting_clip = (dir_ / "waiting.mkv").string();
  test::make_counting_clip(clip, 3, "32x24");
  test::make_counting_clip(waiting_clip, 3, "32x24");
  add_video(folder, clip);
  add_video(folder, waiting_clip);
  // Leaves the first of the three images as the one that may be selected.
  exec("UPDATE images SET vanished_at = 1 WHERE id <> " + std::to_string(images[0].id));
  exec("UPDATE videos SET vanished_at = 1 WHERE path = '" + waiting_clip + "'");
  {
    LogCapture log;
    EXPECT_TRUE(fill_image_embeddings(folder).has_value());
  }
  // Checked before the other phases run, so the list holds the requests of the image phase alone.
  EXPECT_EQ(pictures_per_request("/embeddings"), std::vector<std::size_t>{1});
  {
    LogCapture log;
    EXPECT_TRUE(fill_face_embeddings(folder).has_value());
    EXPECT_TRUE(fill_video_embeddings(folder).has_value());
    EXPECT_TRUE(fill_face_videos_embeddings(folder).has_value());
  }
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM images WHERE face_processed = 1"), 1);
  EXPECT_EQ(count("SELECT count(DISTINCT video_id) FROM video_embeddings"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM videos WHERE face_processed = 1"), 1);
  // The waiting video must also stay unmarked, since a mark would claim its faces had been looked
  // for.
  EXPECT_EQ(
      count("SELECT count(*) FROM videos WHERE vanished_at IS NOT NULL AND face_processed = 0"), 1);
  // One image and one video: both phases add to the same folder counter.
  EXPECT_EQ(indexed_count(folder), 2);
}

TEST_F(FillPhasesTest, UnreadableRowEndsThePhaseBeforeAnyRequest) {
  const auto folder = add_folder();
  add_images(folder, 2);
  // SQLite keeps text that is not a number as text even in an integer column, so this row can be
  // stored but not read as an image. The sound row beside it must not be sent either.
  exec("UPDATE images SET image_created_at = 'yesterday' WHERE id = (SELECT max(id) FROM images)");
  LogCapture log;
  auto filled = fill_image_embeddings(folder);
  ASSERT_FALSE(filled.has_value());
  EXPECT_EQ(filled.error(), (Error{"fill_image_embeddings", "Could not process one of the images",
                                   "The image may be corrupted or inaccessible"}));
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace quillory::testing
