/*
 * Appends JSON strings, byte arrays and doubles to the end of a caller's string, leaving its
 * earlier content in place. Strings are scanned first, and one that fails the scan takes the
 * slower path through a Json value. Byte arrays are pieced together from a table of number texts
 * built once, on first use.
 */
#include "core/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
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

// "0," to "255,": each byte's number with the separator that follows it.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  ByteTexts() {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string number = std::to_string(byte) + ",";
      std::copy(number.begin(), number.end(), text[byte].begin());
      length[byte] = static_cast<std::uint8_t>(number.size());
    }
  }
};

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

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  static const ByteTexts texts;
  const std::size_t start = out.size();
  // At most four characters a byte; the buffer is cut to size at the end.
  out.resize(start + 2 + 4 * bytes.size());
  char* next = out.data() + start;
  *next++ = '[';
  for (const std::uint8_t byte : bytes) {
    // Copies a fixed four characters even for a shorter text; next moves by the real length, so
    // the following write covers the excess.
    std::memcpy(next, texts.text[byte].data(), 4);
    next += texts.length[byte];
  }
  // Bytes 7 and 255 give "[7,255," here, and the bracket then replaces the last comma; an empty
  // list has none to drop and becomes "[]".
  if (!bytes.empty()) --next;  // the separator after the last number
  *next++ = ']';
  out.resize(static_cast<std::size_t>(next - out.data()));
}

std::string bytes_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_bytes(out, bytes);
  return out;
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  const std::string_view number(text, static_cast<std::size_t>(written.ptr - text));
  out += number;
  if (number.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace quillory::json_text
