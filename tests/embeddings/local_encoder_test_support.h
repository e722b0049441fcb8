// Shared set-up of the local encoder tests: a fresh data directory with an
// empty models directory and unloaded holders for every case, and the fixture
// models and tokenizers to put into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "embeddings/local_embeddings.h"
#include "support/data_dir_test.h"

namespace quillory::testing {

// The macro must expand to a string literal, as it is joined to the suffix at compile time.
inline const std::filesystem::path kOnnxFixtures = QUILLORY_TEST_FIXTURES "/onnx";
inline const std::filesystem::path kTokenizerFixtures = QUILLORY_TEST_FIXTURES "/tokenizer";

// The loaded encoder and tokenizer belong to the process and not to the fixture, so they are
// dropped both before and after each test; otherwise one test would see the model of another.
class LocalEncoderTest : public TempDataDirTest {
 protected:
  void SetUp() override {
    // Has to come first, since get_models_dir() depends on the data directory it sets up.
    TempDataDirTest::SetUp();
    unload_local_embeddings_for_testing();
    std::filesystem::create_directories(get_models_dir());
  }
  void TearDown() override {
    unload_local_embeddings_for_testing();
    TempDataDirTest::TearDown();
  }

  std::filesystem::path model_path() const { return get_models_dir() / kLocalModelFileName; }
  std::filesystem::path tokenizer_path() const {
    return get_models_dir() / kLocalTokenizerFileName;
  }

  // Changes the files alone: an encoder already loaded stays in use until load() is called.
  // Overwriting lets a test install a second model over the first.
  void install(const std::string& model, const std::string& tokenizer = "wordpiece_bert") {
    namespace fs = std::filesystem;
    fs::copy_file(kOnnxFixtures / (model + ".onnx"), model_path(),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(kTokenizerFixtures / (tokenizer + ".json"), tokenizer_path(),
                  fs::copy_options::overwrite_existing);
  }

  static void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  // A file that cannot be opened reads as an empty string.
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Loads quietly; the log lines are not what these tests look at.
  static Status load() {
    ::testing::internal::CaptureStdout();
    auto s = initialize_local_embeddings();
    ::testing::internal::GetCapturedStdout();
    return s;
  }

  // Hands the captured output to log if one is given. GoogleTest allows one stdout capture at a
  // time, so neither this nor load() may run inside another capture.
  static Result<std::vector<float>> embed(std::string_view text, std::string* log = nullptr) {
    ::testing::internal::CaptureStdout();
    auto v = get_local_text_embedding(text);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return v;
  }
};

inline void expect_error(const Error& e, const std::string& method, const std::string& display,
                         const std::string& action) {
  EXPECT_EQ(e.method_name, method);
  EXPECT_EQ(e.display_message, display);
  EXPECT_EQ(e.action, action);
}

}  // namespace quillory::testing
