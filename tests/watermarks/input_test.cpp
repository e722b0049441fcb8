// The strict reading of a design sent by the editor.
#include <gtest/gtest.h>

#include "watermarks/watermarks.h"

namespace quillory {
namespace {

// Holds all fourteen members of the record, so each test row can differ from it by a single
// change. The two tile spacings are spelt 25 and 25.0 on purpose: both number forms must be
// accepted.
constexpr const char* kFull =
    R"({"name":"n","watermark_type":"text","text_content":"hi","text_color":"#000000",)"
    R"("image_data":null,"image_format":null,"mode":"tiled","position":"top_left",)"
    R"("tile_spacing_x":25,"tile_spacing_y":25.0,"size_percent":0.1,"opacity":80,)"
    R"("rotation":-45,"margin_percent":5})";

// Dereferences the payload unchecked, so `text` must be well-formed JSON; the error handed back
// then comes from reading the record.
std::expected<CreateWatermarkInput, std::string> read(const std::string& text) {
  return read_record_arg(*read_payload(text), std::type_identity<CreateWatermarkInput>{});
}

// kFull with one member replaced (or removed when `value` is empty).
std::string with(const std::string& key, const std::string& value) {
  PayloadJson object = PayloadJson::parse(kFull);
  if (value.empty()) {
    object.erase(key);
  } else {
    // `value` is parsed as JSON, so a string needs its own quotes, as in `"Text"`, and `null` sets
    // the member to null instead of removing it.
    object[key] = PayloadJson::parse(value);
  }
  return object.dump();
}

TEST(WatermarksInput, AcceptedForms) {
  struct Case {
    std::string name;
    std::string json;
  } cases[] = {
      {"full object", kFull},
      {"optional keys absent", with("text_content", "")},
      {"unknown key ignored", with("extra", "[1,2]")},
      {"enumeration as a one-key object", with("mode", R"({"tiled":null})")},
      {"bytes", with("image_data", "[0,255,7]")},
      {"array of fourteen",
       R"(["n","text","hi","#000000",null,null,"tiled","top_left",25,25.0,0.1,80,-45,5])"},
  };
  // No row alters the mode, position, rotation or size that kFull means, only how they are spelt,
  // so one set of checks serves them all.
  for (const Case& c : cases) {
    auto input = read(c.json);
    ASSERT_TRUE(input.has_value()) << c.name << ": " << input.error();
    EXPECT_EQ(input->mode, WatermarkMode::tiled) << c.name;
    EXPECT_EQ(input->position, WatermarkPosition::top_left) << c.name;
    EXPECT_EQ(input->rotation, -45.0) << c.name;
    // Numbers are read as doubles, exactly as sent.
    EXPECT_EQ(input->size_percent, 0.1) << c.name;
  }
  // 0 and 255 are the ends of the byte range; 256 is refused in the next test.
  EXPECT_EQ(read(with("image_data", "[0,255,7]"))->image_data,
            (std::vector<std::uint8_t>{0, 255, 7}));
  // A missing optional key reads as no value, whereas a missing `opacity` is an error.
  EXPECT_FALSE(read(with("text_color", ""))->text_color.has_value());
}

TEST(WatermarksInput, RefusedForms) {
  struct Case {
    std::string json;
    std::string reason;
  } cases[] = {
      {with("opacity", ""), "missing field `opacity`"},
      {with("watermark_type", R"("Text")"), "unknown variant `Text`, expected `text` or `image`"},
      {with("name", "null"), "invalid type: null, expected a string"},
      {with("size_percent", R"("10")"), "invalid type: string \"10\", expected f64"},
      {with("mode", R"({"tiled":1})"), "invalid type: map, expected a variant name"},
      {with("image_data", "[256]"), "invalid value: integer `256`, expected u8"},
      {with("image_data", "[1.5]"), "invalid type: floating point `1.5`, expected u8"},
      {with("text_color", "7"), "invalid type: integer `7`, expected a string"},
      {R"(["n","text"])",
       "invalid length 2, expected struct CreateWatermarkInput with 14 elements"},
      {"5", "invalid type: integer `5`, expected struct CreateWatermarkInput"},
  };
  for (const Case& c : cases) {
    auto input = read(c.json);
    ASSERT_FALSE(input.has_value()) << c.json;
    // Compares the whole message, so a change of wording fails here too.
    EXPECT_EQ(input.error(), c.reason) << c.json;
  }
}

}  // namespace
}  // namespace quillory
