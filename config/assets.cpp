// Lookup and decompression of the embedded front end.
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/log.h"

namespace quillory {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  // Smallest code point that needs this length; anything below it is an overlong encoding.
  uint32_t min = 0;
  uint32_t cp = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2, min = 0x80, cp = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, min = 0x800, cp = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, min = 0x10000, cp = lead & 0x07;
  else
    return 0;
  // The text ends inside the sequence; checking here keeps the loop below within bounds.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. The bytes C0 AF, for
  // example, decode to 0x2F, below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      // U+FFFD in UTF-8. Only one byte is skipped, so a valid character right after a bad byte
      // survives; a cut-off E2 82 yields two replacements.
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Unpacks in 4096-byte rounds, since the unpacked size is not known beforehand. All input is
// offered at once, so the loop goes on only while the decoder has more output to hand over.
std::optional<std::string> decompress(std::span<const unsigned char> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(packed.size());
  std::array<uint8_t, 4096> buffer;
  const uint8_t* next_in = packed.data();
  size_t available_in = packed.size();
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer.data();
    size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Truncated data ends the loop asking for more input; that counts as failure and the partial
  // output is dropped.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present; an incomplete or non-hex escape such as "%2" or "%zz" is kept
    // as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Validated only after all escapes are decoded, because one character may span several of them,
  // as in "%C3%A9".
  return replace_invalid_utf8(bytes);
}

std::string asset_key_for_path(std::string_view request_path) {
  // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the name.
  // "/docs/?x=1" becomes "/docs", and "/" becomes "/index.html".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);
  if (decoded.starts_with('/')) return decoded;
  return "/" + decoded;
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The binary search relies on entries_ being sorted by key in the order of operator<. It yields
  // the first key not less than the one sought, hence the equality check below.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->brotli);
}

std::optional<ResolvedAsset> AssetTable::resolve(std::string_view request_path) const {
  const std::string key = asset_key_for_path(request_path);
  // Tried in order: "/about", "/about.html", "/about/index.html", then the front page, so an
  // unknown path still gets "/index.html". An entry that fails to unpack is passed over like a
  // missing one.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = get(candidate)) return ResolvedAsset{candidate, std::move(*bytes)};
  }
  log_error(kLogSourceRoot, "asset not found: " + key);
  return std::nullopt;
}

}  // namespace quillory
