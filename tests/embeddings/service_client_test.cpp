/*
 * Checks how the client turns texts, images, video frames and faces into HTTP requests and what it
 * makes of good, bad, late and absent replies. A fake service records each request with its reply,
 * and a test scripts the replies it wants by path before it calls the client. A fake or silent
 * service declared inside a test takes the requests in place of the fixture's own. The timeouts
 * and the source of search vectors are shared by the whole process, so tests put them back when
 * done. The last tests cover the cache that search vectors go through and its byte budget.
 */
#include <atomic>
#include <fstream>
#include <latch>
#include <random>
#include <thread>

#include "core/app_settings.h"
#include "embeddings/detail/faces.h"
#include "embeddings/local_embeddings.h"
#include "embeddings/search_embedding.h"
#include "embeddings/service_client.h"
#include "embeddings_fixture.h"
#include "fakes/fake_ai_service.h"
#include "fakes/silent_service.h"
#include "platform/image_codec/fixtures.h"
#include "platform/image_codec/image_codec.h"
#include "support/data_dir_test.h"
#include "videos/frames.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using nlohmann::json;
using test::LogCapture;

// Each test gets its own data folder, a running fake service and the default timeouts.
class ServiceClientTest : public TempDataDirTest {
 protected:
  void SetUp() override {
    TempDataDirTest::SetUp();
    set_service_timeouts_for_testing({});
  }
  // Restoring here as well as in SetUp covers a test that an ASSERT ended early, so a deadline of
  // a second or two cannot leak into tests of other fixtures.
  void TearDown() override {
    set_service_timeouts_for_testing({});
    TempDataDirTest::TearDown();
  }

  // Writes the key without a line end, so that the header can be compared with exactly these
  // characters.
  void write_key(const std::string& key) {
    std::ofstream(dir_ / "app_key.txt", std::ios::binary) << key;
  }

  // A PNG of the given size with pixels that depend on `seed`.
  Image make_image(std::uint32_t width, std::uint32_t height, int seed = 0) {
    Image image;
    // The file name holds the id, so two pictures of one test never share a file: the first call
    // gives id 100 and image-100.png, the second id 101 and image-101.png.
    image.id = 100 + next_id_++;
    image.path = (dir_ / ("image-" + std::to_string(image.id) + ".png")).string();
    write_png(image.path, width, height, seed);
    return image;
  }

  FakeAiService service_;
  int next_id_ = 0;
};

// The PNG pictures a request carried, decoded.
std::vector<codec::RasterImage> sent_pictures(const json& request) {
  std::vector<codec::RasterImage> pictures;
  const json body = json::parse(request["body"].get<std::string>());
  for (const auto& hex : body["image_bytes"]) {
    const std::string text = hex.get<std::string>();
    // Two hex digits make one byte: "ff0a" becomes the two bytes 255 and 10.
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    }
    auto decoded = codec::decode_image(bytes, codec::ImageFormat::png);
    EXPECT_TRUE(decoded.has_value());
    // A picture that does not decode fails the test and is left out, so the pictures after it move
    // up one place. Callers check the count before they go by position.
    if (decoded) pictures.push_back(std::move(*decoded));
  }
  return pictures;
}

// Sizes of the pictures in a request, in the order sent, as the service would see them after the
// client's resize.
std::vector<codec::Size> picture_sizes(const json& request) {
  std::vector<codec::Size> sizes;
  for (const auto& picture : sent_pictures(request)) sizes.push_back({picture.width, picture.height});
  return sizes;
}

// The default of 1152 is the length the client accepts; the cases with 1000 or 10 floats are
// refused. The same seed gives the same vector, so a test can compare against seeded_vector.
json vector_json(std::uint32_t seed, std::size_t dim = 1152) {
  return json(seeded_vector(seed, dim));
}

TEST_F(ServiceClientTest, TextRequestSendsTheExactBodyAndTheKey) {
  write_key("secret-key");
  auto vector = get_text_embedding("a cat", false);
  ASSERT_TRUE(vector.has_value());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/embeddings");
  // Compared as text, not as parsed JSON, so the order of the fields, the absence of spaces and
  // the empty picture list all count.
  EXPECT_EQ(requests[0]["body"], R"({"request_type":"text","image_bytes":[],"text":"a cat"})");
  // The recorded header is a list of values; a list of one shows that the key was sent once and
  // not added twice.
  EXPECT_EQ(requests[0]["headers"]["x-app-key"], json::array({"secret-key"}));
  EXPECT_EQ(requests[0]["headers"]["content-type"], json::array({"application/json"}));
  const auto reply = json::parse(requests[0]["response"].get<std::string>());
  // The vector must come through unchanged, so it is compared float by float with the reply the
  // fake recorded.
  EXPECT_EQ(*vector, reply["result"][0].get<std::vector<float>>());
}

