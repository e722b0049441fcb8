// The model download against a loopback model host (fake_model_host.py):
// progress payloads, redirects, failures, and that nothing half-downloaded
// ever replaces the files in place.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "embeddings/local_model_download.h"
#include "local_encoder_test_support.h"
#include "platform/process/process.h"
#include "support/waits.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;

// The host serves a scratch folder holding a copy of the fixture files.
class ModelHost {
 public:
  // Needs a root without these files, since copy_file throws when the target exists. The
  // constructor returns after the host has printed its port, so url() can be used at once.
  explicit ModelHost(const fs::path& root) : root_(root) {
    fs::create_directories(root_);
    fs::copy_file(testing::kOnnxFixtures / "pool.onnx", root_ / "pool.onnx");
    fs::copy_file(testing::kTokenizerFixtures / "wordpiece_bert.json", root_ / "bert.json");
    // The host's output is piped because its first line is the port number; its error output is
    // passed on, so its complaints appear in the test log.
    auto child = process::Child::spawn(
        {"/usr/bin/python3",
         {(fs::path(QUILLORY_SOURCE_DIR) / "tests/embeddings/fake_model_host.py").string(),
          root_.string()},
         process::Stdio::null,
         process::Stdio::pipe,
         process::Stdio::inherit});
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a host that fails to start is
    // reported by throwing.
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    char c;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') port_ += c;
  }
  // The first part of the path selects how the host answers: the tests use "files", "redirect",
  // "nolength", "broken" and "slow" in front of a file name.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + port_ + "/" + std::string(path);
  }
  // The existence of the file is the signal; it has no content.
  void release_slow_downloads() const { std::ofstream(root_ / "release") << ""; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::string port_;
  std::optional<process::Child> child_;  // killed and reaped with the host
};

struct Event {
  std::string filename, status;
  std::uint64_t downloaded, total;
};

class LocalModelDownloadTest : public testing::LocalEncoderTest {
 protected:
  void SetUp() override {
    LocalEncoderTest::SetUp();
    // Follows the base set-up because the host's folder lies inside the fresh data directory.
    host_.emplace(dir_ / "host");
  }

  // The model comes first and the tokenizer second, and the failure tests depend on that order.
  std::vector<LocalModelSource> sources(std::string_view model_path,
                                        std::string_view tokenizer_path) const {
    return {{std::string(kLocalModelFileName), host_->url(model_path)},
            {std::string(kLocalTokenizerFileName), host_->url(tokenizer_path)}};
  }

  // Events are added to those of earlier calls, so a test that checks the events of several
  // downloads has to clear events_ in between.
  Status download(const std::vector<LocalModelSource>& s) {
    ::testing::internal::CaptureStdout();
    auto result = download_local_model(
        [this](const Json& p) {
          std::lock_guard guard(events_lock_);
          events_.push_back({p.at("filename").get<std::string>(), p.at("status").get<std::string>(),
                             p.at("downloaded").get<std::uint64_t>(),
                             p.at("total").get<std::uint64_t>()});
        },
        s);
    ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Returns a copy made under the lock, so the checks can go through it without holding the lock.
  std::vector<Event> events_of(const std::string& file) {
    std::lock_guard guard(events_lock_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.filename == file) out.push_back(e);
    }
    return out;
  }

  // Starting, then downloading events with growing counts, then completed.
  void expect_event_sequence(const std::string& file, std::uint64_t size, std::uint64_t total) {
    const auto events = events_of(file);
    ASSERT_GE(events.size(), 2u) << file;
    EXPECT_EQ(events.front().status, "starting");
    EXPECT_EQ(events.front().downloaded, 0u);
    EXPECT_EQ(events.front().total, 0u);
    std::uint64_t last = 0;
    // Leaves out the first and the last event, and does nothing when there are just those two.
    // Each step must be above 0 and at most 8192 bytes, so a body of 20000 bytes takes at least
    // three steps.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].status, "downloading");
      EXPECT_GT(events[i].downloaded, last);
      EXPECT_LE(events[i].downloaded - last, 8192u);
      EXPECT_EQ(events[i].total, total);
      last = events[i].downloaded;
    }
    EXPECT_EQ(events.back().status, "completed");
    EXPECT_EQ(events.back().downloaded, size);
    EXPECT_EQ(events.back().total, total);
  }

  // Looks for the unfinished files by their ".part" ending. The models directory has to exist, or
  // the iterator throws.
  bool part_files_left() const {
    for (const auto& e : fs::directory_iterator(get_models_dir())) {
      if (e.path().extension() == ".part") return true;
    }
    return false;
  }

  std::optional<ModelHost> host_;
  std::mutex events_lock_;
  std::vector<Event> events_;
};

