/*
 * Checks and repairs UTF-8 byte by byte. valid_sequence_length does the decoding rules for the
 * whole file: is_valid_utf8 stops at its first 0, while map_invalid copies what it accepts and
 * lets a callback write something in place of each rejected byte. The two public converters differ
 * only in that callback and the added quotes.
 */
#include "core/utf8.h"

#include <cstdio>
#include <functional>

namespace quillory {
namespace {

// Length of the valid UTF-8 sequence starting at bytes[i], or 0: no
// overlongs, no surrogates, nothing above U+10FFFF.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i) {
  // char may be signed, which would make bytes from 0x80 up negative and break the range tests.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would spell U+0000 in three bytes; the second byte must be at least A0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point, so 90 and above are refused.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below: a text ending in E2 82 lacks its third byte and counts as
  // invalid.
  if (i + length > bytes.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Copies valid sequences and hands each invalid byte to `invalid`.
std::string map_invalid(std::string_view bytes,
                        const std::function<void(std::string&, unsigned char)>& invalid) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) {
      invalid(out, static_cast<unsigned char>(bytes[i]));
      // Moves on by one byte, not a whole sequence. E2 82 41 gives two invalid bytes and then a
      // kept "A".
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace


bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = valid_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  return map_invalid(bytes, [](std::string& out, unsigned char) { out += "\xEF\xBF\xBD"; });
}

std::string quoted_with_escapes(std::string_view bytes) {
  return "\"" + map_invalid(bytes, [](std::string& out, unsigned char b) {
           // Backslash, x, two digits and the terminating zero: exactly five.
           char hex[5];
           std::snprintf(hex, sizeof hex, "\\x%02X", b);
           out += hex;
         }) + "\"";
}

}  // namespace quillory