TEST_F(ServiceClientTest, MissingKeyFileStillSendsAnEmptyKeyHeader) {
  ASSERT_TRUE(get_text_embedding("x", false).has_value());
  EXPECT_EQ(service_.requests().at(0)["headers"]["x-app-key"], json::array({""}));
}

// Send and parse failures are retried, four attempts 200 ms apart; a reply
// that is readable but unusable is not retried.
TEST_F(ServiceClientTest, TextRequestFailuresAndRetries) {
  // "body" scripts raw reply text and "json" a well-formed reply. Neither of these two has a
  // usable "result" key, which counts as a parse failure and is retried, unlike a result that is
  // present but empty.
  const json bad_json = {{"body", "not json"}};
  const json no_result = {{"json", {{"other", 1}}}};
  struct Case {
    const char* name;
    // One entry per reply. Once the entries are used up the fake answers normally, so a case that
    // is to fail throughout needs four, while a single 503 gives two requests and a success.
    json script;
    std::size_t requests;
    const char* display;  // nullptr: success
  };
  const Case cases[] = {
      {"status 500 every time",
       json::array({{{"status", 500}}, {{"status", 500}}, {{"status", 500}}, {{"status", 500}}}), 4,
       "Could not connect to the text analysis service"},
      {"body that is not JSON", json::array({bad_json, bad_json, bad_json, bad_json}), 4,
       "Received an invalid response from the text analysis service"},
      {"reply without result", json::array({no_result, no_result, no_result, no_result}), 4,
       "Received an invalid response from the text analysis service"},
      {"one failure, then an answer", json::array({{{"status", 503}}}), 2, nullptr},
      {"further key beside result",
       json::array({{{"json", {{"x", "y"}, {"result", {vector_json(1)}}}}}}), 1, nullptr},
      {"empty result", json::array({{{"json", {{"result", json::array()}}}}}), 1,
       "The text analysis service didn't produce any results"},
      {"vector of 1000 floats", json::array({{{"dim", 1000}}}), 1,
       "Received an invalid response from the text analysis service"},
      {"two vectors for one text", json::array({{{"count", 2}}}), 1,
       "Received an invalid response from the text analysis service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case starts the request count at zero and leaves no script entries
    // over from the case before.
    FakeAiService service;
    service.script("/embeddings", c.script);
    LogCapture log;
    // At 120 characters the text is longer than the 50 the log may show, so the cut and its three
    // dots can be checked below.
    auto vector = get_text_embedding(std::string(120, 'a'), false);
    const auto requests = service.requests();
    EXPECT_EQ(requests.size(), c.requests);
    for (std::size_t i = 1; i < requests.size(); ++i) {
      // Four requests have three gaps. The bound is 0.19 s rather than the full 0.2 s to leave 10
      // ms for clock and timer inaccuracy.
      EXPECT_GE(requests[i]["time"].get<double>() - requests[i - 1]["time"].get<double>(), 0.19);
    }
    if (c.display == nullptr) {
      ASSERT_TRUE(vector.has_value());
      EXPECT_EQ(vector->size(), 1152u);
      continue;
    }
    ASSERT_FALSE(vector.has_value());
    EXPECT_EQ(vector.error().method_name, "get_text_embedding");
    EXPECT_EQ(vector.error().display_message, c.display);
    const std::string text = log.text();
    EXPECT_NE(text.find("\"text_preview\": \"" + std::string(50, 'a') + "...\""),
              std::string::npos);
    // The pattern is how the start of a text request's body looks. A logged body would carry the
    // full text past the 50 character preview.
    EXPECT_EQ(text.find("request_type\":\"text"), std::string::npos) << "a request body was logged";
  }
}

TEST_F(ServiceClientTest, UnreachableServiceIsTriedFourTimes) {
  ::setenv("SERVER_URL", "http://127.0.0.1:1/api", 1);
  // The address was changed after the fixture had started its fake, so this test also relies on
  // the client reading SERVER_URL no earlier than the call.
  LogCapture log;
  auto vector = get_text_embedding("x", false);
  ASSERT_FALSE(vector.has_value());
  EXPECT_EQ(vector.error().display_message, "Could not connect to the text analysis service");
  std::size_t lines = 0;
  // Each attempt logs one line. Moving on by one after a hit keeps find from returning the same
  // place again.
  for (std::size_t at = 0; (at = log.text().find("Failed to send request to embedding service",
                                                 at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u);
}

// An attempt cut short by the low-speed limit (curl judges the speed over a
// window of about five seconds) is a send failure, tried again within the
// deadline.
TEST_F(ServiceClientTest, SilentServiceCountsAsASendFailure) {
  // The second value is the low-speed limit and the third the deadline of the whole exchange. The
  // limit is short and the deadline long, so that the limit ends the first attempt and time is
  // left for another.
  set_service_timeouts_for_testing(
      {std::chrono::seconds(30), std::chrono::seconds(1), std::chrono::seconds(30)});
  // The delay of 12 s outlasts curl's window of about five seconds. It is scripted for one reply,
  // so the second attempt is answered at once and two requests are recorded.
  service_.script("/embeddings", json::array({{{"delay_ms", 12000}}}));
  LogCapture log;
  auto vector = get_text_embedding("x", false);
  ASSERT_TRUE(vector.has_value());
  EXPECT_EQ(service_.requests().size(), 2u);
  EXPECT_NE(log.text().find("Failed to send request to embedding service"), std::string::npos)
      << log.text();
}

// Counts overlapping hits too, since the search resumes one character after the last: "aa" is
// found twice in "aaa". Text that is not there gives 0.
std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++count;
  return count;
}

// A service that takes the request and never answers ends the whole
// exchange at the deadline (here 2 s instead of the low-speed limit of 120 s
// on each of four attempts), for a text and for a batch of pictures alike,
// and no attempt follows.
TEST_F(ServiceClientTest, ServiceThatNeverAnswersFailsAtTheDeadline) {
  set_service_timeouts_for_testing(
      {std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(2)});
  // Small pictures: the deadline grows with the body's upload time.
  const std::vector<Image> images{make_image(16, 16, 1), make_image(16, 16, 2)};
  // Declared after the pictures are made and before the clock starts, so the time measured is that
  // of the exchange.
  SilentService silent;
  LogCapture log;
  for (const bool text : {true, false}) {
    SCOPED_TRACE(text ? "text" : "images");
    const auto start = std::chrono::steady_clock::now();
    const bool failed = text ? !get_text_embedding("x", false).has_value()
                             : !get_image_embeddings(images).has_value();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(failed);
    // The lower bound shows that the client waited for the deadline and did not fail early, as it
    // would on a refused connection. The upper bound is far below even one low-speed limit of 120
    // s.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(15));
  }
  // One line for the text and one for the batch; a retry of either would add a third.
  EXPECT_EQ(occurrences(log.text(), "Failed to send request to embedding service"), 2u);
}

// The deadline is moved on only while the service takes the body: a service
// that takes the first megabytes of a large batch into its buffers and then
// nothing more fails it at the deadline, not after the time the body would
// need on a slow uplink (here about 36 s).
TEST_F(ServiceClientTest, LargeBodyToASilentServiceFailsAtTheDeadline) {
  set_service_timeouts_for_testing(
      {std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(2)});
  std::vector<Image> images;
  // Noise hardly compresses, so the body really is large: 512 x 512 x 3 is 786,432 bytes a
  // picture, about 4.7 MB for six, and hex doubles that to some 9.4 MB. The fixed seed makes the
  // same pictures in every run.
  std::minstd_rand noise(7);
  for (int i = 0; i < 6; ++i) {
    codec::RasterImage picture;
    // Already the size a request uses, so no resize smooths the noise into something that
    // compresses better.
    picture.width = picture.height = 512;
    picture.channels = 3;
    picture.samples.resize(512 * 512 * 3);
    for (auto& sample : picture.samples) sample = static_cast<std::uint8_t>(noise());
    auto png = codec::encode_png(picture);
    ASSERT_TRUE(png.has_value());
    Image image;
    image.id = 200 + i;
    image.path = (dir_ / ("noise-" + std::to_string(i) + ".png")).string();
    std::ofstream(image.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    images.push_back(image);
  }
  SilentService silent;
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get_image_embeddings(images).has_value());
  // Lies between the 2 s deadline and the 36 s or so the upload would be allowed, so it fails if
  // the deadline grows with bytes the service has not taken.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(occurrences(log.text(), "Failed to send request to embedding service"), 1u);
  EXPECT_NE(log.text().find("no reply before the deadline"), std::string::npos) << log.text();
}

// A search waiting on a silent service holds back no search for another
// text; a second search for the same text waits for the first.
TEST_F(ServiceClientTest, SearchesForDifferentTextsNeverWaitForEachOther) {
  set_service_timeouts_for_testing(
      {std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(3)});
  SilentService silent;
  std::latch silent_started(1);
  // The source runs twice for "quiet", but the latch may be counted down once: taking it below
  // zero is undefined behaviour. The exchange lets the first caller through and no other.
  std::atomic<bool> started = false;
  std::atomic<int> embedded = 0;
  set_search_vector_source([&](const std::string& term, bool) -> Result<std::vector<float>> {
    ++embedded;
    // Other texts are answered at once, so any wait the "other" search shows must come from the
    // search code and not from the service.
    if (term != "quiet") return seeded_vector(3);
    if (!started.exchange(true)) silent_started.count_down();
    return get_text_embedding(term, false);
  });
  SearchVectorCache cache;
  std::atomic<bool> quiet_done = false;
  std::vector<std::jthread> quiet;
  for (int i = 0; i < 2; ++i) {
    quiet.emplace_back([&] {
      EXPECT_FALSE(get_search_embedding(cache, "quiet", "list_images", {}).has_value());
      quiet_done = true;
    });
  }
  // Waits until one "quiet" search is inside the source. Without this the other search could
  // finish before there was anything to be held back by.
  silent_started.wait();
  auto other = get_search_embedding(cache, "other", "list_videos", {});
  // Still false, because the first "quiet" search has its 3 s deadline to wait out. A search held
  // back by it would return only after the flag was set.
  EXPECT_FALSE(quiet_done);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, seeded_vector(3));
  // Destroying a jthread joins it. Both searches must have ended before the source is replaced and
  // the counts are read.
  quiet.clear();
  set_search_vector_source({});
  // The second "quiet" search asked again once the first had failed.
  EXPECT_EQ(embedded, 3);
  // The one entry is "other": a failed search leaves nothing in the cache, which is also why the
  // second "quiet" search had to ask again.
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(ServiceClientTest, LocalModeNeverCallsTheService) {
  // With the local embeddings unloaded the call has to fail. The point is that this failure does
  // not fall back to sending the text to the service.
  unload_local_embeddings_for_testing();
  LogCapture log;
  auto vector = get_text_embedding("x", true);
  ASSERT_FALSE(vector.has_value());
  EXPECT_EQ(vector.error().display_message, "Could not generate search embedding locally");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ServiceClientTest, RequestPicturesKeepTheAspectRatioAtTheShortSide) {
  EXPECT_EQ(request_image_size({1000, 500}, 512), (codec::Size{1024, 512}));
  EXPECT_EQ(request_image_size({300, 600}, 512), (codec::Size{512, 1024}));
  EXPECT_EQ(request_image_size({512, 512}, 512), (codec::Size{512, 512}));
  // The short side becomes 512 and the long side follows: 1920 * 512 / 1080 is 910.2, cut to whole
  // pixels as 910.
  EXPECT_EQ(request_image_size({1920, 1080}, 512), (codec::Size{910, 512}));
  EXPECT_EQ(request_image_size({100000, 1}, 512).height, 512u);
  // A side of zero must not lead to a picture without pixels or to a division by zero; the height
  // comes out as at least 1.
  EXPECT_GE(request_image_size({1, 0}, 512).height, 1u);
}

TEST_F(ServiceClientTest, BatchOfTenImagesIsOneRequestWithOneVectorEach) {
  // The first two differ in shape, so a mix-up in order would show in the sizes. The other eight
  // are 64 x 64 and are enlarged to 512 x 512.
  std::vector<Image> images{make_image(1000, 500), make_image(300, 600)};
  while (images.size() < 10) images.push_back(make_image(64, 64, static_cast<int>(images.size())));
  auto result = get_image_embeddings(images);
  ASSERT_TRUE(result.has_value());
  // The images sent and their vectors are parallel lists: vector i belongs to sent[i], and callers
  // must pair them by position.
  const auto& [sent, vectors] = *result;
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[3].id, images[3].id);
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["request_type"], "image");
  // A batch of images has null here, where a text request has a string and an empty picture list.
  EXPECT_TRUE(body["text"].is_null());
  const auto sizes = picture_sizes(requests[0]);
  ASSERT_EQ(sizes.size(), 10u);
  EXPECT_EQ(sizes[0], (codec::Size{1024, 512}));
  EXPECT_EQ(sizes[1], (codec::Size{512, 1024}));
  EXPECT_EQ(sizes[2], (codec::Size{512, 512}));
  EXPECT_EQ(vectors, json::parse(requests[0]["response"].get<std::string>())["result"]
                         .get<std::vector<std::vector<float>>>());
}

