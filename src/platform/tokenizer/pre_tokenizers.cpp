// Pre-tokenizers: cut the normalised pieces into the words the model sees.
#include <array>

#include "platform/tokenizer/detail/components.h"
#include "platform/tokenizer/detail/pattern.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {
namespace {

// GPT-2's reversible byte-to-character map: printable bytes stand for
// themselves, the rest are shifted past U+0100.
const std::array<std::string, 256>& byte_chars() {
  // Built on the first call and shared from then on; initialisation of a local static is
  // thread-safe.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      // Bytes outside these ranges take the next free code point from 256 on, in byte order. The
      // space is byte 32 and bytes 0 to 31 come before it, so it becomes 256 + 32 = 288, U+0120.
      // No two bytes share a character, which keeps the map reversible.
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
      append_utf8(t[b], printable ? static_cast<char32_t>(b) : next++);
    }
    return t;
  }();
  return table;
}

// Splits first and maps bytes second: the expression tests for letters, digits and spaces, which
// it could no longer recognise after the mapping. A word keeps the one space before it, and a
// longer run of spaces gives up its last one to the next word, so "a  b" becomes "a", " " and "
// b".
class ByteLevel final : public PreTokenizer {
 public:
  ByteLevel(bool add_prefix_space, bool use_regex)
      : add_prefix_space_(add_prefix_space),
        use_regex_(use_regex),
        regex_(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)") {}

  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [this](const Piece& piece) {
      Piece p = piece;
      // Lets a word at the start of a piece look the same as one after a space. A piece that
      // already starts with a space gets no second one.
      if (add_prefix_space_ && !p.text.starts_with(' ')) p.text.insert(0, " ");
      if (!use_regex_) return std::vector<Piece>{p};
      return split_piece(p, segments_from_matches(p.text, regex_.find_all(p.text)),
                         SplitBehavior::isolated);
    });
    const auto& table = byte_chars();
    for (auto& p : pieces) {
      // Pieces of added tokens already have their id, and their text is reported as the token, so
      // it must stay unmapped.
      if (p.added_id) continue;
      std::string mapped;
      // The cast matters where char is signed: a byte such as 0xC3 would otherwise be a negative
      // index. A character of several bytes becomes several mapped characters, one for each byte.
      for (const char c : p.text) mapped += table[static_cast<unsigned char>(c)];
      p.text = std::move(mapped);
    }
  }

 private:
  bool add_prefix_space_, use_regex_;
  Regex regex_;
};

enum class PrependScheme { always, first, never };

// Replaces spaces with a visible mark and cuts before each mark, so a word carries the space that
// preceded it. With the mark U+2581 and the scheme always, "a b" becomes "▁a▁b" and is then cut
// into "▁a" and "▁b".
class Metaspace final : public PreTokenizer {
 public:
  Metaspace(std::string replacement, PrependScheme scheme, bool split)
      : replacement_(std::move(replacement)), scheme_(scheme), split_(split) {}

  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [this](const Piece& piece) {
      Piece p{"", piece.at_origin, std::nullopt};
      for (const char c : piece.text) {
        // Only the plain space is replaced; tabs, line breaks and other white space pass through
        // unchanged.
        if (c == ' ') {
          p.text += replacement_;
        } else {
          p.text += c;
        }
      }
      const bool prepend =
          scheme_ == PrependScheme::always || (scheme_ == PrependScheme::first && piece.at_origin);
      // Text that began with a space already starts with the mark by now, so the check prevents a
      // double one.
      if (prepend && !p.text.starts_with(replacement_)) p.text.insert(0, replacement_);
      if (!split_) return std::vector<Piece>{p};
      return split_piece(p, segments_from_matches(p.text, literal_matches(p.text)),
                         SplitBehavior::merged_with_next);
    });
  }

 private:
  // Gives the byte ranges of the mark, from left to right and without overlap, in the form
  // segments_from_matches() takes.
  std::vector<std::pair<std::size_t, std::size_t>> literal_matches(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (auto pos = text.find(replacement_); pos != std::string_view::npos;
         pos = text.find(replacement_, pos + replacement_.size())) {
      out.emplace_back(pos, pos + replacement_.size());
    }
    return out;
  }

  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
};

