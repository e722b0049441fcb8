// Loading failures, caller overrides of truncation and padding, and input the
// reference implementation cannot be asked about (invalid UTF-8, damaged
// charsmaps).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tokenizer/tokenizer.h"

namespace quillory {
namespace {

const std::string kDir = QUILLORY_TEST_FIXTURES "/tokenizer/";

// Parses the file anew on each call, so a test may edit its copy without touching another's.
nlohmann::json fixture(const std::string& name) {
  std::ifstream in(kDir + name + ".json");
  return nlohmann::json::parse(in);
}

// Each case breaks one part of a definition that is otherwise left as it was, then expects loading
// to fail with an error containing the given message. The failure must come from from_json, not
// from a later encode.
TEST(TokenizerLoad, RefusesWhatItCannotRunFaithfully) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"unknown normalizer",
       [](auto& j) {
         j["normalizer"] = {{"type", "Nmt2"}};
       },
       "unsupported normalizer type Nmt2"},
      {"unknown nested normalizer",
       [](auto& j) {
         // The unknown type sits inside a Sequence, so the check has to reach nested normalizers
         // and name the inner type, not the outer one.
         j["normalizer"] = {{"type", "Sequence"}, {"normalizers", {{{"type", "Bogus"}}}}};
       },
       "unsupported normalizer type Bogus"},
      {"unknown pre-tokenizer",
       [](auto& j) {
         j["pre_tokenizer"] = {{"type", "Bogus"}};
       },
       "unsupported pre-tokenizer type Bogus"},
      {"unknown model type", [](auto& j) { j["model"]["type"] = "Bogus"; },
       "unsupported model type Bogus"},
      {"unknown post-processor",
       [](auto& j) {
         j["post_processor"] = {{"type", "Bogus"}};
       },
       "unsupported post-processor type Bogus"},
      {"bad split behaviour",
       [](auto& j) {
         // The pattern is a plain string here, so the behavior is the only thing left to refuse.
         j["pre_tokenizer"] = {
             {"type", "Split"}, {"pattern", {{"String", "x"}}}, {"behavior", "Sideways"}};
       },
       "unknown split behavior Sideways"},
      {"bad regex",
       [](auto& j) {
         j["pre_tokenizer"] = {
             {"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}};
       },
       "invalid regex"},
      {"word complement inside brackets",
       [](auto& j) {
         // The expression is [\W\d]+ once the C++ escapes are resolved. The message must name the
         // construct, which tells it apart from the syntax error in the case above.
         j["pre_tokenizer"] = {
             {"type", "Split"}, {"pattern", {{"Regex", "[\\W\\d]+"}}}, {"behavior", "Removed"}};
       },
       "\\W inside a character class"},
      {"delimiter of two characters",
       [](auto& j) {
         // Together with the empty delimiter below, this covers both sides of the rule: two
         // characters and none are refused alike.
         j["pre_tokenizer"] = {{"type", "CharDelimiterSplit"}, {"delimiter", "ab"}};
       },
       "delimiter must be one character"},
      {"empty delimiter",
       [](auto& j) {
         j["pre_tokenizer"] = {{"type", "CharDelimiterSplit"}, {"delimiter", ""}};
       },
       "delimiter must be one character"},
      {"no model", [](auto& j) { j.erase("model"); }, "has no model"},
      {"bad padding strategy", [](auto& j) { j["padding"]["strategy"] = "Sometimes"; },
       "unknown padding strategy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for every case keeps one edit from hiding the next.
    auto j = fixture("wordpiece_bert");
    c.edit(j);
    const auto tok = Tokenizer::from_json(j.dump());
    ASSERT_FALSE(tok.has_value());
    EXPECT_NE(tok.error().find(c.message), std::string::npos) << tok.error();
  }
}

TEST(TokenizerLoad, RefusesBadMerges) {
  // A merge names exactly two parts: "a b c" has three and the nested array only one. In the
  // middle case the bytes C4 A0 are one character, U+0120, so the merge splits into that and "zz",
  // and the error has to name "zz" as the part missing from the vocabulary.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json::array({"a b c"}), "bad merge"},
      {nlohmann::json::array({"\xC4\xA0 zz"}), "out of vocabulary: zz"},
      {nlohmann::json::array({nlohmann::json::array({"a"})}), "bad merge"},
  };
  for (const auto& [merges, message] : cases) {
    auto j = fixture("bpe_byte_level");
    j["model"]["merges"] = merges;
    const auto tok = Tokenizer::from_json(j.dump());
    ASSERT_FALSE(tok.has_value());
    EXPECT_NE(tok.error().find(message), std::string::npos) << tok.error();
  }
}

TEST(TokenizerLoad, BpeDropoutIsIgnored) {
  // Dropout only serves training; encoding a query must be deterministic.
  auto j = fixture("bpe_suffix_fused_unk");
  // Loaded before the edit, so the two tokenizers differ in nothing but the dropout value.
  const auto plain = Tokenizer::from_json(j.dump());
  // At 0.9 most merges would be skipped if dropout were applied, so five equal rounds by chance
  // are unlikely.
  j["model"]["dropout"] = 0.9;
  const auto dropping = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(plain.has_value() && dropping.has_value());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dropping->encode("the quick hello world")->ids,
              plain->encode("the quick hello world")->ids);
  }
}