TEST_F(ServiceClientTest, PictureThatCannotBeEncodedIsLeftOut) {
  // 1 x 20000 would become 512 x 10,240,000: beyond what a resize may allocate.
  const std::vector<Image> images{make_image(32, 32, 1), make_image(1, 20000),
                                  make_image(32, 32, 2)};
  LogCapture log;
  auto result = get_image_embeddings(images);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->first.size(), 2u);
  // The image left out is missing from the returned list too. If it stayed in, the second vector
  // would be paired with images[1] instead of images[2].
  EXPECT_EQ(result->first[1].id, images[2].id);
  EXPECT_EQ(picture_sizes(service_.requests().at(0)).size(), 2u);
  EXPECT_NE(log.text().find("Failed to encode image to hex"), std::string::npos);
}

// Counts and vectors that do not fit what was sent fail the batch at once:
// nothing is returned that could be stored against the wrong image.
TEST_F(ServiceClientTest, ImageRequestFailures) {
  const Image good = make_image(32, 32);
  Image broken;
  broken.id = 7;
  broken.path = (dir_ / "broken.jpg").string();
  std::ofstream(broken.path) << "not an image";
  // 1e39 fits a double but not a float, whose largest value is about 3.4e38. The JSON therefore
  // parses, and with 1151 zeros the length is the right 1152, which leaves the overflow as the one
  // reason to refuse it.
  std::string overflowing = "{\"result\": [[1e39";
  for (int i = 1; i < 1152; ++i) overflowing += ",0";
  overflowing += "]]}";
  const std::string invalid = "Received an invalid response from the image analysis service";
  struct Case {
    const char* name;
    std::vector<Image> images;
    json script;
    std::size_t requests;
    std::string display;
  };
  // The first two cases fail before anything is sent, hence 0 requests. The others get a readable
  // reply that does not fit, which is not retried, hence 1.
  const Case cases[] = {
      {"empty batch", {}, json::array(), 0, "Could not analyze any images in this batch"},
      {"only undecodable files",
       {broken, broken},
       json::array(),
       0,
       "Could not analyze any images in this batch"},
      {"fewer vectors than images", {good, good}, json::array({{{"count", 1}}}), 1, invalid},
      {"more vectors than images", {good}, json::array({{{"count", 2}}}), 1, invalid},
      {"vector that overflows a float", {good}, json::array({{{"body", overflowing}}}), 1, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAiService service;
    service.script("/embeddings", c.script);
    LogCapture log;
    auto result = get_image_embeddings(c.images);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(service.requests().size(), c.requests);
    EXPECT_EQ(result.error().method_name, "get_image_embeddings");
    EXPECT_EQ(result.error().display_message, c.display);
  }
}

TEST_F(ServiceClientTest, VideoIsSentAsItsFramesAtTheFirstFrameSize) {
  Video video;
  video.id = 5;
  video.path = (dir_ / "clip.mkv").string();
  test::make_counting_clip(video.path, 11, "64x36");
  auto result = get_video_embeddings({video});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->first.size(), 1u);
  ASSERT_EQ(result->second.size(), 1u);
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto sizes = picture_sizes(requests[0]);
  // The number of frames is taken from read_video, so the test holds whatever selection of frames
  // that makes. Each is sent at 64 * 512 / 36 = 910 by 512.
  ASSERT_EQ(sizes.size(), quillory::read_video(video.path)->size());
  for (const auto& size : sizes) EXPECT_EQ(size, (codec::Size{910, 512}));
  const auto reply = json::parse(requests[0]["response"].get<std::string>());
  // All frames of a video go in one request, and a single vector comes back for the video as a
  // whole.
  EXPECT_EQ(result->second[0], reply["result"][0].get<std::vector<float>>());

  // No videos is a success with empty lists and no request, unlike an empty batch of images, which
  // is an error.
  auto none = get_video_embeddings({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->first.empty() && none->second.empty());
  EXPECT_EQ(service_.requests().size(), 1u);

  Video missing = video;
  missing.path = (dir_ / "missing.mkv").string();
  LogCapture log;
  EXPECT_FALSE(get_video_embeddings({missing}).has_value());
  EXPECT_EQ(service_.requests().size(), 1u);
}

// A batch whose pictures all went (moved away or deleted since they were
// selected) fails as before, but is noted, not logged as an error.
TEST_F(ServiceClientTest, BatchWhosePicturesAreAllGoneIsNotedNotLoggedAsAnError) {
  Image gone;
  gone.id = 1;
  gone.path = (dir_ / "gone.jpg").string();
  // The first file is missing from a folder that exists; for this one the folder is missing too.
  // Both must count as vanished.
  Image moved = gone;
  moved.id = 2;
  moved.path = (dir_ / "moved" / "away.jpg").string();
  LogCapture log;
  auto result = get_image_embeddings({gone, moved});
  const std::string text = log.text();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display_message, "Could not analyze any images in this batch");
  EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
  EXPECT_NE(text.find("[get_image_embeddings] All 2 images of the batch vanished before they "
                      "could be read"),
            std::string::npos)
      << text;
  EXPECT_TRUE(service_.requests().empty());
}

