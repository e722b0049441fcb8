// WordPiece and WordLevel: vocabulary look-ups without merge rules.
#include <unordered_map>

#include "platform/tokenizer/detail/models.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {
namespace {

// Looks words up directly in a vocabulary read from the model description. One model cuts a word
// into the longest known pieces from left to right, the other accepts it only as a whole. Both put
// the unknown token in place of a word they cannot express, and resolve its id at that moment, so
// a vocabulary without one loads and fails only when the token is needed.
Vocab read_vocab(const json& desc) {
  Vocab vocab;
  for (const auto& [token, id] : desc.at("vocab").items()) vocab[token] = read_token_id(id);
  return vocab;
}

std::uint32_t unk_id_of(const Vocab& vocab, const std::string& unk, const char* model) {
  const auto it = vocab.find(unk);
  if (it == vocab.end())
    throw EncodeError(std::string(model) + " unknown token missing from vocabulary");
  return it->second;
}

class WordPiece final : public VocabModel {
 public:
  explicit WordPiece(const json& desc)
      : VocabModel(read_vocab(desc)),
        unk_(value_or<std::string>(desc, "unk_token", "[UNK]")),
        prefix_(value_or<std::string>(desc, "continuing_subword_prefix", "##")),
        max_chars_(value_or<std::size_t>(desc, "max_input_chars_per_word", 100)) {}

  // Greedy longest match first; a word with any unmatched stretch becomes
  // one unknown token.
  void tokenize(const std::string& word, std::vector<Token>& out) const override {
    // The limit counts characters, not bytes, and is inclusive: by default a word of 100
    // characters is still split and one of 101 is not.
    if (count_chars(word) > max_chars_) {
      out.push_back({unk_id_of(vocab_, unk_, "WordPiece"), unk_});
      return;
    }
    // Held back until the whole word has matched, because a failure further on must discard the
    // pieces already found.
    std::vector<Token> pieces;
    std::size_t start = 0;
    while (start < word.size()) {
      std::size_t end = word.size();
      bool found = false;
      while (start < end) {
        std::string sub = word.substr(start, end - start);
        // Pieces after the first are stored with the prefix. "unable" can match "un" and then,
        // from offset 2, "##able".
        if (start > 0) sub.insert(0, prefix_);
        if (const auto it = vocab_.find(sub); it != vocab_.end()) {
          pieces.push_back({it->second, std::move(sub)});
          found = true;
          break;
        }
        // Step back one code point.
        do {
          // Bytes of the form 10xxxxxx continue a character, so stopping on one would cut it in
          // half.
          --end;
        } while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
      }
      // The end has shrunk to the start: not even the single character here is known.
      if (!found) {
        out.push_back({unk_id_of(vocab_, unk_, "WordPiece"), unk_});
        return;
      }
      start = end;
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
  }

 private:
  std::string unk_, prefix_;
  std::size_t max_chars_;
};

class WordLevel final : public VocabModel {
 public:
  explicit WordLevel(const json& desc)
      : VocabModel(read_vocab(desc)), unk_(value_or<std::string>(desc, "unk_token", "<unk>")) {}

  void tokenize(const std::string& word, std::vector<Token>& out) const override {
    if (const auto it = vocab_.find(word); it != vocab_.end()) {
      out.push_back({it->second, word});
    } else {
      // The token carries the unknown token's name, so the original word does not survive in the
      // output.
      out.push_back({unk_id_of(vocab_, unk_, "WordLevel"), unk_});
    }
  }

 private:
  std::string unk_;
};

}  // namespace

std::unique_ptr<Model> make_wordpiece(const json& desc) {
  return std::make_unique<WordPiece>(desc);
}
std::unique_ptr<Model> make_wordlevel(const json& desc) {
  return std::make_unique<WordLevel>(desc);
}

}  // namespace quillory::tokenizer
