// The design records: names of the enumerations and the JSON form. Nothing
// here touches the database (the fuzz tree builds it without one).
#include <array>
#include <cmath>

#include "watermarks/watermarks.h"

namespace quillory {
namespace {

constexpr std::array<std::string_view, 9> kPositionNames = {
    "top_left",     "top_center",  "top_right",     "middle_left", "middle_center",
    "middle_right", "bottom_left", "bottom_center", "bottom_right"};

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// Non-finite numbers are written as null.
Json number_json(double value) { return std::isfinite(value) ? Json(value) : Json(); }

}  // namespace

std::string_view to_string(WatermarkType value) {
  return value == WatermarkType::image ? "image" : "text";
}
std::string_view to_string(WatermarkMode value) {
  return value == WatermarkMode::tiled ? "tiled" : "position";
}
std::string_view to_string(WatermarkPosition value) {
  return kPositionNames[static_cast<std::size_t>(value)];
}

void to_json(Json& json, const Watermark& value) {
  json = Json::object();
  json["id"] = value.id;
  json["name"] = value.name;
  json["watermark_type"] = to_string(value.watermark_type);
  json["text_content"] = optional_json(value.text_content);
  json["text_color"] = optional_json(value.text_color);
  json["image_data"] = optional_json(value.image_data);
  json["image_format"] = optional_json(value.image_format);
  json["mode"] = to_string(value.mode);
  json["position"] = to_string(value.position);
  json["tile_spacing_x"] = number_json(value.tile_spacing_x);
  json["tile_spacing_y"] = number_json(value.tile_spacing_y);
  json["size_percent"] = number_json(value.size_percent);
  json["opacity"] = number_json(value.opacity);
  json["rotation"] = number_json(value.rotation);
  json["margin_percent"] = number_json(value.margin_percent);
}

}  // namespace quillory
