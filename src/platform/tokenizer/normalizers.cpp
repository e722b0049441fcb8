// Normalizers: each rewrites one piece of text in place. Character classes
// follow the reference implementation so ids match the model's training.
#include <functional>

#include "platform/tokenizer/detail/components.h"
#include "platform/tokenizer/detail/pattern.h"
#include "platform/tokenizer/detail/precompiled_charsmap.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {
namespace {

// Rewrites text code point by code point; fn appends the replacement.
void map_chars(std::string& text, const std::function<void(std::string&, char32_t)>& fn) {
  // Built in a second string, since a replacement may differ in length from the character it
  // replaces and would shift the offsets still to be read.
  std::string out;
  out.reserve(text.size());
  // decode_utf8 sets len to the size of the character at i, and the loop then advances by it.
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) fn(out, decode_utf8(text, i, len));
  text = std::move(out);
}

void lowercase(std::string& text) { map_chars(text, append_lowercase); }

void drop_chars(std::string& text, bool (*drop)(char32_t)) {
  map_chars(text, [drop](std::string& out, char32_t c) {
    if (!drop(c)) append_utf8(out, c);
  });
}

class UnicodeNormalizer final : public Normalizer {
 public:
  explicit UnicodeNormalizer(NormalForm form) : form_(form) {}
  // The qualified name is needed: inside the class, plain normalize would find this member
  // function and not the one in the namespace.
  void normalize(std::string& text) const override { text = tokenizer::normalize(text, form_); }

 private:
  NormalForm form_;
};

class Lowercase final : public Normalizer {
 public:
  void normalize(std::string& text) const override { lowercase(text); }
};

// Drops every combining mark, spacing and enclosing ones too (Devanagari
// vowel signs, the keycap of "1️⃣"), unlike BERT's accent stripping, which
// drops only nonspacing marks.
class StripAccents final : public Normalizer {
 public:
  void normalize(std::string& text) const override { drop_chars(text, is_mark); }
};

// Trims whitespace from the chosen ends by moving two byte offsets towards each other. Text made
// up of whitespace becomes empty.
class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  void normalize(std::string& text) const override {
    std::size_t begin = 0, end = text.size();
    if (left_) {
      for (std::size_t len = 0; begin < end && is_whitespace(decode_utf8(text, begin, len));)
        begin += len;
    }
    if (right_) {
      while (end > begin) {
        // Characters are read backwards by stepping over continuation bytes until the first byte
        // of the character is found.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        if (!is_whitespace(decode_utf8(text, start, len))) break;
        end = start;
      }
    }
    text = text.substr(begin, end - begin);
  }

 private:
  bool left_, right_;
};

// Replaces each match with fixed text; the content is inserted as written, with no reference to
// captured groups.
class Replace final : public Normalizer {
 public:
  Replace(const json& pattern, std::string content)
      : pattern_(pattern), content_(std::move(content)) {}
  void normalize(std::string& text) const override {
    std::string out;
    std::size_t prev = 0;
    // Matches come in ascending order without overlap, so each step copies the gap before a match
    // and then the content. Replacing " " with "_" in "a b" copies "a", adds "_" and leaves "b" to
    // the last append.
    for (const auto& [start, end] : pattern_.find_all(text)) {
      out.append(text, prev, start - prev);
      out += content_;
      prev = end;
    }
    out.append(text, prev);
    text = std::move(out);
  }

 private:
  Pattern pattern_;
  std::string content_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
  void normalize(std::string& text) const override {
    // Empty text stays empty, so no token arises from the prefix alone.
    if (!text.empty()) text.insert(0, prefix_);
  }

 private:
  std::string prefix_;
};