// Splits by a code-point class with one behaviour.
class CharClassSplit final : public PreTokenizer {
 public:
  // pred is a plain function pointer, so it can carry no state; a test that needs a value, such as
  // a chosen delimiter, has its own class below.
  CharClassSplit(bool (*pred)(char32_t), SplitBehavior behavior)
      : pred_(pred), behavior_(behavior) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [this](const Piece& p) {
      return split_piece(p, segments_from_predicate(p.text, pred_), behavior_);
    });
  }

 private:
  bool (*pred_)(char32_t);
  SplitBehavior behavior_;
};

class CharDelimiterSplit final : public PreTokenizer {
 public:
  explicit CharDelimiterSplit(char32_t delimiter) : delimiter_(delimiter) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [this](const Piece& p) {
      return split_piece(
          p, segments_from_predicate(p.text, [this](char32_t c) { return c == delimiter_; }),
          SplitBehavior::removed);
    });
  }

 private:
  char32_t delimiter_;
};

// Cuts where the script changes. Characters that fit any script join the
// piece before them; those before the first character of a script are
// dropped, as the reference encoder does (a leading space, say), so ids stay
// those the models were trained with.
class UnicodeScripts final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [](const Piece& p) {
      // Byte offsets where a new piece starts, closed by the end of the text. For " ab, где", with
      // space and comma fitting any script, they are 1, 5 and 11, which gives "ab, " and "где".
      std::vector<std::size_t> cuts;
      int last = kAnyScript;
      for (std::size_t i = 0, len = 0; i < p.text.size(); i += len) {
        const int script = split_script(decode_utf8(p.text, i, len));
        // last is left alone here, so punctuation between two words of the same script does not
        // cause a cut.
        if (script == kAnyScript) continue;
        if (script != last) cuts.push_back(i);
        last = script;
      }
      cuts.push_back(p.text.size());
      std::vector<Piece> out;
      for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        // Only a piece that starts at byte 0 of an origin piece is still at the origin; dropping
        // leading characters loses that mark.
        out.push_back({p.text.substr(cuts[k], cuts[k + 1] - cuts[k]), p.at_origin && cuts[k] == 0,
                       std::nullopt});
      }
      return out;
    });
  }
};

// Removes white space, then sets each punctuation character apart within the words that are left:
// "Hi, you!" gives "Hi", ",", "you" and "!".
class BertPreTokenizer final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    whitespace_.pre_tokenize(pieces);
    punctuation_.pre_tokenize(pieces);
  }

 private:
  CharClassSplit whitespace_{is_whitespace, SplitBehavior::removed};
  CharClassSplit punctuation_{is_punctuation, SplitBehavior::isolated};
};

// Words are runs of word characters or runs of other non-space characters;
// spaces go.
class Whitespace final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [](const Piece& p) {
      // Byte ranges of the words. "don't go" gives 0-3, 3-4, 4-5 and 6-8, that is "don", "'", "t"
      // and "go".
      std::vector<std::pair<std::size_t, std::size_t>> runs;
      int run_kind = 0;  // 0 none, 1 word, 2 other
      for (std::size_t i = 0, len = 0; i < p.text.size(); i += len) {
        const char32_t c = decode_utf8(p.text, i, len);
        const int kind = is_word_char(c) ? 1 : is_whitespace(c) ? 0 : 2;
        if (kind != 0 && kind == run_kind) {
          runs.back().second = i + len;
        } else if (kind != 0) {
          runs.emplace_back(i, i + len);
        }
        // White space sets this to 0, so the next character starts a new run even if it is of the
        // same kind as the last one.
        run_kind = kind;
      }
      // The runs are the words to keep, so the split is inverted: what lies between the matches is
      // removed, not the matches.
      return split_piece(p, segments_from_matches(p.text, runs), SplitBehavior::removed, true);
    });
  }
};

class Digits final : public PreTokenizer {
 public:
  explicit Digits(bool individual) : individual_(individual) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [this](const Piece& p) {
      // For "ab123", isolated gives "ab", "1", "2", "3" and contiguous gives "ab", "123".
      return split_piece(p, segments_from_predicate(p.text, is_numeric),
                         individual_ ? SplitBehavior::isolated : SplitBehavior::contiguous);
    });
  }

 private:
  bool individual_;
};

