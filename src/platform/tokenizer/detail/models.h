// The token models, each in a file of its own, and what they share.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/tokenizer/detail/components.h"

namespace quillory::tokenizer {

using Vocab = std::unordered_map<std::string, std::uint32_t>;

// A model whose tokens are looked up in a token-to-id map.
class VocabModel : public Model {
 public:
  explicit VocabModel(Vocab vocab) : vocab_(std::move(vocab)) {}
  std::optional<std::uint32_t> token_to_id(const std::string& token) const override {
    const auto it = vocab_.find(token);
    if (it == vocab_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t vocab_size() const override { return vocab_.size(); }

 protected:
  Vocab vocab_;
};

// "<0xAB>": the token byte-fallback models use for one raw byte.
std::string byte_fallback_token(unsigned char byte);

std::unique_ptr<Model> make_wordpiece(const json& desc);
std::unique_ptr<Model> make_wordlevel(const json& desc);
std::unique_ptr<Model> make_bpe(const json& desc);
std::unique_ptr<Model> make_unigram(const json& desc);

}  // namespace quillory::tokenizer
