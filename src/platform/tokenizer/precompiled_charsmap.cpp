/*
 * Rewrites text through a compact table that maps byte strings to replacements. The constructor
 * splits a binary blob into an array of trie units and a pool of replacement strings;
 * base64_decode() turns text into such bytes. normalize() walks the text by grapheme and asks
 * transform() for each replacement, which follows the trie and returns a view into the pool. Text
 * without a mapping is copied as it is.
 */
#include "platform/tokenizer/detail/precompiled_charsmap.h"

#include <cstring>

#include "platform/tokenizer/detail/components.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {

// Collects 6 bits per character and emits a byte once 8 are there: "TW" is 19 and 22, so acc is
// 1238 with 12 bits, and 1238 >> 4 is 77, "M". Old bits that overflow acc have already been
// written out. Leftover bits at the end are dropped, and line breaks or spaces throw.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) throw LoadError("invalid base64 in precompiled charsmap");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

PrecompiledCharsmap::PrecompiledCharsmap(std::string_view blob) {
  if (blob.size() < 4) throw LoadError("precompiled charsmap too short");
  std::uint32_t trie_size = 0;
  for (int i = 3; i >= 0; --i) trie_size = (trie_size << 8) | static_cast<unsigned char>(blob[i]);
  // The size must be whole 4-byte units and fit in the blob. It must not be 0 either, because
  // transform() reads units_[0] unchecked.
  if (trie_size % 4 != 0 || trie_size > blob.size() - 4 || trie_size == 0) {
    throw LoadError("precompiled charsmap has a bad trie size");
  }
  units_.resize(trie_size / 4);
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data() + 4 + 4 * i);
    // Put together byte by byte as little-endian, so the result does not depend on the host. The
    // top byte is widened first to keep the shift out of the sign bit.
    units_[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  pool_ = std::string(blob.substr(4 + trie_size));
}

// The view returned points into pool_, so it must not outlive this object.
std::optional<std::string_view> PrecompiledCharsmap::transform(std::string_view chunk) const {
  // Bit 9 scales the offset by 256: for 0x600 the upper bits give 1 and bit 9 is set, so the
  // result is 256.
  auto offset = [](std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); };
  auto unit_at = [this](std::size_t pos) -> std::optional<std::uint32_t> {
    if (pos >= units_.size()) return std::nullopt;
    return units_[pos];
  };
  std::size_t node = 0;
  node ^= offset(units_[0]);
  for (const char ch : chunk) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    node ^= c;
    const auto unit = unit_at(node);
    // Positions come from the data, so each is bounds-checked. Bit 31 is part of the comparison,
    // so a unit that holds a value cannot pass for a byte label.
    if (!unit || (*unit & ((1u << 31) | 0xFF)) != c) return std::nullopt;
    node ^= offset(*unit);
    if ((*unit >> 8) & 1) {
      // The first key found is the shortest; its replacement is used even
      // when a longer key would match too, as SentencePiece's reader does.
      const auto leaf = unit_at(node);
      if (!leaf) return std::nullopt;
      const std::size_t start = *leaf & ((1u << 31) - 1);
      if (start >= pool_.size()) return std::nullopt;
      const std::size_t end = pool_.find('\0', start);
      const std::string_view replacement = std::string_view(pool_).substr(
          start, (end == std::string::npos ? pool_.size() : end) - start);
      // Every later stage reads the normalised text as UTF-8; a damaged pool
      // entry (or an offset into the middle of a character) is no mapping.
      if (!validate_utf8(replacement)) return std::nullopt;
      return replacement;
    }
  }
  return std::nullopt;
}

std::string PrecompiledCharsmap::normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (const auto& [start, end] : graphemes(text)) {
    const std::string_view grapheme = text.substr(start, end - start);
    // Graphemes of 6 bytes or more skip the lookup as a whole and go character by character, like
    // those without a mapping.
    if (grapheme.size() < 6) {
      if (const auto norm = transform(grapheme)) {
        out += *norm;
        continue;
      }
    }
    for (std::size_t i = 0, len = 0; i < grapheme.size(); i += len) {
      decode_utf8(grapheme, i, len);
      const std::string_view part = grapheme.substr(i, len);
      if (const auto norm = transform(part)) {
        out += *norm;
      } else {
        out += part;
      }
    }
  }
  return out;
}

}  // namespace quillory::tokenizer
