#include "platform/tokenizer/detail/added_vocabulary.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {
namespace {

bool starts_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t len;
  return is_word_char(decode_utf8(s, 0, len));
}

std::size_t last_char_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool ends_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t len;
  return is_word_char(decode_utf8(s, last_char_start(s, s.size()), len));
}

// Start of the run of whitespace that ends s.
std::size_t trailing_space_start(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t start = last_char_start(s, end);
    std::size_t len;
    if (!is_whitespace(decode_utf8(s, start, len))) break;
    end = start;
  }
  return end;
}

// Length of the run of whitespace that begins s.
std::size_t leading_space_length(std::string_view s) {
  std::size_t pos = 0, len = 0;
  while (pos < s.size() && is_whitespace(decode_utf8(s, pos, len))) pos += len;
  return pos;
}

}  // namespace

AddedVocabulary::AddedVocabulary(const std::vector<AddedToken>& tokens, const Model& model,
                                 const Normalizer* normalizer) {
  std::unordered_map<std::string, std::uint32_t> ids;
  std::optional<std::uint32_t> max_id;
  const auto vocab_size = static_cast<std::uint32_t>(model.vocab_size());
  // Special tokens are looked for before the others, so of two tokens that
  // read the same once normalised the special one wins. (The reference
  // encoder picks either of them, differently from run to run; a fixed
  // choice serves better.)
  std::vector<const AddedToken*> specials, others;
  std::unordered_set<std::string> special_contents;
  for (const auto& token : tokens) {
    if (token.special && !token.content.empty() && special_contents.insert(token.content).second)
      specials.push_back(&token);
  }
  for (const auto& token : tokens) {
    if (token.content.empty()) continue;
    auto id_it = ids.find(token.content);
    if (id_it != ids.end() && rules_.at(id_it->second) == token) continue;  // a repeat
    std::uint32_t id;
    if (id_it != ids.end()) {
      id = id_it->second;
    } else if (const auto model_id = model.token_to_id(token.content)) {
      id = *model_id;
    } else {
      id = !max_id || (*max_id < vocab_size && vocab_size != 0) ? vocab_size : *max_id + 1;
    }
    ids[token.content] = id;
    max_id = std::max(max_id.value_or(id), id);
    rules_[id] = token;
    if (!special_contents.contains(token.content)) others.push_back(&token);
  }

  std::vector<std::string> raw_patterns, normalized_patterns;
  for (const auto* list : {&specials, &others}) {
    for (const AddedToken* token : *list) {
      const std::uint32_t id = ids.at(token->content);
      if (!token->normalized) {
        raw_patterns.push_back(token->content);
        raw_.ids.push_back(id);
        continue;
      }
      std::string pattern = token->content;
      if (normalizer) normalizer->normalize(pattern);
      normalized_patterns.push_back(std::move(pattern));
      normalized_.ids.push_back(id);
    }
  }
  raw_.trie = TokenTrie({raw_patterns.begin(), raw_patterns.end()});
  normalized_.trie = TokenTrie({normalized_patterns.begin(), normalized_patterns.end()});
}

void AddedVocabulary::Matcher::split(const Piece& piece, const Rules& rules,
                                     std::vector<Piece>& out) const {
  const std::string_view s = piece.text;
  auto emit = [&](std::size_t start, std::size_t end, std::optional<std::uint32_t> id) {
    out.push_back({std::string(s.substr(start, end - start)), piece.at_origin && start == 0, id});
  };
  std::size_t done = 0;  // end of what has been emitted
  for (auto match = trie.find(s, 0); match; match = trie.find(s, match->end)) {
    const std::uint32_t id = ids[match->value];
    const AddedToken& token = rules.at(id);
    std::size_t start = match->start, stop = match->end;
    if (token.single_word) {
      const bool space_before = start == 0 || !ends_with_word(s.substr(0, start));
      const bool space_after = stop == s.size() || !starts_with_word(s.substr(stop));
      if (!space_before || !space_after) continue;
    }
    // Spaces already taken by the previous token stay with it.
    if (token.lstrip) start = std::max(trailing_space_start(s.substr(0, start)), done);
    // The search goes on from the end of the match, not of the spaces eaten
    // here: a next token that begins with spaces takes them again, as the
    // reference encoder does.
    if (token.rstrip) stop += leading_space_length(s.substr(stop));
    if (done < start) emit(done, start, std::nullopt);
    emit(start, stop, id);
    done = stop;
  }
  if (done != s.size()) emit(done, s.size(), std::nullopt);
}

std::vector<Piece> AddedVocabulary::extract_and_normalize(const std::string& text,
                                                          const Normalizer* normalizer) const {
  std::vector<Piece> raw_pieces;
  raw_.split(Piece{text, true, {}}, rules_, raw_pieces);
  std::vector<Piece> out;
  for (auto& piece : raw_pieces) {
    if (piece.added_id) {
      out.push_back(std::move(piece));
      continue;
    }
    if (normalizer) normalizer->normalize(piece.text);
    normalized_.split(piece, rules_, out);
  }
  return out;
}

}  // namespace quillory::tokenizer
