// Writing JSON text straight into a buffer, for the large bodies and replies
// where building a JSON value first costs: a text that needs no escaping
// (printable ASCII other than the quote and the backslash) is copied as it
// is; anything else goes through the JSON writer, so the result is the same
// byte for byte as dump_json would write it. A list of bytes (a picture's
// file) is written as its numbers directly, at about the cost of the bytes,
// where a JSON value would take a tree node per byte.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillory::json_text {

void append_string(std::string& out, const std::string& text);

// The bytes as a JSON array of numbers 0..255, as dump_json writes
// Json(std::vector<std::uint8_t>).
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes);
std::string bytes_text(std::span<const std::uint8_t> bytes);

// A double in the shortest form that reads back to the same double (the
// JSON library's writer does not always find it), with a fractional part
// when it has no exponent (25 as 25.0); NaN and infinities as null.
void append_number(std::string& out, double value);

}  // namespace quillory::json_text