// A video moved away or deleted since post-processing selected it gives no
// frame: that is noted once, not logged as an error. A video that is there
// and gives no frame is an error, as before.
TEST_F(ServiceClientTest, VideoThatIsGoneIsNotedNotLoggedAsAnError) {
  std::ofstream(dir_ / "garbage.mkv") << "not a video";
  // The flag says whether the file is gone. The second file exists but holds no video, which must
  // still be logged as an error.
  const std::pair<const char*, bool> cases[] = {{"missing.mkv", true}, {"garbage.mkv", false}};
  for (const auto& [name, gone] : cases) {
    Video video;
    video.id = 5;
    video.path = (dir_ / name).string();
    // Vectors and faces are asked for through different functions, so both are held to the same
    // rule.
    for (int faces = 0; faces < 2; ++faces) {
      SCOPED_TRACE(std::string(name) + (faces ? " faces" : " vector"));
      LogCapture log;
      const bool sent = faces ? get_face_video_embeddings(video).has_value()
                              : get_video_embeddings({video}).has_value();
      const std::string text = log.text();
      EXPECT_FALSE(sent);
      // Compared with the flag, so it checks both ways: no error line for the missing file, and an
      // error line for the unreadable one.
      EXPECT_EQ(text.find("[ERROR]") == std::string::npos, gone) << text;
      EXPECT_EQ(
          text.find("File vanished before it could be read: " + video.path) != std::string::npos,
          gone)
          << text;
    }
  }
  EXPECT_TRUE(service_.requests().empty());
}

