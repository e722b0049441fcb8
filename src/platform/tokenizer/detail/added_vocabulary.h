// Tokens added on top of the model's vocabulary (special tokens and the
// like). They are cut out of the text before the model sees it: tokens marked
// "normalized" are looked for in the normalised text, the others in the text
// as given. Matching is leftmost-longest in one pass over the text, whatever
// the number of added tokens; then each token's own rules apply (whole word
// only, eating the spaces on its left or right).
//
// Ids follow the model: a token whose content is in the model's vocabulary
// takes that id, any other the next id past the vocabulary, in the order of
// the definition. The id written beside each token is only what its writer
// expected; ids that disagree with the vocabulary would point the model at
// the wrong embedding rows.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/tokenizer/detail/components.h"
#include "platform/tokenizer/detail/token_trie.h"

namespace quillory::tokenizer {

struct AddedToken {
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
  bool special = false;
  bool operator==(const AddedToken&) const = default;
};

class AddedVocabulary {
 public:
  AddedVocabulary() = default;
  // tokens in the order of the definition.
  AddedVocabulary(const std::vector<AddedToken>& tokens, const Model& model,
                  const Normalizer* normalizer);

  // Splits text into added tokens and the pieces between them, normalising
  // those pieces on the way.
  std::vector<Piece> extract_and_normalize(const std::string& text,
                                           const Normalizer* normalizer) const;

 private:
  using Rules = std::unordered_map<std::uint32_t, AddedToken>;
  struct Matcher {
    TokenTrie trie;
    std::vector<std::uint32_t> ids;  // by the trie's value
    void split(const Piece& piece, const Rules& rules, std::vector<Piece>& out) const;
  };

  // The rules of each id: those of the last token given it.
  Rules rules_;
  Matcher raw_, normalized_;
};

}  // namespace quillory::tokenizer
