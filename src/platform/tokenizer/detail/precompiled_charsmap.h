// The "precompiled charsmap" of SentencePiece models: a double-array trie
// (Darts-clone units) from UTF-8 keys to offsets in a pool of NUL-terminated
// replacement strings, stored as [u32 trie size][trie units][pool].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::tokenizer {

class PrecompiledCharsmap {
 public:
  // Throws LoadError when the blob is malformed.
  explicit PrecompiledCharsmap(std::string_view blob);

  // The text of the given stretch after normalisation.
  std::string normalize(std::string_view text) const;

 private:
  // The replacement for the shortest key that prefixes chunk, if any.
  std::optional<std::string_view> transform(std::string_view chunk) const;

  std::vector<std::uint32_t> units_;
  std::string pool_;
};

std::string base64_decode(std::string_view text);  // throws LoadError

}  // namespace quillory::tokenizer