// Boxes and vectors are counted separately so that a test can make them disagree. Vector i is made
// from seed i, which lets a test tell which vector a box was given.
json face_element(std::vector<std::vector<float>> boxes, std::size_t vectors) {
  json embeddings = json::array();
  for (std::size_t i = 0; i < vectors; ++i)
    embeddings.push_back(vector_json(static_cast<std::uint32_t>(i)));
  return {{"embeddings", embeddings}, {"face_bboxes", boxes}};
}

TEST_F(ServiceClientTest, FacesOfImagesComeBackPerImage) {
  const std::vector<Image> images{make_image(1000, 500), make_image(32, 32, 1)};
  service_.script(
      "/embed_faces",
      json::array(
          {{{"json",
             {{"result",
               {face_element({{1, 2, 3, 4, 5}, {6, 7, 8, 9}}, 3), face_element({}, 0)}}}}}}));
  auto result = get_face_image_embeddings(images);
  ASSERT_TRUE(result.has_value());
  const auto& [sent, lists] = *result;
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(lists.size(), 2u);
  // The first box has five numbers, of which the first four are used; the fifth does no harm.
  ASSERT_EQ(lists[0].size(), 2u);  // the third vector has no box
  EXPECT_TRUE(lists[1].empty());
  const FaceInfo& first = lists[0][0];
  // Neither id is in the reply, which has just boxes and vectors; image_id is filled in from the
  // image that was sent.
  EXPECT_EQ(first.id, 0);
  EXPECT_EQ(first.face_id, -1);
  EXPECT_EQ(first.image_id, images[0].id);
  EXPECT_EQ((std::vector<float>{first.x_start, first.y_start, first.x_end, first.y_end}),
            (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(first.embedding, seeded_vector(0));
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/embed_faces");
  // Faces are looked for in a larger picture, with a short side of 640 instead of 512, so 1000 x
  // 500 becomes 1280 x 640.
  EXPECT_EQ(picture_sizes(requests[0]).at(0), (codec::Size{1280, 640}));
}

// The service sees what the viewer shows: a photo upright by its EXIF
// orientation is sent upright, so its vector describes that picture and its
// face boxes, which refer to the picture sent, land on the upright original
// the viewer draws them on.
TEST_F(ServiceClientTest, TurnedPhotosAreSentUpright) {
  std::vector<Image> images;
  // EXIF has eight orientations. From 5 to 8 the pixels are stored on their side, so sending them
  // unturned would give 512 x 768 instead of 768 x 512.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    Image image;
    image.id = 200 + orientation;
    image.path = (dir_ / ("o" + std::to_string(orientation) + ".jpg")).string();
    test::write_file(image.path, test::oriented_jpeg(test::quadrant_image(300, 200), orientation));
    images.push_back(image);
  }
  ASSERT_TRUE(get_image_embeddings(images).has_value());
  ASSERT_TRUE(get_face_image_embeddings(images).has_value());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const struct {
    const char* path;
    codec::Size size;
  } sent[] = {{"/api/embeddings", {768, 512}}, {"/api/embed_faces", {960, 640}}};
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(requests[r]["path"], sent[r].path);
    const auto pictures = sent_pictures(requests[r]);
    ASSERT_EQ(pictures.size(), images.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(std::string(sent[r].path) + ", orientation " + std::to_string(i + 1));
      EXPECT_EQ((codec::Size{pictures[i].width, pictures[i].height}), sent[r].size);
      // The size cannot show a picture that is mirrored or upside down, as with orientations 2 to
      // 4; the colours of the four quarters can.
      EXPECT_EQ(test::quadrant_colours(pictures[i]), test::kUprightQuadrants);
    }
  }
}

