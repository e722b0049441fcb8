#include "core/record_json.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_text.h"

namespace quillory {
namespace {

void append_value(std::string& out, std::int64_t number) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, written.ptr);
}

void append_value(std::string& out, bool flag) { out.append(flag ? "true" : "false"); }

void append_value(std::string& out, const std::string& text) {
  json_text::append_string(out, text);
}

void append_value(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_value(out, *text);
  } else {
    out.append("null");
  }
}

void append_value(std::string& out, const std::optional<float>& number) {
  out.append(number ? dump_json(float_json(*number)) : "null");
}

// `key` is the opening quote, the name, its closing quote and the colon,
// preceded by the separator from the field before.
template <class T>
void append_field(std::string& out, std::string_view key, const T& value) {
  out.append(key);
  append_value(out, value);
}

// The keys and their order are those of to_json(Json&, const Image&).
void append_image(std::string& out, const Image& image) {
  append_field(out, R"({"id":)", image.id);
  append_field(out, R"(,"path":)", image.path);
  append_field(out, R"(,"hash":)", image.hash);
  append_field(out, R"(,"folder_id":)", image.folder_id);
  append_field(out, R"(,"is_optimized":)", image.is_optimized);
  append_field(out, R"(,"is_indexed":)", image.is_indexed);
  append_field(out, R"(,"face_processed":)", image.face_processed);
  append_field(out, R"(,"distance":)", image.distance);
  append_field(out, R"(,"thumbnail_path":)", image.thumbnail_path);
  append_field(out, R"(,"created_at":)", image.created_at);
  append_field(out, R"(,"modified_at":)", image.modified_at);
  out.push_back('}');
}

}  // namespace

std::string records_json_text(std::span<const Image> images) {
  std::string out;
  // Paths and the hash make up most of a record.
  std::size_t estimate = 2;
  for (const Image& image : images) {
    estimate += 200 + image.path.size() + image.hash.size() +
                (image.thumbnail_path ? image.thumbnail_path->size() : 0);
  }
  out.reserve(estimate);
  out.push_back('[');
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_image(out, images[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace quillory
