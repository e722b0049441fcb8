// The local text encoder with the real ONNX Runtime and tiny generated models
// (tests/fixtures/onnx/generate.py) whose outputs are checkable by hand.
#include <gtest/gtest.h>

#include <fstream>

#include "embeddings/local_embeddings.h"
#include "local_encoder_test_support.h"
#include "platform/tokenizer/tokenizer.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;

// Adds a tokenizer file without limits and a way to ask the tokenizer directly, so that expected
// encoder inputs come from the file in place and not from numbers written into the tests.
class LocalEmbeddingsTest : public testing::LocalEncoderTest {
 protected:
  // The BERT fixture without its own truncation and padding, so texts longer
  // than the encoder's 32 positions reach it whole.
  void install_untruncated_tokenizer() {
    std::ifstream in(testing::kTokenizerFixtures / "wordpiece_bert.json");
    auto j = nlohmann::json::parse(in);
    j["truncation"] = nullptr;
    j["padding"] = nullptr;
    // Overwrites the tokenizer that install() copied, so it has to be called after install() and
    // before load().
    std::ofstream(tokenizer_path()) << j.dump();
  }

  // The ids the encoder should see: the file's own encoding.
  std::vector<std::uint32_t> expected_ids(std::string_view text) const {
    // Reads whatever file is in place at the moment of the call. The result matches the loaded
    // encoder as long as the file has not been replaced since load().
    auto tok = Tokenizer::from_file(tokenizer_path());
    EXPECT_TRUE(tok.has_value());
    return tok->encode(text)->ids;
  }
};

TEST_F(LocalEmbeddingsTest, NothingLoadedFailsOnTheTokenizerFirst) {
  std::string log;
  // One character, é, that takes two bytes in UTF-8, which tells a byte count from a character
  // count.
  const auto v = embed("\xC3\xA9", &log);
  ASSERT_FALSE(v.has_value());
  expect_error(v.error(), "get_local_text_embedding", "Local search model not initialized",
               "Enable local search in folder settings first");
  // The context counts bytes, not characters.
  EXPECT_NE(log.find("Tokenizer not loaded: Tokenizer not initialized"), std::string::npos) << log;
  EXPECT_NE(log.find("\"text_length\": \"2\""), std::string::npos) << log;
  const auto status = get_local_model_status();
  EXPECT_FALSE(status.text_encoder_loaded);
  EXPECT_FALSE(status.tokenizer_loaded);
  EXPECT_FALSE(status.model_files_exist);
}

TEST_F(LocalEmbeddingsTest, FilesExistOnlyInPairsAndLoadingSaysWhichIsMissing) {
  EXPECT_FALSE(local_model_files_exist());
  // An empty file is enough here, because the check looks at presence and not at content.
  write_file(model_path(), "");
  EXPECT_FALSE(local_model_files_exist());
  auto s = load();
  ASSERT_FALSE(s.has_value());
  expect_error(s.error(), "initialize_local_embeddings", "Local search tokenizer not downloaded",
               "Download the model from settings to enable local search");

  // The same check with the roles swapped: now the tokenizer is there and the model is missing,
  // and the message has to change with it.
  fs::remove(model_path());
  write_file(tokenizer_path(), "{}");
  EXPECT_FALSE(is_local_model_available());
  s = load();
  ASSERT_FALSE(s.has_value());
  expect_error(s.error(), "initialize_local_embeddings", "Local search model not downloaded",
               "Download the model from settings to enable local search");

  // Any entry counts, even a directory of that name or an empty file.
  fs::create_directory(model_path());
  EXPECT_TRUE(local_model_files_exist());
  EXPECT_TRUE(is_local_model_available());
}

TEST_F(LocalEmbeddingsTest, PoolModelGivesTheHandComputedVector) {
  install("pool");
  ASSERT_TRUE(load().has_value());
  const auto status = get_local_model_status();
  EXPECT_TRUE(status.text_encoder_loaded && status.tokenizer_loaded && status.model_files_exist);
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(dump_json(Json(status)),
            R"({"text_encoder_loaded":true,"tokenizer_loaded":true,"model_files_exist":true})");

  const auto ids = expected_ids("Hello, world!");
  float sum = 0;
  for (const auto id : ids) sum += static_cast<float>(id);  // padding ids are 0
  std::string log;
  const auto v = embed("Hello, world!", &log);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  ASSERT_EQ(v->size(), kLocalEmbeddingLength);
  // Value i of this model is the sum of the ids plus i, checked at both ends of the vector: index
  // 0 and index 1151. Exact comparison works because a float holds whole numbers up to 2^24
  // without rounding.
  EXPECT_EQ((*v)[0], sum);
  EXPECT_EQ((*v)[1151], sum + 1151);
  EXPECT_EQ(log.find("Unexpected embedding dimension"), std::string::npos);
}

