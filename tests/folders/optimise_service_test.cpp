// A catalogued photo optimised or edited while the AI service is slow, fails
// or cannot be reached, with the real watcher running: the photo keeps its
// row (id, favourite, collection, group) wherever its file goes, and the
// vector its new content needs is fetched by post-processing once the service
// answers again.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "embeddings/fill_phases.h"
#include "fakes/fake_ai_service.h"
#include "folder_fixture.h"
#include "folders/detail/folder_checks.h"
#include "folders/folder_tasks.h"
#include "folders/post_process.h"
#include "images/indexing.h"
#include "media_fixture.h"
#include "platform/image_codec/fixtures.h"

namespace quillory::testing_folders {
namespace {

using std::chrono::milliseconds;

// What the service does while the photo is handled.
struct Trouble {
  const char* name;
  std::function<void(testing::FakeAiService&)> begin;
  std::function<void(testing::FakeAiService&)> end;
  bool answers;  // late, but with a vector
};

// When the photo is handled, and how.
enum class Moment {
  refresh,    // optimisation turned on, then the periodic check / refresh_folder
  restart,    // optimisation turned on, then the start-up scan
  edit,       // optimisation turned on, then a.jpg edited
  webp_edit,  // an optimised a.webp edited in an optimising folder
};

class OptimiseWithTroubledService : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    fs::create_directories(data_dir_ / "thumbnails");
    PostProcessSteps steps;
    steps.fill_image_embeddings = [](std::int64_t folder_id) {
      return fill_image_embeddings(folder_id);
    };
    set_post_process_steps(steps);
    FsWatcherOptions options;
    options.debounce = milliseconds(50);
    set_folder_watcher_options(options);
  }
  void TearDown() override {
    stop_watching();
    set_folder_watch_ready_hook({});
    set_folder_watcher_options({});
    set_post_process_steps({});
    FolderTest::TearDown();
  }

  void start_watching(std::int64_t folder_id) {
    auto ready = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto watching = std::make_shared<bool>(false);
    set_folder_watch_ready_hook([ready, watching](std::int64_t) {
      std::lock_guard lock(ready->first);
      *watching = true;
      ready->second.notify_all();
    });
    watcher_ = std::jthread([folder_id](std::stop_token stop) {
      EXPECT_TRUE(start_watching_folder(folder_id, stop).has_value());
    });
    std::unique_lock lock(ready->first);
    ASSERT_TRUE(ready->second.wait_for(lock, test::kPatience, [&] { return *watching; }));
  }
  void stop_watching() {
    if (!watcher_.joinable()) return;
    watcher_.request_stop();
    watcher_.join();
  }

  // Returns once the watcher has handled everything heard so far: batches
  // are handled in order, and a photo copied in is catalogued (as its WebP)
  // before its batch's vanished rows are removed, so two in a row.
  void let_the_watcher_settle(const fs::path& root) {
    for (int i = 0; i < 2; ++i) {
      const std::string name = "settle" + std::to_string(settled_++);
      Media::copy(Media::get().png(), root / (name + ".png"));
      ASSERT_TRUE(test::eventually([&] { return id_at(true, root / (name + ".webp")) >= 0; }));
    }
  }

  std::string vector_of(std::int64_t id) {
    return text("SELECT coalesce((SELECT hex(vector) FROM image_embeddings WHERE id = " +
                std::to_string(id) + "), '-')");
  }

  std::jthread watcher_;
  int settled_ = 0;
};