TEST(TokenizerLoad, RefusesTextThatIsNoDefinition) {
  // The first two are not JSON, the third is JSON but no object, and the last is an object whose
  // model has the wrong type. All must come back as errors, as must the missing file below.
  for (const char* text : {"", "not json", "[1, 2]", "{\"model\": 3}"}) {
    EXPECT_FALSE(Tokenizer::from_json(text).has_value()) << text;
  }
  EXPECT_FALSE(Tokenizer::from_file(kDir + "no_such_file.json").has_value());
}

TEST(TokenizerLoad, DamagedCharsmapIsRefusedOrHarmless) {
  auto j = fixture("unigram_precompiled");
  // A reference into j: each assignment below changes the document that the next dump writes out.
  auto& charsmap = j["normalizer"]["normalizers"][0]["precompiled_charsmap"];
  // A trie size that overruns the blob is refused.
  charsmap = "/////wAAAAA=";
  EXPECT_FALSE(Tokenizer::from_json(j.dump()).has_value());
  // A trie cut short of its last block must not read past its end.
  charsmap = "BAAAAP8HAAA=";  // one unit whose offset points far outside
  const auto tok = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(tok.has_value()) << tok.error();
  // Loading succeeded, so the bad offset has to be coped with during encoding. The text mixes
  // one-byte characters with a three-byte one, U+FF48.
  EXPECT_TRUE(tok->encode("hello \xEF\xBD\x88").has_value());
}

