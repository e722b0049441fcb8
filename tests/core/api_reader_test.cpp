// Reading the service's replies: what is accepted and what must fail.
#include <gtest/gtest.h>

#include "core/api.h"

namespace quillory {
namespace {

// Gives balanced empty arrays: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each row is either accepted and compared value by value, or refused with a message that contains
// the given part. Matching a part leaves the rest of the wording free.
TEST(ApiReaderTest, EmbeddingReplies) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::vector<float>> expected;  // when accepted
    const char* failure;                       // substring of the failure, or nullptr
  };
  // Numbers end up as 32-bit floats: 16777217 is 2^24 + 1, which a float cannot hold, so it rounds
  // to 16777216. The depth rows put the nested arrays under an unknown key, so skipped values
  // count towards the limit too. The enclosing object is one level itself: 127 arrays make 128
  // levels and pass, 128 arrays make 129 and fail.
  const std::vector<Case> cases = {
      {"plain", R"({"result":[[0.1,2],[-3e2]]})", {{0.1f, 2.0f}, {-300.0f}}, nullptr},
      {"white_space_around", " \t\r\n{\"result\" : [ ] }\n ", {}, nullptr},
      {"unknown_keys_skipped",
       R"({"model":{"a":[1,{"b":null}]},"result":[[1]],"model":0})",
       {{1.0f}},
       nullptr},
      {"array_form", R"([[[1.5]]])", {{1.5f}}, nullptr},
      {"integers_narrowed", R"({"result":[[16777217, 1]]})", {{16777216.0f, 1.0f}}, nullptr},
      {"double_narrowed",
       R"({"result":[[0.1000000000000000055511151231257827]]})",
       {{0.1f}},
       nullptr},
      {"result_null", R"({"result":null})", {}, "invalid type: null, expected a sequence"},
      {"result_string", R"({"result":"x"})", {}, "invalid type: string \"x\", expected a sequence"},
      {"element_string", R"({"result":[["1"]]})", {}, "expected f32"},
      {"element_null", R"({"result":[[null]]})", {}, "expected f32"},
      {"missing", R"({"other":1})", {}, "missing field `result`"},
      {"duplicate", R"({"result":[],"result":[]})", {}, "duplicate field `result`"},
      {"trailing_value", R"({"result":[]} {})", {}, "end of input"},
      {"cut_short", R"({"result":[[1,)", {}, "syntax error"},
      {"not_json", "<html>", {}, "syntax error"},
      {"empty_body", "", {}, "syntax error"},
      {"top_level_number", "5", {}, "expected struct GetEmbeddingResponse"},
      {"array_form_too_short",
       "[]",
       {},
       "invalid length 0, expected struct GetEmbeddingResponse with 1 elements"},
      {"array_form_too_long", "[[],1]", {}, "invalid length 2"},
      {"depth_128_accepted", R"({"x":)" + nested(127) + R"(,"result":[]})", {}, nullptr},
      {"depth_129_fails",
       R"({"x":)" + nested(128) + R"(,"result":[]})",
       {},
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto read = read_get_embedding_response(c.body);
    // A null failure marks a row that must be accepted, so an empty expected list there means an
    // empty result and not an error.
    if (c.failure == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
      EXPECT_EQ(read->result, c.expected) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_NE(read.error().find(c.failure), std::string::npos) << c.name << ": " << read.error();
      // A refusal must also say where in the body it happened, whether the syntax or the shape was
      // wrong.
      EXPECT_NE(read.error().find(" line "), std::string::npos) << c.name << ": " << read.error();
    }
  }
}

// One reply mixes both forms of an element: two objects with named fields, then an array whose
// values are taken by position, embeddings first and face_bboxes second.
TEST(ApiReaderTest, FaceReplies) {
  const auto read = read_get_face_embedding_response(
      R"({"result":[{"embeddings":[[1]],"face_bboxes":[[1,2,3,4,0.9]]},{"embeddings":[],"face_bboxes":[]},[[[2]],[[5,6,7,8]]]]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Must hold before the elements are indexed below.
  ASSERT_EQ(read->result.size(), 3u);
  // This box has five numbers and the one in the third element has four; both are read, so the
  // reader does not insist on one length.
  EXPECT_EQ(read->result[0].face_bboxes[0], (std::vector<float>{1, 2, 3, 4, 0.9f}));
  EXPECT_TRUE(read->result[1].embeddings.empty());
  EXPECT_EQ(read->result[2].embeddings[0], std::vector<float>{2});

  // When both fields are absent, the message names embeddings, the first of the two. The last row
  // shows that a wrong type at the top level names the outer struct and not the element.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"result":[{}]})", "missing field `embeddings`"},
      {R"({"result":[{"face_bboxes":[]}]})", "missing field `embeddings`"},
      {R"({"result":[{"embeddings":[]}]})", "missing field `face_bboxes`"},
      {R"({"result":[5]})", "expected struct FaceEmbeddingInfo"},
      {R"({"result":[{"embeddings":[],"embeddings":[],"face_bboxes":[]}]})",
       "duplicate field `embeddings`"},
      {R"("x")", "expected struct GetFaceEmbeddingResponse"},
  };
  // The failures are matched by substring again, so a row gives just the part that tells its
  // cause.
  for (const auto& [body, failure] : failures) {
    const auto bad = read_get_face_embedding_response(body);
    ASSERT_FALSE(bad.has_value()) << body;
    EXPECT_NE(bad.error().find(failure), std::string::npos) << body << ": " << bad.error();
  }
}

TEST(ApiReaderTest, ReimagineReplies) {
  // The same reply in both forms. Object keys may come in either order, here prompt first, but the
  // array form is positional: image, then prompt.
  for (const char* body : {R"({"prompt":"p2","image":"QQ=="})", R"(["QQ==","p2"])"}) {
    const auto read = read_get_reimagine_response(body);
    ASSERT_TRUE(read.has_value()) << body << ": " << read.error();
    EXPECT_EQ(read->image, "QQ==");
    EXPECT_EQ(read->prompt, "p2");
  }
  // An empty object is reported for image alone, so the first absent field ends the check. A
  // number is not turned into text, and an array with one value is refused with the expected
  // length in the message.
  const std::pair<const char*, const char*> failures[] = {
      {R"({})", "missing field `image`"},
      {R"({"image":"a"})", "missing field `prompt`"},
      {R"({"image":1,"prompt":"p"})", "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "expected struct GetReimagineResponse with 2 elements"},
      {R"(true)", "expected struct GetReimagineResponse"},
  };
  for (const auto& [body, failure] : failures) {
    const auto bad = read_get_reimagine_response(body);
    ASSERT_FALSE(bad.has_value()) << body;
    EXPECT_NE(bad.error().find(failure), std::string::npos) << body << ": " << bad.error();
  }
}

}  // namespace
}  // namespace quillory