// Up to four steps in a fixed order: cleaning, spacing out Chinese characters, stripping accents,
// lowercasing. Each one works on the result of the step before.
class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean_text, bool chinese, bool strip_accents, bool lowercase)
      : clean_text_(clean_text),
        chinese_(chinese),
        strip_accents_(strip_accents),
        lowercase_(lowercase) {}

  void normalize(std::string& text) const override {
    if (clean_text_) {
      map_chars(text, [](std::string& out, char32_t c) {
        // Tab, line feed and carriage return are control characters too, but they separate words,
        // so they become spaces where other control characters vanish.
        const bool keep_control = c == '\t' || c == '\n' || c == '\r';
        if (c == 0 || c == 0xFFFD || (!keep_control && is_control_format_private(c))) return;
        append_utf8(out, keep_control || is_whitespace(c) ? U' ' : c);
      });
    }
    if (chinese_) {
      map_chars(text, [](std::string& out, char32_t c) {
        if (!is_chinese_char(c)) return append_utf8(out, c);
        // Spaces on both sides make each such character a word of its own for a later split on
        // whitespace. Two in a row end up with two spaces between them.
        out += ' ';
        append_utf8(out, c);
        out += ' ';
      });
    }
    if (strip_accents_) {
      // Decomposition has to come first: "é" becomes "e" followed by U+0301, and only then is
      // there a separate mark to drop. The text is not composed again afterwards.
      text = tokenizer::normalize(text, NormalForm::nfd);
      drop_chars(text, is_nonspacing_mark);
    }
    if (lowercase_) lowercase(text);
  }

 private:
  bool clean_text_, chinese_, strip_accents_, lowercase_;
};

class Precompiled final : public Normalizer {
 public:
  explicit Precompiled(std::string_view blob) : map_(blob) {}
  void normalize(std::string& text) const override { text = map_.normalize(text); }

 private:
  PrecompiledCharsmap map_;
};

// Runs its parts in order, each on the output of the one before, so their order can change the
// result. With no parts it leaves the text alone.
class NormalizerSequence final : public Normalizer {
 public:
  explicit NormalizerSequence(std::vector<std::unique_ptr<Normalizer>> parts)
      : parts_(std::move(parts)) {}
  void normalize(std::string& text) const override {
    for (const auto& p : parts_) p->normalize(text);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

}  // namespace

std::unique_ptr<Normalizer> make_normalizer(const json& desc) {
  // A null description means no normalizer and gives a null pointer, which callers have to expect;
  // the Sequence branch below leaves such entries out.
  if (desc.is_null()) return nullptr;
  const auto type = desc.at("type").get<std::string>();
  if (type == "NFC") return std::make_unique<UnicodeNormalizer>(NormalForm::nfc);
  if (type == "NFD") return std::make_unique<UnicodeNormalizer>(NormalForm::nfd);
  if (type == "NFKC") return std::make_unique<UnicodeNormalizer>(NormalForm::nfkc);
  if (type == "NFKD") return std::make_unique<UnicodeNormalizer>(NormalForm::nfkd);
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "StripAccents") return std::make_unique<StripAccents>();
  if (type == "Strip") {
    return std::make_unique<Strip>(value_or(desc, "strip_left", true),
                                   value_or(desc, "strip_right", true));
  }
  if (type == "Replace") {
    return std::make_unique<Replace>(desc.at("pattern"), desc.at("content").get<std::string>());
  }
  if (type == "Prepend") return std::make_unique<Prepend>(desc.at("prepend").get<std::string>());
  if (type == "BertNormalizer") {
    // Read first because it is also the default for strip_accents: with lowercase set to false and
    // nothing said about accents, they are kept.
    const bool lower = value_or(desc, "lowercase", true);
    return std::make_unique<BertNormalizer>(value_or(desc, "clean_text", true),
                                            value_or(desc, "handle_chinese_chars", true),
                                            value_or(desc, "strip_accents", lower), lower);
  }
  if (type == "Precompiled") {
    const auto& blob = desc.at("precompiled_charsmap");
    // An empty charsmap is what some conversions write: it maps nothing.
    if (blob.is_null() || blob.get<std::string>().empty()) {
      // An empty sequence serves as the normalizer that changes nothing, so the caller still gets
      // an object.
      return std::make_unique<NormalizerSequence>(std::vector<std::unique_ptr<Normalizer>>{});
    }
    return std::make_unique<Precompiled>(base64_decode(blob.get<std::string>()));
  }
  if (type == "Sequence") {
    std::vector<std::unique_ptr<Normalizer>> parts;
    for (const auto& p : desc.at("normalizers")) {
      // Each part is built by this same function, so sequences may be nested.
      if (auto n = make_normalizer(p)) parts.push_back(std::move(n));
    }
    return std::make_unique<NormalizerSequence>(std::move(parts));
  }
  // An unknown type stops the load, since leaving the step out would quietly change the text and
  // with it the ids.
  throw LoadError("unsupported normalizer type " + type);
}

}  // namespace quillory::tokenizer
