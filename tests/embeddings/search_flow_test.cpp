// A folder of real images goes through the folder check with the real
// post-processing steps and the fake AI service, then is searched by text.
#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include "embeddings/search_embedding.h"
#include "embeddings/service_client.h"
#include "embeddings_fixture.h"
#include "fakes/fake_ai_service.h"
#include "fakes/silent_service.h"
#include "folders/detail/folder_checks.h"
#include "images/commands.h"
#include "shell/post_process_wiring.h"
#include "support/waits.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using nlohmann::json;

// The service requests whose body asks for the vector of a text.
std::size_t text_requests(const FakeAiService& service) {
  std::size_t texts = 0;
  for (const json& request : service.requests()) {
    if (request["path"].get<std::string>().ends_with("/embeddings") &&
        json::parse(request["body"].get<std::string>())["request_type"] == "text") {
      ++texts;
    }
  }
  return texts;
}

class SearchFlowTest : public EmbeddingsDbTest {};

TEST_F(SearchFlowTest, IndexedFolderIsSearchableByTextWithOneRequestPerTerm) {
  FakeAiService service;
  test::LogCapture log;
  install_embeddings_post_process_steps();
  std::filesystem::create_directories(dir_ / "thumbnails");
  const auto library = dir_ / "library";
  std::filesystem::create_directories(library);
  write_png((library / "first.png").string(), 24, 16, 1);
  write_png((library / "second.png").string(), 16, 24, 2);
  const auto folder = add_folder(library.string());

  ASSERT_TRUE(check_folder_initial(folder).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM image_embeddings WHERE id IN (SELECT id FROM images "
                  "WHERE folder_id = " +
                  std::to_string(folder) + ")"),
            2);
  EXPECT_EQ(count("SELECT indexed_count FROM folders WHERE id = " + std::to_string(folder)), 2);
  ASSERT_EQ(text_requests(service), 0u);

  SearchVectorCache cache;
  ListImagesArgs search;
  search.folder_id = folder;
  search.limit = 10;
  search.search_term = "a red boat";
  auto found = list_images(search, search_vectors_from(cache));
  ASSERT_TRUE(found.has_value()) << found.error().text();
  ASSERT_EQ(found->size(), 2u);
  for (const Image& image : *found) {
    EXPECT_TRUE(image.distance.has_value()) << image.path;
    EXPECT_TRUE(image.is_indexed) << image.path;
  }
  EXPECT_LE(*found->front().distance, *found->back().distance);
  EXPECT_EQ(text_requests(service), 1u);

  auto again = list_images(search, search_vectors_from(cache));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 2u);
  EXPECT_EQ(text_requests(service), 1u);
}

// A service that takes requests and never answers: each batch of the folder
// fails at the deadline, and the check ends instead of keeping the folder
// "processing" for as long as the service is silent.
TEST_F(SearchFlowTest, SilentServiceFailsTheBatchAndTheFolderLeavesProcessing) {
  set_service_timeouts_for_testing(
      {std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(1)});
  SilentService silent;
  install_embeddings_post_process_steps();
  std::filesystem::create_directories(dir_ / "thumbnails");
  const auto library = dir_ / "library";
  std::filesystem::create_directories(library);
  write_png((library / "first.png").string(), 24, 16, 1);
  const auto folder = add_folder(library.string());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(check_folder_initial(folder).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  set_service_timeouts_for_testing({});
  const std::string id = std::to_string(folder);
  EXPECT_EQ(count("SELECT count(*) FROM folders WHERE indexing_status = 'ready' AND id = " + id),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM images WHERE folder_id = " + id), 1);
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 0);
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++count;
  return count;
}

// While the service takes requests and never answers, a run of the folder
// asks it once: the first batch waits for the deadline, the other batches and
// the faces phase wait for a later run, which fills them all once the
// service answers again.
TEST_F(SearchFlowTest, SilentServiceCostsARunOneDeadline) {
  install_embeddings_post_process_steps();
  std::filesystem::create_directories(dir_ / "thumbnails");
  const auto library = dir_ / "library";
  std::filesystem::create_directories(library);
  for (int i = 0; i < 25; ++i) {
    write_png((library / ("photo" + std::to_string(i) + ".png")).string(), 24, 16, i);
  }
  const auto folder = add_folder(library.string());
  const std::string id = std::to_string(folder);
  exec("UPDATE folders SET detect_faces = 1 WHERE id = " + id);
  {
    set_service_timeouts_for_testing(
        {std::chrono::seconds(30), std::chrono::seconds(120), std::chrono::seconds(1)});
    SilentService silent;
    test::LogCapture log;
    EXPECT_TRUE(check_folder_initial(folder).has_value());
    set_service_timeouts_for_testing({});
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "Failed to send request to embedding service"), 1u) << text;
    EXPECT_NE(text.find("[fill_image_embeddings] The AI service did not answer; 25 item(s) of "
                        "folder " +
                        id + " wait for a later run"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[fill_face_embeddings] The AI service did not answer earlier in this "
                        "run of folder " +
                        id + "; 25 item(s) wait for a later run"),
              std::string::npos)
        << text;
    EXPECT_EQ(count("SELECT count(*) FROM folders WHERE indexing_status = 'ready' AND id = " + id),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 0);
  }
  FakeAiService service;
  EXPECT_TRUE(check_folder_initial(folder).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), 25);
  EXPECT_EQ(count("SELECT count(*) FROM images WHERE face_processed = 1"), 25);
}

// The image and the video listing asking for one new text together: the
// first embeds it while the others wait, then find it in the cache.
TEST_F(SearchFlowTest, IdenticalSearchesArrivingTogetherEmbedOnce) {
  constexpr int kSearches = 4;
  std::latch all_started(kSearches);
  std::atomic<int> embedded = 0;
  set_search_vector_source([&](const std::string&, bool) -> Result<std::vector<float>> {
    ++embedded;
    all_started.wait();
    return seeded_vector(7);
  });
  SearchVectorCache cache;
  std::vector<std::jthread> searches;
  for (int i = 0; i < kSearches; ++i) {
    searches.emplace_back([&, i] {
      all_started.count_down();
      auto vector = get_search_embedding(cache, "dusk", i % 2 ? "list_videos" : "list_images", {});
      EXPECT_TRUE(vector.has_value() && *vector == seeded_vector(7));
    });
  }
  for (auto& search : searches) test::join_in_time(search, "a search waiting for the first");
  set_search_vector_source({});
  EXPECT_EQ(embedded, 1);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace quillory::testing
