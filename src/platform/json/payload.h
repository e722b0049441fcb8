// Reading the JSON text of a call's arguments as the page sends them.
//
// Arguments are read into PayloadJson, whose numbers are doubles: the page's
// numbers are JavaScript doubles, and a design's numbers are stored as
// doubles, so 33.333333333333336 must arrive as itself and 1e300 must not
// fail the call. (Records are written through Json, whose float32 numbers
// keep their shortest single-precision text.)
//
// A picture travels from the page as a JSON list of byte values; held as a
// JSON value per number it costs a tree node for every byte (16 bytes each,
// half a gigabyte for a 31 MB picture) and a long walk to copy it out again.
// read_payload therefore holds such a list as bytes: every array below the
// top level whose elements are all integers 0..255, written without fraction
// or exponent, and at least kByteListMinLength of them, becomes one binary
// value. Shorter lists and every other value are read as the JSON library
// reads them, so a reader sees the same values either way once it takes a
// binary value for the list of numbers it stands for (list_length and
// byte_list below).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace quillory {

using PayloadJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                         std::int64_t, std::uint64_t, double>;

// Compact text, as dump_json writes a Json.
inline std::string dump_payload(const PayloadJson& value) {
  return value.dump(-1, ' ', false, PayloadJson::error_handler_t::replace);
}

// Lists shorter than this stay ordinary arrays: they cost little, and the
// readers of short lists (ids, menu entries) never see the compact form.
inline constexpr std::size_t kByteListMinLength = 64;

// One JSON value (white space around it allowed, nothing after it); nullopt
// when the text is not one, a number lies beyond the double range included.
// Any depth of nesting is read without recursion (the page chooses it).
std::optional<PayloadJson> read_payload(std::string_view text);

// Whether `value` is a list: an array, or the bytes of a list of numbers.
inline bool is_list(const PayloadJson& value) { return value.is_array() || value.is_binary(); }

// The number of elements of a list (an array or bytes).
inline std::size_t list_length(const PayloadJson& value) {
  return value.is_binary() ? value.get_binary().size() : value.size();
}

// The bytes of a list read as bytes.
inline std::span<const std::uint8_t> byte_list(const PayloadJson& value) {
  const auto& bytes = value.get_binary();
  return {bytes.data(), bytes.size()};
}

// How an argument reader names a value it did not expect, e.g. "integer `3`",
// "string \"x\"", "sequence" (a byte list too), "map".
std::string describe_payload_value(const PayloadJson& value);

}  // namespace quillory
