// The design records: names of the enumerations and the JSON form. Nothing
// here touches the database (the fuzz tree builds it without one).
#include <array>

#include "core/json_text.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

// The order must follow the values of WatermarkPosition, which to_string uses as the index.
// place_anchored splits the same value into column (index % 3) and row (index / 3): 5 is column 2
// of row 1, "middle_right".
constexpr std::array<std::string_view, 9> kPositionNames = {
    "top_left",     "top_center",  "top_right",     "middle_left", "middle_center",
    "middle_right", "bottom_left", "bottom_center", "bottom_right"};

// An absent text becomes null, which keeps it distinct from a present but empty string.
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json_text::append_string(out, *text);
  } else {
    out += "null";
  }
}

// Writes the keys in a fixed order. Enumeration names go in raw between quotes held by the
// neighbouring literals, since they contain nothing to escape; free text goes through
// append_string instead.
void append_design(std::string& out, const Watermark& value) {
  out += R"({"id":)";
  out += std::to_string(value.id);
  out += R"(,"name":)";
  json_text::append_string(out, value.name);
  out += R"(,"watermark_type":")";
  out += to_string(value.watermark_type);
  out += R"(","text_content":)";
  append_optional(out, value.text_content);
  out += R"(,"text_color":)";
  append_optional(out, value.text_color);
  out += R"(,"image_data":)";
  if (value.image_data) {
    json_text::append_bytes(out, *value.image_data);
  } else {
    out += "null";
  }
  out += R"(,"image_format":)";
  append_optional(out, value.image_format);
  out += R"(,"mode":")";
  out += to_string(value.mode);
  out += R"(","position":")";
  out += to_string(value.position);
  // The first key begins with the quote that closes the position value, so this entry must stay
  // first and directly follow that value.
  const std::pair<std::string_view, double> numbers[] = {
      {R"(","tile_spacing_x":)", value.tile_spacing_x},
      {R"(,"tile_spacing_y":)", value.tile_spacing_y},
      {R"(,"size_percent":)", value.size_percent},
      {R"(,"opacity":)", value.opacity},
      {R"(,"rotation":)", value.rotation},
      {R"(,"margin_percent":)", value.margin_percent}};
  for (const auto& [key, number] : numbers) {
    out += key;
    json_text::append_number(out, number);
  }
  out += '}';
}

// Used only to reserve memory, so a wrong estimate costs a reallocation or some spare space, not a
// wrong result. A 5-character name with 1000 image bytes and no text gives 400 + 5 + 4000 = 4405.
std::size_t text_estimate(const Watermark& value) {
  return 400 + value.name.size() + (value.text_content ? value.text_content->size() : 0) +
         (value.image_data ? 4 * value.image_data->size() : 0);
}

}  // namespace

std::string design_json_text(const Watermark& design) {
  std::string out;
  out.reserve(text_estimate(design));
  append_design(out, design);
  return out;
}

std::string designs_json_text(std::span<const Watermark> designs) {
  // Starts at 2 for the brackets; an empty span yields "[]".
  std::size_t estimate = 2;
  for (const Watermark& design : designs) estimate += text_estimate(design);
  std::string out;
  out.reserve(estimate);
  out += '[';
  for (std::size_t i = 0; i < designs.size(); ++i) {
    if (i > 0) out += ',';
    append_design(out, designs[i]);
  }
  out += ']';
  return out;
}

std::string_view to_string(WatermarkType value) {
  return value == WatermarkType::image ? "image" : "text";
}
// Any value but tiled is named "position", the same split that for_each_placement makes.
std::string_view to_string(WatermarkMode value) {
  return value == WatermarkMode::tiled ? "tiled" : "position";
}
// The index is not range-checked, so the value must be one of the nine positions, 0 to 8.
std::string_view to_string(WatermarkPosition value) {
  return kPositionNames[static_cast<std::size_t>(value)];
}

}  // namespace quillory