TEST_F(LocalEmbeddingsTest, EncoderSeesTheFirst32IdsAndZerosAfterTheEnd) {
  install("echo");
  install_untruncated_tokenizer();
  ASSERT_TRUE(load().has_value());
  // 36 words with at least one id each, so the text is sure to pass the 32 positions once the
  // tokenizer no longer cuts it.
  const std::string long_text =
      "the quick brown fox jumps over the lazy dog the quick brown fox jumps over the lazy dog "
      "the quick brown fox jumps over the lazy dog the quick brown fox jumps over the lazy dog";
  for (const std::string& text : {std::string(), std::string("hello world"), long_text}) {
    SCOPED_TRACE(text);
    const auto ids = expected_ids(text);
    const auto v = embed(text);
    ASSERT_TRUE(v.has_value());
    // The echo model returns its inputs: 32 ids, then the 32 values of the mask. For a text of 4
    // ids, values 0 to 3 are the ids, 4 to 31 are 0, 32 to 35 are 1 and the rest are 0.
    ASSERT_EQ(v->size(), 64u);
    for (std::size_t i = 0; i < 32; ++i) {
      const bool inside = i < ids.size();
      EXPECT_EQ((*v)[i], inside ? static_cast<float>(ids[i]) : 0.f) << i;
      EXPECT_EQ((*v)[32 + i], inside ? 1.f : 0.f) << i;
    }
  }
  // A text of more than 32 ids loses its closing special token.
  EXPECT_GT(expected_ids(long_text).size(), 32u);
}

TEST_F(LocalEmbeddingsTest, OtherWidthsAreReturnedWithAWarning) {
  install("wide768");
  ASSERT_TRUE(load().has_value());
  std::string log;
  const auto v = embed("hello", &log);
  ASSERT_TRUE(v.has_value());
  // The vector comes back at the model's own width, neither cut nor filled up, so a caller that
  // relies on 1152 values has to look at the length itself.
  EXPECT_EQ(v->size(), 768u);
  EXPECT_NE(log.find("[WARN] Unexpected embedding dimension: 768 (expected 1152)"),
            std::string::npos)
      << log;
}

TEST_F(LocalEmbeddingsTest, BadOutputsFailEveryQuery) {
  struct Case {
    const char* model;
    const char* display;
    const char* action;
  };
  const Case cases[] = {
      {"no_embeddings", "Local search model returned invalid output",
       "The model file may be corrupted, try re-downloading"},
      {"int_output", "Could not read model output", "Try again or restart the application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    install(c.model);
    // Both models load without complaint; the bad output shows up when a query reads it. Each load
    // also replaces the encoder of the case before, as the fixture does not unload between cases.
    ASSERT_TRUE(load().has_value());
    const auto v = embed("hello");
    ASSERT_FALSE(v.has_value());
    expect_error(v.error(), "get_local_text_embedding", c.display, c.action);
  }
}

TEST_F(LocalEmbeddingsTest, InvalidTextFailsToTokenize) {
  install("pool");
  ASSERT_TRUE(load().has_value());
  // The bytes FF and FE never occur in UTF-8. With a working model loaded, the error can come from
  // the text alone.
  const auto v = embed("\xFF\xFE");
  ASSERT_FALSE(v.has_value());
  expect_error(v.error(), "get_local_text_embedding", "Could not process search text",
               "Try a different search query");
}

TEST_F(LocalEmbeddingsTest, FailedLoadsKeepTheEncoderLoadedBefore) {
  install("pool");
  ASSERT_TRUE(load().has_value());

  write_file(model_path(), "");  // truncated download
  auto s = load();
  ASSERT_FALSE(s.has_value());
  expect_error(s.error(), "initialize_local_embeddings", "Could not load local search model",
               "The model file may be corrupted, try re-downloading");

  // The reverse of the first failure: a good new model beside a broken tokenizer. The new model
  // must not be taken over on its own, or the encoder and the tokenizer in use would come from
  // different installs.
  install("wide768");
  write_file(tokenizer_path(), R"({"not": "a tokenizer"})");
  s = load();
  ASSERT_FALSE(s.has_value());
  expect_error(s.error(), "initialize_local_embeddings", "Could not load search tokenizer",
               "The tokenizer file may be corrupted, try re-downloading");

  // The files on disk now belong to the wide model, so a length of 1152 and not 768 shows that the
  // answer comes from memory.
  const auto v = embed("hello");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->size(), kLocalEmbeddingLength);  // still the first model

  // A later successful load replaces both.
  install("wide768");
  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(embed("hello")->size(), 768u);
}

}  // namespace
}  // namespace quillory
