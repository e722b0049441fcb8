/*
 * Converts between bytes and padded base64 text by regrouping bits: three bytes make four
 * characters of six bits each. Both directions share one alphabet, the decoder through a reverse
 * table built from it at compile time. The decoder stops at the first violation and returns an
 * error text instead of partial bytes.
 */
#include "reimagine/detail/base64.h"

#include <array>

namespace quillory::reimagine_detail {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet position of each byte value, or -1.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  // One or two bytes remain, with zeros filling the missing low bits. The single byte 0x4D gives
  // indices 19 and 16, so "TQ==".
  const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
  text += kAlphabet[(group >> 18) & 63];
  text += kAlphabet[(group >> 12) & 63];
  text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  text += '=';
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("length is not a multiple of four");
  std::size_t padding = 0;
  // The length check guarantees at least four characters here, so size() - 2 is in range. Any
  // further "=" counts as data and is refused by the table lookup, as in "T===".
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data_chars * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int value = kValues[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::unexpected("character outside the alphabet at " + std::to_string(i));
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      // Keeps only the bits not yet output. For "TR==" the byte 0x4D goes out and 0001 is left,
      // which the final check refuses.
      accumulator &= (1u << bits) - 1;
    }
  }
  // Two or four leftover bits belong to the last character only; they must be
  // zero, or two texts would decode to the same bytes.
  if (accumulator != 0) return std::unexpected("non-zero trailing bits");
  return bytes;
}

}  // namespace quillory::reimagine_detail
