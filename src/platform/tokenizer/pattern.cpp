#include "platform/tokenizer/detail/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <optional>

#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {

SplitBehavior parse_split_behavior(const json& value) {
  const auto name = value.get<std::string>();
  if (name == "Removed") return SplitBehavior::removed;
  if (name == "Isolated") return SplitBehavior::isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::merged_with_previous;
  if (name == "MergedWithNext") return SplitBehavior::merged_with_next;
  if (name == "Contiguous") return SplitBehavior::contiguous;
  throw LoadError("unknown split behavior " + name);
}

namespace {

// Word characters as definitions mean them: the regex engine they were
// written for counts alphabetic characters, marks, decimal digits and
// connector punctuation; joiners are not word characters there. PCRE2's \w
// counts letters, every number (① too) and the underscore, so it would cut
// Devanagari words at their vowel signs; the class is spelt out instead.
// PCRE2 brings its own Unicode tables: characters assigned or re-categorised
// since their version may be classed differently, which is accepted.
constexpr std::string_view kWordChars = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc})";
// A bare \w or \W of that engine reads Latin-1 characters from a table of
// its own, in which the superscript digits and vulgar fractions are word
// characters too, and so do its word boundaries; inside brackets they are
// not.
constexpr std::string_view kLatin1WordChars = R"(\x{B2}\x{B3}\x{B9}\x{BC}-\x{BE})";

std::string bare_word_class(bool negated) {
  return std::string(negated ? "[^" : "[") + std::string(kWordChars) +
         std::string(kLatin1WordChars) + "]";
}

std::string word_boundary(bool negated) {
  const std::string w = bare_word_class(false);
  return negated ? "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))"
                 : "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

// Rewrites \w, \W, \b and \B (outside character classes) and \w inside
// them with the word class above; everything else is copied as written.
std::string with_word_class(const std::string& pattern) {
  std::string out;
  bool in_class = false, class_start = false;  // a ']' right after '[' or '[^' is literal
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const bool at_class_start = class_start;
    class_start = false;
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 'Q') {  // a quoted stretch runs to \E, copied untouched
        const std::size_t end = pattern.find("\\E", i + 1);
        const std::size_t stop = end == std::string::npos ? pattern.size() : end + 2;
        out.append(pattern, i - 1, stop - (i - 1));
        i = stop - 1;
      } else if (e == 'w') {
        out += in_class ? std::string(kWordChars) : bare_word_class(false);
      } else if (e == 'W' && in_class) {
        throw LoadError("unsupported regex \"" + pattern + "\": \\W inside a character class");
      } else if (e == 'W') {
        out += bare_word_class(true);
      } else if ((e == 'b' || e == 'B') && !in_class) {
        out += word_boundary(e == 'B');
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    out += c;
    if (!in_class && c == '[') {
      in_class = class_start = true;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
    } else if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t end = pattern.find(":]", i + 2);  // a POSIX class such as [:alpha:]
      if (end != std::string::npos) {
        out.append(pattern, i + 1, end + 2 - (i + 1));
        i = end + 1;
      }
    } else if (in_class && c == ']' && !at_class_start) {
      in_class = false;
    }
  }
  return out;
}

}  // namespace

Regex::Regex(const std::string& written) {
  const std::string pattern = with_word_class(written);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw LoadError("invalid regex \"" + written + "\": " + reinterpret_cast<char*>(message));
  }
  code_ =
      std::shared_ptr<void>(code, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
}

std::vector<std::pair<std::size_t, std::size_t>> Regex::find_all(std::string_view text) const {
  auto* code = static_cast<pcre2_code*>(code_.get());
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    // The text was validated once; skipping PCRE2's own check keeps long
    // inputs linear.
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                               PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) throw EncodeError("regex match failed with code " + std::to_string(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const std::size_t start = ov[0], end = ov[1];
    if (start == end) {
      // An empty match right after a match is no new match; step one code
      // point so the scan always advances.
      if (!(last_end && *last_end == start)) out.emplace_back(start, end);
      if (end >= text.size()) break;
      std::size_t len;
      decode_utf8(text, end, len);
      pos = end + len;
    } else {
      out.emplace_back(start, end);
      pos = end;
    }
    last_end = end;
  }
  return out;
}

