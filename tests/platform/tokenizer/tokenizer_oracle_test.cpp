// Every fixture definition against the ids, masks and tokens the reference
// implementation produced for the shared table of texts (generate.js in the
// fixture folder).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tokenizer/tokenizer.h"

namespace quillory {
namespace {

const std::string kDir = QUILLORY_TEST_FIXTURES "/tokenizer/";

// Parsed on the first call and kept, since both the list of suites and every test case read it.
const nlohmann::json& expected() {
  static const nlohmann::json value = [] {
    std::ifstream in(kDir + "expected.json");
    return nlohmann::json::parse(in);
  }();
  return value;
}

// The top-level keys serve twice: each is a definition's file name without ".json" and the key of
// its expected encodings, so a new key in expected.json adds a test by itself.
std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& [name, _] : expected().items()) names.push_back(name);
  return names;
}

class OracleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OracleTest, MatchesReferenceEncodings) {
  auto tok = Tokenizer::from_file(kDir + GetParam() + ".json");
  ASSERT_TRUE(tok.has_value()) << tok.error();
  for (const auto& c : expected().at(GetParam())) {
    const auto text = c.at("text").get<std::string>();
    // Dumping the text as JSON quotes it and escapes control characters, so blanks and line breaks
    // show in a failure message.
    SCOPED_TRACE("text: " + nlohmann::json(text).dump());
    const auto enc = tok->encode(text);
    ASSERT_TRUE(enc.has_value()) << enc.error();
    EXPECT_EQ(enc->tokens, c.at("tokens").get<std::vector<std::string>>());
    EXPECT_EQ(enc->ids, c.at("ids").get<std::vector<std::uint32_t>>());
    EXPECT_EQ(enc->attention_mask, c.at("attention_mask").get<std::vector<std::uint32_t>>());
  }
}

// The fixture name becomes part of the test name, so GoogleTest accepts only letters, digits and
// underscores in it.
INSTANTIATE_TEST_SUITE_P(Fixtures, OracleTest, ::testing::ValuesIn(fixture_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quillory