TEST_F(LocalModelDownloadTest, DownloadsBothFilesFollowsRedirectsAndLoads) {
  fs::remove_all(get_models_dir());  // the download creates it
  ASSERT_TRUE(download(sources("files/pool.onnx", "redirect/bert.json")).has_value());
  EXPECT_EQ(read_file(model_path()), read_file(host_->root() / "pool.onnx"));
  EXPECT_EQ(read_file(tokenizer_path()), read_file(host_->root() / "bert.json"));
  EXPECT_FALSE(part_files_left());
  const auto model_size = fs::file_size(model_path());
  const auto tokenizer_size = fs::file_size(tokenizer_path());
  expect_event_sequence(std::string(kLocalModelFileName), model_size, model_size);
  // The redirect's own Content-Length does not leak into the events.
  expect_event_sequence(std::string(kLocalTokenizerFileName), tokenizer_size, tokenizer_size);
  EXPECT_EQ(events_of(std::string(kLocalTokenizerFileName)).size(), 3u);  // one read of 4 KiB

  // No load() is called here: a successful download also puts the new model into use.
  const auto status = get_local_model_status();
  EXPECT_TRUE(status.text_encoder_loaded && status.tokenizer_loaded && status.model_files_exist);
  EXPECT_EQ(embed("hello")->size(), kLocalEmbeddingLength);
}

TEST_F(LocalModelDownloadTest, WithoutContentLengthTotalStaysZero) {
  ASSERT_TRUE(download(sources("nolength/pool.onnx", "nolength/bert.json")).has_value());
  expect_event_sequence(std::string(kLocalModelFileName), fs::file_size(model_path()), 0);
  expect_event_sequence(std::string(kLocalTokenizerFileName), fs::file_size(tokenizer_path()), 0);
}

TEST_F(LocalModelDownloadTest, FailedRequestsNameTheFileAndWriteNothing) {
  for (const char* path : {"missing", "noloc"}) {
    SCOPED_TRACE(path);
    // Without this, the second case would find the events of the first and miscount.
    events_.clear();
    const auto s = download(sources(path, "files/bert.json"));
    ASSERT_FALSE(s.has_value());
    expect_error(s.error(), "download_local_model", "Could not download vexla_text_encoder.onnx",
                 "Check your internet connection and try again");
    const auto events = events_of(std::string(kLocalModelFileName));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().status, "starting");
    EXPECT_NE(events.back().status, "completed");
    // The "missing" request fails before any byte of a body is reported, which leaves the
    // "starting" event alone.
    if (std::string_view(path) == "missing") {
      EXPECT_EQ(events.size(), 1u);
    }
    // The files are fetched in order and the first failure ends the download, so the tokenizer is
    // not even announced.
    EXPECT_TRUE(events_of(std::string(kLocalTokenizerFileName)).empty());
    EXPECT_TRUE(fs::is_directory(get_models_dir()));
    EXPECT_FALSE(fs::exists(model_path()));
    EXPECT_FALSE(part_files_left());
  }
  // A host that cannot be reached gives the same message as one that refuses the file.
  const auto s = download({{std::string(kLocalModelFileName), "http://127.0.0.1:1/x"}});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display_message, "Could not download vexla_text_encoder.onnx");
}