Pattern::Pattern(const json& desc) {
  if (desc.contains("Regex")) {
    regex_.emplace(desc.at("Regex").get<std::string>());
  } else if (desc.contains("String")) {
    literal_ = desc.at("String").get<std::string>();
  } else {
    throw LoadError("unknown pattern " + desc.dump());
  }
}

std::vector<std::pair<std::size_t, std::size_t>> Pattern::find_all(std::string_view text) const {
  if (regex_) return regex_->find_all(text);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (literal_.empty()) return out;
  for (std::size_t pos = text.find(literal_); pos != std::string_view::npos;
       pos = text.find(literal_, pos + literal_.size())) {
    out.emplace_back(pos, pos + literal_.size());
  }
  return out;
}

std::vector<Segment> segments_from_matches(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& matches) {
  if (text.empty()) return {{0, 0, false}};
  std::vector<Segment> out;
  std::size_t prev = 0;
  for (const auto& [start, end] : matches) {
    if (prev != start) out.push_back({prev, start, false});
    out.push_back({start, end, true});
    prev = end;
  }
  if (prev != text.size()) out.push_back({prev, text.size(), false});
  return out;
}

std::vector<Segment> segments_from_predicate(std::string_view text,
                                             const std::function<bool(char32_t)>& pred) {
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    if (pred(decode_utf8(text, i, len))) matches.emplace_back(i, i + len);
  }
  return segments_from_matches(text, matches);
}

namespace {

// Applies the behaviour: the result's flag means "drop this range".
std::vector<Segment> apply_behavior(std::vector<Segment> segs, SplitBehavior behavior) {
  std::vector<Segment> out;
  bool previous_match = false;
  switch (behavior) {
    case SplitBehavior::removed:
      for (auto s : segs) out.push_back({s.start, s.end, s.is_match});
      return out;
    case SplitBehavior::isolated:
      for (auto s : segs) out.push_back({s.start, s.end, false});
      return out;
    case SplitBehavior::merged_with_previous:
      for (auto s : segs) {
        if (s.is_match && !previous_match && !out.empty()) {
          out.back().end = s.end;
        } else {
          out.push_back({s.start, s.end, false});
        }
        previous_match = s.is_match;
      }
      return out;
    case SplitBehavior::merged_with_next:
      for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
        if (it->is_match && !previous_match && !out.empty()) {
          out.back().start = it->start;
        } else {
          out.push_back({it->start, it->end, false});
        }
        previous_match = it->is_match;
      }
      std::reverse(out.begin(), out.end());
      return out;
    case SplitBehavior::contiguous:
      for (auto s : segs) {
        if (s.is_match == previous_match && !out.empty()) {
          out.back().end = s.end;
        } else {
          out.push_back({s.start, s.end, false});
        }
        previous_match = s.is_match;
      }
      return out;
  }
  return out;
}

}  // namespace

std::vector<Piece> split_piece(const Piece& piece, std::vector<Segment> segments,
                               SplitBehavior behavior, bool invert) {
  if (invert) {
    for (auto& s : segments) s.is_match = !s.is_match;
  }
  std::vector<Piece> out;
  for (const auto& s : apply_behavior(std::move(segments), behavior)) {
    if (s.is_match || s.start == s.end) continue;
    out.push_back({piece.text.substr(s.start, s.end - s.start), piece.at_origin && s.start == 0,
                   std::nullopt});
  }
  return out;
}

void split_pieces(std::vector<Piece>& pieces,
                  const std::function<std::vector<Piece>(const Piece&)>& fn) {
  std::vector<Piece> out;
  out.reserve(pieces.size());
  for (auto& p : pieces) {
    if (p.added_id) {
      out.push_back(std::move(p));
      continue;
    }
    for (auto& sub : fn(p)) {
      if (!sub.text.empty()) out.push_back(std::move(sub));
    }
  }
  pieces = std::move(out);
}

}  // namespace quillory::tokenizer
