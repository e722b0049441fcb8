// Splitting a piece of text by a pattern, with the five delimiter behaviours
// of tokenizer definitions. Patterns are literal strings, PCRE2 regular
// expressions (UTF and Unicode properties on) or code-point predicates.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tokenizer/detail/components.h"

namespace quillory::tokenizer {

enum class SplitBehavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };
SplitBehavior parse_split_behavior(const json& value);

// Segments covering the whole text in order; is_match marks pattern matches.
struct Segment {
  std::size_t start, end;
  bool is_match;
};

class Regex {
 public:
  explicit Regex(const std::string& pattern);  // throws LoadError
  Regex(const Regex&) = default;
  // Non-overlapping matches left to right, as [start, end) byte ranges.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  std::shared_ptr<void> code_;
};

// A Split/Replace pattern as written in a definition: {"String": s} or
// {"Regex": r}.
class Pattern {
 public:
  explicit Pattern(const json& desc);
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  std::string literal_;
  std::optional<Regex> regex_;
};

std::vector<Segment> segments_from_matches(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& matches);
// Each code point satisfying pred is a match of its own.
std::vector<Segment> segments_from_predicate(std::string_view text,
                                             const std::function<bool(char32_t)>& pred);

// Cuts piece by the segments with the behaviour; empty pieces are dropped.
std::vector<Piece> split_piece(const Piece& piece, std::vector<Segment> segments,
                               SplitBehavior behavior, bool invert = false);

// Replaces every piece that is not an added token by the pieces fn makes.
void split_pieces(std::vector<Piece>& pieces,
                  const std::function<std::vector<Piece>(const Piece&)>& fn);

}  // namespace quillory::tokenizer