// The pattern is built once with the object and reused for each piece. With invert set, the text
// between the matches takes the role of the matches.
class Split final : public PreTokenizer {
 public:
  Split(const json& pattern, SplitBehavior behavior, bool invert)
      : pattern_(pattern), behavior_(behavior), invert_(invert) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_pieces(pieces, [this](const Piece& p) {
      return split_piece(p, segments_from_matches(p.text, pattern_.find_all(p.text)), behavior_,
                         invert_);
    });
  }

 private:
  Pattern pattern_;
  SplitBehavior behavior_;
  bool invert_;
};

class PreTokenizerSequence final : public PreTokenizer {
 public:
  explicit PreTokenizerSequence(std::vector<std::unique_ptr<PreTokenizer>> parts)
      : parts_(std::move(parts)) {}
  // Each part works on the pieces left by the one before, so the order in the definition affects
  // the result.
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    for (const auto& p : parts_) p->pre_tokenize(pieces);
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

// A missing or null scheme falls back to the older flag, and without that flag to always. An
// unknown name throws, so a misspelt scheme fails at load and does not change the ids unnoticed.
PrependScheme read_prepend_scheme(const json& desc) {
  const auto it = desc.find("prepend_scheme");
  if (it == desc.end() || it->is_null()) {
    // Definitions written before the scheme existed carry a flag instead.
    return value_or(desc, "add_prefix_space", true) ? PrependScheme::always : PrependScheme::never;
  }
  const auto name = it->get<std::string>();
  if (name == "always") return PrependScheme::always;
  if (name == "first") return PrependScheme::first;
  if (name == "never") return PrependScheme::never;
  throw LoadError("unknown prepend scheme " + name);
}

}  // namespace

// Returns null for a null description, in which case pieces go to the model uncut. Optional fields
// have defaults; those read with at() are required and throw when absent.
std::unique_ptr<PreTokenizer> make_pre_tokenizer(const json& desc) {
  if (desc.is_null()) return nullptr;
  const auto type = desc.at("type").get<std::string>();
  if (type == "ByteLevel") {
    return std::make_unique<ByteLevel>(value_or(desc, "add_prefix_space", true),
                                       value_or(desc, "use_regex", true));
  }
  if (type == "Metaspace") {
    return std::make_unique<Metaspace>(value_or<std::string>(desc, "replacement", "\u2581"),
                                       read_prepend_scheme(desc), value_or(desc, "split", true));
  }
  if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  if (type == "Whitespace") return std::make_unique<Whitespace>();
  if (type == "WhitespaceSplit") {
    return std::make_unique<CharClassSplit>(is_whitespace, SplitBehavior::removed);
  }
  if (type == "Punctuation") {
    const auto it = desc.find("behavior");
    return std::make_unique<CharClassSplit>(is_punctuation, it == desc.end() || it->is_null()
                                                                ? SplitBehavior::isolated
                                                                : parse_split_behavior(*it));
  }
  if (type == "CharDelimiterSplit") {
    const auto delimiter = desc.at("delimiter").get<std::string>();
    std::size_t len = 0;
    // Checked as UTF-8 before it is decoded. The comma expression decodes the first character to
    // set len, then compares: "ab" gives 1 against a size of 2 and is refused, as is a letter
    // followed by a separate combining mark.
    if (delimiter.empty() || !validate_utf8(delimiter) ||
        (decode_utf8(delimiter, 0, len), len != delimiter.size())) {
      throw LoadError("CharDelimiterSplit delimiter must be one character");
    }
    return std::make_unique<CharDelimiterSplit>(decode_utf8(delimiter, 0, len));
  }
  if (type == "UnicodeScripts") return std::make_unique<UnicodeScripts>();
  if (type == "Digits") return std::make_unique<Digits>(value_or(desc, "individual_digits", false));
  if (type == "Split") {
    return std::make_unique<Split>(desc.at("pattern"), parse_split_behavior(desc.at("behavior")),
                                   value_or(desc, "invert", false));
  }
  if (type == "Sequence") {
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    for (const auto& p : desc.at("pretokenizers")) {
      // Skips null entries, so PreTokenizerSequence holds no null pointers.
      if (auto t = make_pre_tokenizer(p)) parts.push_back(std::move(t));
    }
    return std::make_unique<PreTokenizerSequence>(std::move(parts));
  }
  throw LoadError("unsupported pre-tokenizer type " + type);
}

}  // namespace quillory::tokenizer
