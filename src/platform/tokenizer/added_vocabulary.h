// Tokens added on top of the model's vocabulary (special tokens and the
// like). They are cut out of the text before the model sees it: tokens marked
// "normalized" are looked for in the normalised text, the others in the text
// as given. Matching is leftmost-longest, then each token's own rules apply
// (whole word only, eating the spaces on its left or right).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tokenizer/components.h"

namespace quillory::tokenizer {

struct AddedToken {
  std::uint32_t id;
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
};

class AddedVocabulary {
 public:
  AddedVocabulary() = default;
  AddedVocabulary(std::vector<AddedToken> tokens, const Normalizer* normalizer);

  // Splits text into added tokens and the pieces between them, normalising
  // those pieces on the way.
  std::vector<Piece> extract_and_normalize(const std::string& text,
                                           const Normalizer* normalizer) const;

 private:
  struct Matcher {
    std::vector<std::pair<std::string, std::size_t>> patterns;  // text, token index
    void split(const Piece& piece, const std::vector<AddedToken>& tokens,
               std::vector<Piece>& out) const;
  };

  std::vector<AddedToken> tokens_;
  Matcher raw_, normalized_;
};

}  // namespace quillory::tokenizer