TEST_F(LocalModelDownloadTest, BrokenBodyLeavesTheInstalledModelInUse) {
  // The installed model gives 768 values and the one being downloaded 1152, so the length at the
  // end shows which of them is in use.
  install("wide768");
  ASSERT_TRUE(load().has_value());
  const std::string old_model = read_file(model_path());
  const std::string old_tokenizer = read_file(tokenizer_path());

  const auto s = download(sources("files/pool.onnx", "broken/bert.json"));
  ASSERT_FALSE(s.has_value());
  expect_error(s.error(), "download_local_model", "Download interrupted",
               "Check your internet connection and try again");
  // The model still reports "completed": that status means its bytes have arrived, not that the
  // file was put in place. Replacement waits until both files are whole.
  expect_event_sequence(std::string(kLocalModelFileName),
                        fs::file_size(host_->root() / "pool.onnx"),
                        fs::file_size(host_->root() / "pool.onnx"));
  // Neither file was replaced, not even the one that arrived whole.
  EXPECT_EQ(read_file(model_path()), old_model);
  EXPECT_EQ(read_file(tokenizer_path()), old_tokenizer);
  EXPECT_FALSE(part_files_left());
  EXPECT_TRUE(get_local_model_status().model_files_exist);
  // The encoder in memory has to survive as well, not just its files.
  EXPECT_EQ(embed("hello")->size(), 768u);
}

TEST_F(LocalModelDownloadTest, EmptyBodyCompletesAtZeroThenLoadingFails) {
  const auto s = download(sources("empty", "files/bert.json"));
  ASSERT_FALSE(s.has_value());
  // An empty body counts as a finished download, so the error comes from the loading step and
  // carries that step's method name.
  expect_error(s.error(), "initialize_local_embeddings", "Could not load local search model",
               "The model file may be corrupted, try re-downloading");
  const auto events = events_of(std::string(kLocalModelFileName));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].status, "completed");
  EXPECT_EQ(events[1].downloaded, 0u);
  // The files are put in place before they are loaded, which is why the empty model is found on
  // disk although the call failed.
  EXPECT_EQ(fs::file_size(model_path()), 0u);
  EXPECT_TRUE(fs::exists(tokenizer_path()));
  const auto status = get_local_model_status();
  EXPECT_FALSE(status.text_encoder_loaded || status.tokenizer_loaded);
  EXPECT_TRUE(status.model_files_exist);
}

TEST_F(LocalModelDownloadTest, SecondDownloadIsRefusedWhileOneRuns) {
  std::atomic<bool> first_reading{false};
  Status first;
  std::thread runner([&] {
    // Calls the function directly instead of download(), which captures stdout: the second
    // download captures it while this one is still running, and two captures cannot overlap.
    first = download_local_model(
        [&](const Json& p) {
          if (p.at("status") == "downloading") first_reading = true;
        },
        sources("slow/pool.onnx", "files/bert.json"));
  });
  // The host holds the first body back until released, so the first
  // download is surely running while the second is asked for.
  EXPECT_TRUE(test::eventually([&] { return first_reading.load(); }));
  const auto second = download(sources("files/pool.onnx", "files/bert.json"));
  // Has to come before join(), which would otherwise wait for a body the host is still holding
  // back. Once joined, first can be read without a lock.
  host_->release_slow_downloads();
  runner.join();
  ASSERT_TRUE(first_reading);
  ASSERT_FALSE(second.has_value());
  expect_error(second.error(), "download_local_model",
               "The local search model is already downloading",
               "Wait for the current download to finish");
  EXPECT_TRUE(first.has_value());
  // The slot is free again once the first ended.
  EXPECT_TRUE(download(sources("files/pool.onnx", "files/bert.json")).has_value());
}

TEST(LocalModelDownload, ProgressPayloadKeysAreAlphabetical) {
  // The arguments come in the order file name, status, downloaded, total, while the text is sorted
  // by key. Comparing text instead of parsed values is what checks that order.
  EXPECT_EQ(dump_json(download_progress_payload("tokenizer.json", "downloading", 5, 10)),
            R"({"downloaded":5,"filename":"tokenizer.json","status":"downloading","total":10})");
}

}  // namespace
}  // namespace quillory
