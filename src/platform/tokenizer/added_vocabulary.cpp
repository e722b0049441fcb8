#include "platform/tokenizer/added_vocabulary.h"

#include <algorithm>

#include "platform/tokenizer/unicode.h"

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

AddedVocabulary::AddedVocabulary(std::vector<AddedToken> tokens, const Normalizer* normalizer)
    : tokens_(std::move(tokens)) {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (tokens_[i].content.empty()) continue;
    if (tokens_[i].normalized) {
      std::string pattern = tokens_[i].content;
      if (normalizer) normalizer->normalize(pattern);
      if (!pattern.empty()) normalized_.patterns.emplace_back(std::move(pattern), i);
    } else {
      raw_.patterns.emplace_back(tokens_[i].content, i);
    }
  }
  // Longest first, so the first pattern found at a position is the longest.
  for (auto* m : {&raw_, &normalized_}) {
    std::stable_sort(m->patterns.begin(), m->patterns.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
}

void AddedVocabulary::Matcher::split(const Piece& piece, const std::vector<AddedToken>& tokens,
                                     std::vector<Piece>& out) const {
  const std::string& s = piece.text;
  std::size_t done = 0;  // end of what has been emitted
  auto emit_text = [&](std::size_t start, std::size_t end) {
    if (start < end)
      out.push_back({s.substr(start, end - start), piece.at_origin && start == 0, {}});
  };
  for (std::size_t pos = 0; pos < s.size();) {
    const auto hit = std::find_if(patterns.begin(), patterns.end(), [&](const auto& p) {
      return s.compare(pos, p.first.size(), p.first) == 0;
    });
    if (hit == patterns.end()) {
      ++pos;
      continue;
    }
    const AddedToken& token = tokens[hit->second];
    std::size_t start = pos, stop = pos + hit->first.size();
    pos = stop;
    if (token.single_word) {
      const bool space_before = start == 0 || !ends_with_word(std::string_view(s).substr(0, start));
      const bool space_after =
          stop == s.size() || !starts_with_word(std::string_view(s).substr(stop));
      if (!space_before || !space_after) continue;
    }
    // Spaces already taken by the previous token stay with it.
    if (token.lstrip)
      start = std::max(trailing_space_start(std::string_view(s).substr(0, start)), done);
    if (token.rstrip) stop += leading_space_length(std::string_view(s).substr(stop));
    emit_text(done, start);
    out.push_back({s.substr(start, stop - start), piece.at_origin && start == 0, token.id});
    done = stop;
    pos = std::max(pos, stop);
  }
  emit_text(done, s.size());
}

std::vector<Piece> AddedVocabulary::extract_and_normalize(const std::string& text,
                                                          const Normalizer* normalizer) const {
  std::vector<Piece> raw_pieces;
  raw_.split(Piece{text, true, {}}, tokens_, raw_pieces);
  std::vector<Piece> out;
  for (auto& piece : raw_pieces) {
    if (piece.added_id) {
      out.push_back(std::move(piece));
      continue;
    }
    if (normalizer) normalizer->normalize(piece.text);
    normalized_.split(piece, tokens_, out);
  }
  return out;
}

}  // namespace quillory::tokenizer