TEST_F(ServiceClientTest, FaceRepliesThatDoNotFitFailWithoutRetry) {
  const std::vector<Image> images{make_image(32, 32)};
  struct Case {
    const char* name;
    json result;
  };
  // Boxes need a vector each, so two vectors for three boxes fail, while the reverse, a vector
  // without a box, is accepted above. The number of elements must equal the number of images sent.
  const Case cases[] = {
      {"box of three numbers", {face_element({{1, 2, 3}}, 1)}},
      {"fewer vectors than boxes", {face_element({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, 2)}},
      {"more elements than images", {face_element({}, 0), face_element({{1, 2, 3, 4}}, 1)}},
      {"fewer elements than images", json::array()},
      {"face vector too short",
       {{{"embeddings", {vector_json(1, 10)}}, {"face_bboxes", {{1, 2, 3, 4}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAiService service;
    service.script("/embed_faces", json::array({{{"json", {{"result", c.result}}}}}));
    LogCapture log;
    auto result = get_face_image_embeddings(images);
    ASSERT_FALSE(result.has_value());
    // The error names get_face_embeddings, not the function called here, so a search of the log
    // for the latter's name would miss it.
    EXPECT_EQ(result.error().method_name, "get_face_embeddings");
    EXPECT_EQ(result.error().display_message,
              "Received an invalid response from the image analysis service");
    EXPECT_EQ(service.requests().size(), 1u);
  }
}

TEST_F(ServiceClientTest, FacesOfAllFramesOfAVideoFormOneList) {
  Video video;
  video.id = 9;
  video.path = (dir_ / "clip.mkv").string();
  test::make_counting_clip(video.path, 11, "64x36");
  service_.script("/embed_faces",
                  json::array({{{"json",
                                 {{"result",
                                   {face_element({{1, 1, 2, 2}, {3, 3, 4, 4}}, 2),
                                    face_element({}, 0), face_element({{5, 5, 6, 6}}, 1)}}}}}}));
  auto faces = get_face_video_embeddings(video);
  ASSERT_TRUE(faces.has_value());
  ASSERT_EQ(faces->size(), 3u);
  // Each face carries the id of the video, not of a frame. The list joins the frames in order, so
  // the third face is the one from the third element.
  for (const FaceInfo& face : *faces) EXPECT_EQ(face.image_id, 9);
  EXPECT_EQ(faces->at(2).x_start, 5.0f);
  EXPECT_EQ(picture_sizes(service_.requests().at(0)).size(),
            quillory::read_video(video.path)->size());
}

}  // namespace
}  // namespace quillory::testing

namespace quillory::testing {
namespace {

TEST_F(ServiceClientTest, SearchVectorsAreCachedPerModeAndTerm) {
  SearchVectorCache cache;
  LogCapture log;
  auto first = get_search_embedding(cache, "a cat", "list_images", {});
  // The name of the calling command is not part of the key, so image and video listings share one
  // vector.
  auto again = get_search_embedding(cache, "a cat", "list_videos", {});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_TRUE(cache.contains("api:a cat"));

  // Local mode has its own key; a failure there caches nothing.
  unload_local_embeddings_for_testing();
  ASSERT_TRUE(set_app_setting("use_local_search", "true").has_value());
  auto local = get_search_embedding(cache, "a cat", "list_images", {});
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().display_message, "Could not generate search embedding locally");
  // Still the one vector from the service: the local search did not find it under its own key, and
  // its failure added nothing.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(service_.requests().size(), 1u);

  // A reply that does not fit the request caches nothing either.
  ASSERT_TRUE(set_app_setting("use_local_search", "false").has_value());
  service_.script("/embeddings", json::array({{{"count", 2}}}));
  auto misfit = get_search_embedding(cache, "a dog", "list_images", {});
  ASSERT_FALSE(misfit.has_value());
  EXPECT_EQ(misfit.error().display_message,
            "Received an invalid response from the text analysis service");
  EXPECT_FALSE(cache.contains("api:a dog"));
}

// Every text typed into the search box is a new key, for weeks: the cache
// must stay within its budget, dropping what was used longest ago.
TEST(SearchVectorCacheTest, ManyTextsStayWithinTheBudgetKeepingTheRecentlyUsed) {
  SearchVectorCache cache;
  // One vector takes 1152 * 4 = 4608 bytes, so 4000 of them need over 18 MB, which is more than
  // the default budget holds.
  const std::vector<float> vector(1152, 0.5f);
  cache.insert("api:searched often", vector);
  for (int i = 0; i < 4000; ++i) {
    cache.insert("api:text " + std::to_string(i), vector);
    if (i % 100 == 0) {
      // A find counts as a use. One every hundred inserts is enough to keep this entry, as the
      // budget holds more than a hundred vectors; without it the entry would be the first to go.
      ASSERT_TRUE(cache.find("api:searched often").has_value()) << i;
    }
  }
  EXPECT_LT(cache.size(), 4000u);
  EXPECT_LE(cache.held_bytes(), SearchVectorCache::kDefaultBudgetBytes);
  EXPECT_TRUE(cache.contains("api:searched often"));
  EXPECT_TRUE(cache.contains("api:text 3999"));
  EXPECT_FALSE(cache.contains("api:text 0"));
}

TEST(SearchVectorCacheTest, EntryLargerThanTheBudgetIsAnsweredButNotKept) {
  const std::vector<float> vector(1152, 0.25f);
  // Room for two entries: 2 * (4608 + 16) = 9248 bytes, where the 16 leave space for a short key.
  SearchVectorCache cache(2 * (vector.size() * sizeof(float) + 16));
  cache.insert("api:kept", vector);
  const std::string long_term = "api:" + std::string(20000, 'x');
  // The key alone has 20,004 characters, more than the whole budget. The caller still gets the
  // vector back, and no other entry is dropped in a vain attempt to make room.
  EXPECT_EQ(cache.insert(long_term, vector), vector);
  EXPECT_FALSE(cache.contains(long_term));
  EXPECT_TRUE(cache.contains("api:kept"));
  // A third entry pushes out the least recently used of two.
  cache.insert("api:second", vector);
  // This use makes "api:second" the older of the two, although it was inserted later, so the third
  // entry pushes that one out.
  ASSERT_TRUE(cache.find("api:kept").has_value());
  cache.insert("api:third", vector);
  EXPECT_TRUE(cache.contains("api:kept"));
  EXPECT_FALSE(cache.contains("api:second"));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quillory::testing