TEST_F(OptimiseWithTroubledService, APhotoKeepsItsRowAndGetsItsVectorLater) {
  const Trouble troubles[] = {
      {"slower than the watcher",
       [](testing::FakeAiService& service) {
         service.script("/embeddings", nlohmann::json::array({{{"delay_ms", 1500}}}));
       },
       [](testing::FakeAiService&) {}, true},
      {"HTTP 500",
       [](testing::FakeAiService& service) {
         service.fault({{"status", 500}});
       },
       [](testing::FakeAiService& service) { service.fault(nullptr); }, false},
      {"unreachable",
       // Nothing listens on port 1 of the loopback.
       [](testing::FakeAiService&) { ::setenv("SERVER_URL", "http://127.0.0.1:1/api", 1); },
       [](testing::FakeAiService& service) {
         ::setenv("SERVER_URL", (service.base() + "/api").c_str(), 1);
       },
       false},
  };
  const std::pair<Moment, const char*> moments[] = {{Moment::refresh, "refresh"},
                                                    {Moment::restart, "restart"},
                                                    {Moment::edit, "edit"},
                                                    {Moment::webp_edit, "edit of a WebP"}};
  testing::FakeAiService service;
  int n = 0;
  for (const auto& [moment, moment_name] : moments) {
    for (const Trouble& trouble : troubles) {
      SCOPED_TRACE(std::string(moment_name) + ", service " + trouble.name);
      const fs::path root = library_ / ("case" + std::to_string(++n));
      const bool webp = moment == Moment::webp_edit;
      const fs::path photo = root / (webp ? "a.webp" : "a.jpg");
      const fs::path optimised = root / "a.webp";
      fs::create_directories(root);
      if (webp) {
        test::write_file(photo,
                         codec::encode_webp_lossy(test::pattern_image(64, 48, 3), 95).value());
      } else {
        Media::copy(Media::get().jpg(), photo);
      }
      const auto folder = seed_folder(root.string(), {{"to_optimize", webp}});
      ASSERT_TRUE(process_new_image_file(photo.string(), folder, "", webp, 1920).has_value());
      const auto id = id_at(true, photo);
      ASSERT_GE(id, 0);
      give_memberships(folder, true, id, static_cast<std::size_t>(n));
      const std::string old_vector = vector_of(id);
      exec("UPDATE folders SET to_optimize = 1, max_side_size = 1920 WHERE id = " +
           std::to_string(folder));
      start_watching(folder);

      trouble.begin(service);
      switch (moment) {
        case Moment::refresh:
          (void)check_folder_interval(folder);
          break;
        case Moment::restart:
          (void)check_folder_initial(folder);
          break;
        case Moment::edit:
          Media::copy(Media::get().other_jpg(0), photo);
          break;
        case Moment::webp_edit:
          test::write_file(photo,
                           codec::encode_webp_lossy(test::pattern_image(80, 60, 3), 95).value());
          break;
      }
      const bool new_content = moment == Moment::edit || moment == Moment::webp_edit;
      if (webp) {
        // Nothing moves: the edit is handled once the row holds the new
        // content (a row left as it was fails below).
        (void)test::eventually(
            [&] {
              return scalar("SELECT count(*) FROM images WHERE id = " + std::to_string(id) +
                            " AND hash = " +
                            quote(calculate_file_hash(optimised.string()).value_or("?"))) == 1;
            },
            std::chrono::seconds(10));
      } else {
        ASSERT_TRUE(test::eventually([&] { return fs::exists(root / "_original" / "a.jpg"); }));
      }
      let_the_watcher_settle(root);

      // The row followed the file at once, whatever the service did.
      EXPECT_EQ(id_at(true, optimised), id);
      EXPECT_EQ(text("SELECT hash FROM images WHERE id = " + std::to_string(id)),
                calculate_file_hash(optimised.string()).value_or("?"));
      EXPECT_EQ(id_at(true, root / "a.jpg"), -1);
      const std::string rest = carried(folder, true)[id].rest;
      EXPECT_NE(rest.find("optimized=1"), std::string::npos) << rest;
      EXPECT_NE(rest.find("favourites=1 collections=1 groups=1"), std::string::npos) << rest;
      // Beside it, the two photos that settled the watcher: no second row.
      EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE folder_id = " + std::to_string(folder)),
                3);
      // The old picture's vector never stands for new content.
      if (new_content && !trouble.answers) EXPECT_EQ(vector_of(id), "-");

      trouble.end(service);
      stop_watching();
      ASSERT_TRUE(check_folder_interval(folder).has_value());
      const std::string vector = vector_of(id);
      EXPECT_NE(vector, "-");
      if (new_content) EXPECT_NE(vector, old_vector);
    }
  }
}

}  // namespace
}  // namespace quillory::testing_folders
