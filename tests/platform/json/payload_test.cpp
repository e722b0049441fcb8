// Reading a call's arguments: the same values as the JSON library's own
// reader, with long byte lists held as bytes.
#include "platform/json/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory {
namespace {

// The value with every list read as bytes spelled out as numbers again: what
// the JSON library's reader gives for the same text.
PayloadJson spelled_out(const PayloadJson& value) {
  if (value.is_binary()) {
    PayloadJson array = PayloadJson::array();
    for (const std::uint8_t byte : byte_list(value)) array.push_back(std::uint64_t{byte});
    return array;
  }
  if (value.is_array()) {
    PayloadJson array = PayloadJson::array();
    for (const PayloadJson& element : value) array.push_back(spelled_out(element));
    return array;
  }
  if (value.is_object()) {
    PayloadJson object = PayloadJson::object();
    for (const auto& [key, member] : value.items()) object[key] = spelled_out(member);
    return object;
  }
  return value;
}

// "[0,1,...]" of `count` numbers, each (i * 7) % 256, then `tail`.
std::string numbers(std::size_t count, const std::string& tail = "") {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string((i * 7) % 256);
  }
  return text + tail + "]";
}

TEST(PayloadReader, ReadsTheSameValuesAsTheJsonReader) {
  const std::size_t n = kByteListMinLength;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> byte_paths;  // JSON pointers of the lists held as bytes
  };
  const Case cases[] = {
      {"scalars and texts", R"({"a":1,"b":-2,"c":2.5,"d":"x\u00e9\"","e":null,"f":true})", {}},
      {"long byte list", R"({"input":{"image_data":)" + numbers(n) + "}}", {"/input/image_data"}},
      {"short byte list", R"({"ids":)" + numbers(n - 1) + "}", {}},
      {"empty list", R"({"ids":[]})", {}},
      {"byte list nested in a list", "[" + numbers(n) + "," + numbers(3 * n) + "]", {"/0", "/1"}},
      {"top-level byte list stays a list", numbers(3 * n), {}},
      {"a number above 255 late in the list", R"({"l":)" + numbers(2 * n, ",256") + "}", {}},
      {"a negative zero", R"({"l":)" + numbers(2 * n, ",-0") + "}", {}},
      {"a fraction", R"({"l":)" + numbers(2 * n, ",1.0") + "}", {}},
      {"a text first", R"({"l":["x",)" + numbers(2 * n).substr(1) + "}", {}},
      {"a list inside", R"({"l":)" + numbers(2 * n, ",[1]") + "}", {}},
      {"duplicate keys keep the last", R"({"k":1,"k":)" + numbers(n) + "}", {"/k"}},
      {"doubles beyond float32", R"([1e300,-1.7976931348623157e308,33.333333333333336,5e-324])",
       {}},
  };
  for (const Case& c : cases) {
    const std::optional<PayloadJson> read = read_payload(c.text);
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(spelled_out(*read), PayloadJson::parse(c.text)) << c.name;
    for (const std::string& path : c.byte_paths) {
      EXPECT_TRUE(read->at(PayloadJson::json_pointer(path)).is_binary()) << c.name << " " << path;
    }
    if (c.byte_paths.empty()) {
      EXPECT_EQ(read->dump(), PayloadJson::parse(c.text).dump()) << c.name << ": no list held as bytes";
    }
  }
}

TEST(PayloadReader, RefusesWhatIsNotOneJsonValue) {
  const std::string texts[] = {
      "", "{", R"({"a":1} x)", "[1,2,]", R"({"n":1e309})", R"({"n":-1e400})",
      numbers(100).substr(0, 150), "\"\\ud800\""};
  for (const std::string& text : texts) {
    EXPECT_FALSE(read_payload(text).has_value()) << text;
  }
}

// A page may send any depth: reading must neither recurse per level nor copy
// a deep member when the next key of its object arrives (a vector of pairs
// with constant keys copies its members when it grows).
TEST(PayloadReader, DeeplyNestedMembersAreRead) {
  constexpr std::size_t kDepth = 200000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string text = "{";
  for (int key = 0; key < 9; ++key) text += "\"k" + std::to_string(key) + "\":" + deep + ",";
  text += R"("last":[{"a":)" + deep + R"(,"b":)" + deep + "}]}";
  const std::optional<PayloadJson> read = read_payload(text);
  ASSERT_TRUE(read.has_value());
  const auto depth_of = [](const PayloadJson& value) {
    std::size_t depth = 0;
    for (const PayloadJson* at = &value; at->is_array();
         at = at->empty() ? nullptr : &at->front()) {
      ++depth;
      if (at->empty()) break;
    }
    return depth;
  };
  ASSERT_EQ(read->size(), 10u);
  for (int key = 0; key < 9; ++key)
    EXPECT_EQ(depth_of(read->at("k" + std::to_string(key))), kDepth);
  EXPECT_EQ(depth_of(read->at("last").at(0).at("a")), kDepth);
  EXPECT_EQ(depth_of(read->at("last").at(0).at("b")), kDepth);
}

TEST(PayloadReader, DoublesAreExact) {
  const auto read = read_payload(R"([33.333333333333336,12.345678901,1.7976931348623157e308])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->at(0).get<double>(), 33.333333333333336);
  EXPECT_EQ(read->at(1).get<double>(), 12.345678901);
  EXPECT_EQ(read->at(2).get<double>(), 1.7976931348623157e308);
  EXPECT_EQ(read->dump(), "[33.333333333333336,12.345678901,1.7976931348623157e+308]");
}

}  // namespace
}  // namespace quillory