// A charsmap whose one key, "a", is replaced by the pool's first string:
// units[0] sets the root at 1, units[0x60] ('a' ^ 1) is the key's unit
// (label 'a', has a leaf, offset 1), units[0x61] the leaf (pool offset 0).
std::string one_key_charsmap(std::string_view pool) {
  // 0x62 is 98 units, just enough for index 0x61, the leaf, to be the last one.
  std::vector<std::uint32_t> units(0x62, 0);
  units[0] = 1u << 10;
  // The low byte holds the label, bit 8 says a leaf follows, and the offset starts at bit 10. A
  // child's index is the parent's position XOR the label: from the root's 1, 1 ^ 0x61 = 0x60, and
  // from there 0x60 ^ 1 = 0x61 is the leaf.
  units[0x60] = 'a' | (1u << 8) | (1u << 10);
  // Bit 31 marks a leaf; the bits below it are the value, here 0, which points at the start of the
  // pool.
  units[0x61] = 1u << 31;
  std::string blob;
  const auto put = [&blob](std::uint32_t v) {
    // Lowest byte first: the trie size 98 * 4 = 392 is 0x188 and is written as 88 01 00 00.
    for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(static_cast<std::uint32_t>(units.size() * 4));
  for (const std::uint32_t unit : units) put(unit);
  // The pool follows the 4 size bytes and 392 trie bytes, so it starts at byte 396. It must bring
  // its own NUL, which ends the replacement string.
  blob += pool;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < blob.size(); i += 3) {
    // Without the cast to unsigned char, a byte such as 0xFF could be sign-extended and set bits
    // that belong to its neighbours in the group.
    std::uint32_t group = static_cast<unsigned char>(blob[i]) << 16;
    if (i + 1 < blob.size()) group |= static_cast<unsigned char>(blob[i + 1]) << 8;
    if (i + 2 < blob.size()) group |= static_cast<unsigned char>(blob[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) {
      // Character k of a group needs k bytes present, except that the first needs one as well. A
      // two-byte pool makes 398 bytes, which leaves two for the last group: k = 0, 1 and 2 give
      // characters and k = 3 gives '='.
      base64 += i + k <= blob.size() ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return base64;
}

TEST(TokenizerEncode, CharsmapReplacementThatIsNotUtf8IsNoMapping) {
  auto j = fixture("unigram_precompiled");
  auto& charsmap = j["normalizer"]["normalizers"][0]["precompiled_charsmap"];
  // The explicit length keeps the NUL, which a plain literal would lose. This tokenizer has the
  // same trie as the damaged ones and sets the result they must match.
  charsmap = one_key_charsmap(std::string("a\0", 2));  // "a" stays "a"
  const auto identity = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // In order: a two-byte lead with nothing after it, a three-byte sequence cut after two,
  // continuation bytes without a lead, and a byte that UTF-8 never uses.
  for (const std::string_view pool : {"\xC3", "\xE2\x82", "\x82\xAC", "\xFF"}) {
    charsmap = one_key_charsmap(std::string(pool) + '\0');
    const auto damaged = Tokenizer::from_json(j.dump());
    // A bad replacement does not stop loading, unlike a bad trie size; the key "a" is then left as
    // it is, alone, within a word or at its end.
    ASSERT_TRUE(damaged.has_value()) << damaged.error();
    for (const char* text : {"a", "banana a", "xa"}) {
      const auto got = damaged->encode(text);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->tokens, identity->encode(text)->tokens) << text;
    }
  }
}

TEST(TokenizerLoad, BpeIdsMayBeAnyNumber) {
  auto j = fixture("bpe_byte_level");
  const auto plain = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // Without special tokens, so tokens[0] comes from the model's vocabulary and its entry can be
  // changed there.
  const auto expected = plain->encode("hello world", false);
  ASSERT_TRUE(expected.has_value() && !expected->tokens.empty());
  // The id of the first token moves to the top of the range: nothing is
  // sized by it, and the token is still named.
  constexpr std::uint32_t kLargeId = 4'000'000'000u;
  j["model"]["vocab"][expected->tokens[0]] = kLargeId;
  const auto moved = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(moved.has_value()) << moved.error();
  const auto got = moved->encode("hello world", false);
  ASSERT_TRUE(got.has_value()) << got.error();
  // 4,000,000,000 is above the signed 32-bit maximum of 2,147,483,647, so a signed step anywhere
  // on the way would show up here.
  EXPECT_EQ(got->ids[0], kLargeId);
  EXPECT_EQ(got->tokens, expected->tokens);
}

// Tries every bad id in each place that takes one: the BPE and WordPiece vocabularies, Unigram's
// unk_id and the post-processor's special tokens. 4294967296 is 2^32, one more than fits, and "7"
// has a fitting value but is a string.
TEST(TokenizerLoad, TokenIdsMustBeUnsigned32BitIntegers) {
  struct Case {
    const char* fixture;
    std::function<void(nlohmann::json&, const nlohmann::json&)> set;
  };
  const Case places[] = {
      {"bpe_byte_level", [](auto& j, const auto& id) { j["model"]["vocab"]["hello"] = id; }},
      {"wordpiece_bert", [](auto& j, const auto& id) { j["model"]["vocab"]["hello"] = id; }},
      {"unigram_precompiled", [](auto& j, const auto& id) { j["model"]["unk_id"] = id; }},
      {"wordpiece_bert",
       [](auto& j, const auto& id) {
         j["post_processor"]["special_tokens"]["[CLS]"]["ids"] = nlohmann::json::array({id});
       }},
  };
  // -1 would otherwise become 4294967295, 2.5 become 2.
  const nlohmann::json bad_ids[] = {-1, -53, 2.5, 4294967296ull, "7"};
  for (const auto& place : places) {
    for (const auto& id : bad_ids) {
      auto j = fixture(place.fixture);
      place.set(j, id);
      const auto tok = Tokenizer::from_json(j.dump());
      ASSERT_FALSE(tok.has_value()) << place.fixture << " " << id;
      EXPECT_NE(tok.error().find("token id"), std::string::npos) << tok.error();
    }
  }
}

TEST(TokenizerEncode, RefusesInvalidUtf8) {
  const auto tok = Tokenizer::from_file(kDir + "wordpiece_bert.json");
  ASSERT_TRUE(tok.has_value());
  // In order: a byte that UTF-8 never uses, a two-byte sequence cut short after valid text, an
  // encoded surrogate (U+D800), and an overlong form of "/".
  for (const char* text : {"\xFF", "ab\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    const auto enc = tok->encode(text);
    ASSERT_FALSE(enc.has_value()) << text;
    EXPECT_EQ(enc.error(), "text is not valid UTF-8");
  }
}

TEST(TokenizerEncode, CallerTruncationAndPaddingReplaceTheFiles) {
  auto tok = Tokenizer::from_file(kDir + "wordpiece_bert.json");
  ASSERT_TRUE(tok.has_value());
  ASSERT_TRUE(tok->truncation().has_value());
  // The file's own limits, 20 and 24, are checked first, so the results below can only come from
  // the setters.
  EXPECT_EQ(tok->truncation()->max_length, 20u);
  ASSERT_TRUE(tok->padding().has_value());
  EXPECT_EQ(tok->padding()->fixed_length, 24u);

  // The limit counts the special tokens: 5 - 2 leaves three words. Padding to 8 then adds three
  // [PAD] on the left, and the attention mask is 0 for just those.
  tok->set_truncation(TruncationParams{.max_length = 5});
  tok->set_padding(PaddingParams{
      .fixed_length = 8, .direction = PaddingDirection::left, .pad_id = 0, .pad_token = "[PAD]"});
  const auto enc = tok->encode("the quick brown fox jumps");
  ASSERT_TRUE(enc.has_value()) << enc.error();
  // Room for three words between the two special tokens.
  EXPECT_EQ(enc->tokens, (std::vector<std::string>{"[PAD]", "[PAD]", "[PAD]", "[CLS]", "the",
                                                   "quick", "brown", "[SEP]"}));
  EXPECT_EQ(enc->attention_mask, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1, 1, 1}));

  // One word fits now, and cutting from the left drops the front of the text, so the last word
  // stays.
  tok->set_truncation(TruncationParams{.max_length = 3, .direction = TruncationDirection::left});
  tok->set_padding(std::nullopt);
  const auto tail = tok->encode("the quick brown fox jumps");
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->tokens, (std::vector<std::string>{"[CLS]", "jumps", "[SEP]"}));

  // With both settings off, nothing is cut or filled: five words and two special tokens make 7.
  tok->set_truncation(std::nullopt);
  const auto whole = tok->encode("the quick brown fox jumps");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->ids.size(), 7u);
  EXPECT_EQ(whole->type_ids, std::vector<std::uint32_t>(7, 0));
}

