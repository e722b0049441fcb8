// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "="
// padding, as the image service speaks it.
//
// The decoder is strict: the length must be a multiple of four, padding only
// at the end and only as much as the length needs, no line breaks or other
// characters, and the unused low bits of the last character must be zero. So
// every text has at most one reading, and a damaged reply is refused rather
// than turned into a different picture.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::reimagine_detail {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes, or a short text naming what did not fit (for the log).
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace quillory::reimagine_detail
