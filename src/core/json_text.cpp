#include "core/detail/json_text.h"

#include <algorithm>
#include <string_view>

#include "core/json.h"

namespace quillory::json_text {
namespace {

bool needs_no_escaping(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
  });
}

}  // namespace

void append_string(std::string& out, const std::string& text) {
  if (!needs_no_escaping(text)) {
    out += dump_json(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace quillory::json_text