TEST(TokenizerEncode, TruncationStrategiesOnOneSequence) {
  auto tok = Tokenizer::from_file(kDir + "wordpiece_bert.json");
  ASSERT_TRUE(tok.has_value());
  // Padding is off so that the tokens show the effect of truncation alone.
  tok->set_padding(std::nullopt);
  const auto tokens =
      [&](std::size_t max_length, TruncationStrategy strategy,
          const char* text) -> std::expected<std::vector<std::string>, std::string> {
    // Changes the shared tokenizer, so each call sets both limit and strategy and nothing carries
    // over from the call before.
    tok->set_truncation(TruncationParams{.max_length = max_length, .strategy = strategy});
    auto enc = tok->encode(text);
    if (!enc) return std::unexpected(enc.error());
    return enc->tokens;
  };
  using V = std::vector<std::string>;
  // Room for the special tokens only: the text goes, with any strategy.
  EXPECT_EQ(tokens(2, TruncationStrategy::only_first, "hello world"), (V{"[CLS]", "[SEP]"}));
  // The limit of 1 is below the two special tokens, which stay all the same, so the result is
  // longer than the limit.
  EXPECT_EQ(tokens(1, TruncationStrategy::only_second, "hello world"), (V{"[CLS]", "[SEP]"}));
  EXPECT_EQ(tokens(3, TruncationStrategy::only_first, "hello world"),
            (V{"[CLS]", "hello", "[SEP]"}));
  // There is no second sequence to cut.
  const auto second = tokens(4, TruncationStrategy::only_second, "hello world quick brown");
  // Four words and two special tokens make 6, so two must go, and only_second forbids taking them
  // from the first sequence. "hi" below comes to 3 of 4, needs no cut and so gives no error.
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Truncation error: Second sequence not provided");
  EXPECT_EQ(tokens(4, TruncationStrategy::only_second, "hi"), (V{"[CLS]", "hi", "[SEP]"}));
}

TEST(TokenizerEncode, WithoutSpecialTokensTheTemplateIsSkipped) {
  const auto tok = Tokenizer::from_file(kDir + "wordpiece_bert.json");
  ASSERT_TRUE(tok.has_value());
  const auto enc = tok->encode("hello world", false);
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->tokens[0], "hello");
  EXPECT_EQ(enc->tokens[1], "world");
  // Leaving out the special tokens does not turn off the file's padding, so the place after the
  // last word is filled.
  EXPECT_EQ(enc->tokens[2], "[PAD]");
}

TEST(TokenizerEncode, LongInputStaysCorrect) {
  // A single 20,000-character word goes through BPE merging and Unigram's
  // lattice without blowing up.
  const std::string word(20000, 'a');
  // Only success and a non-empty result are checked; costs that grow too fast with word length
  // would show as running time.
  for (const char* name : {"bpe_byte_level", "unigram_byte_fallback", "bpe_suffix_fused_unk"}) {
    const auto tok = Tokenizer::from_file(kDir + name + ".json");
    ASSERT_TRUE(tok.has_value()) << name;
    const auto enc = tok->encode(word);
    ASSERT_TRUE(enc.has_value()) << name;
    EXPECT_FALSE(enc->ids.empty()) << name;
  }
}

}  // namespace
}  // namespace quillory
