/*
 * Checks, decodes and encodes UTF-8, sorts code points into classes, and lowercases, normalises
 * and segments text with ICU. Text is meant to pass validate_utf8 first: decode_utf8 checks
 * neither bounds nor continuation bytes. The class tests take one decoded code point and mostly
 * ask ICU's property tables, apart from a few fixed ranges. Work on whole strings reports an ICU
 * failure by throwing std::runtime_error, while the per-character functions fall back to a plain
 * answer. No function keeps state between calls.
 */
#include "platform/tokenizer/detail/unicode.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace quillory::tokenizer {

// Walks from lead byte to lead byte and rebuilds each code point so that its value can be checked
// as well as its byte pattern. Empty text is valid. For E2 82 AC the lead gives 0x2, the next byte
// 0x82 and the last 0x20AC, which is at least the 0x800 a three-byte form needs.
bool validate_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      // A stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up cannot start a
      // character.
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length, so its first two entries are unused. C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach, and is refused as overlong.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Needs valid UTF-8 and pos on a lead byte, not on a continuation byte or the end. len receives
// the bytes used, so a caller moves on with pos += len.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto b = static_cast<unsigned char>(text[pos]);
  char32_t cp;
  if (b < 0x80) {
    len = 1;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F;
  } else {
    len = 4, cp = b & 0x07;
  }
  // The mask also removes the sign extension of a negative char, so only the six payload bits are
  // merged.
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[pos + k] & 0x3F);
  return cp;
}

// The inverse of decode_utf8: picks the shortest form, so U+20AC becomes E2 82 AC. Surrogates are
// not filtered out, so cp has to be a real character value for the output to pass validate_utf8.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Counts the bytes that are not continuation bytes, which equals the number of code points in
// valid UTF-8. C3 A9 counts as 1.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

namespace {

std::int8_t category(char32_t cp) { return u_charType(static_cast<UChar32>(cp)); }

// U_MASK turns the category number into a single bit, so one test covers several general
// categories.
bool in_categories(char32_t cp, std::uint32_t mask) { return (U_MASK(category(cp)) & mask) != 0; }

}  // namespace

bool is_whitespace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

// Wider than decimal digits: letter numbers such as Roman numerals and other numbers such as
// fractions count too.
bool is_numeric(char32_t cp) {
  return in_categories(cp, U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK);
}

bool is_alphanumeric(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) || is_numeric(cp);
}

// In ASCII every printable character that is neither alphanumeric nor a space counts, including $,
// + and ^, which Unicode files under symbols. The category test alone would miss those.
bool is_punctuation(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
           (cp >= 0x7B && cp <= 0x7E);
  }
  return in_categories(cp, U_GC_P_MASK);
}

// Joiners, marks and connector punctuation such as the underscore count, but of the numbers only
// decimal digits are added. A fraction such as U+00BD is therefore alphanumeric above yet not a
// word character.
bool is_word_char(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) ||
         u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_JOIN_CONTROL) ||
         in_categories(cp, U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK);
}

bool is_nonspacing_mark(char32_t cp) { return category(cp) == U_NON_SPACING_MARK; }

bool is_mark(char32_t cp) { return in_categories(cp, U_GC_M_MASK); }

// Covers control, format, private-use and surrogate code points. Tab and line feed are controls
// too, so a caller that wants to keep them must test for them first.
bool is_control_format_private(char32_t cp) {
  return in_categories(cp, U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CS_MASK);
}

// Tests ideograph ranges only; kana and Hangul are outside them.
bool is_chinese_char(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B920 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// Folds Hiragana and Katakana into Han so that mixed Japanese text counts as one script. U+30FC,
// the long vowel mark, is handled first because Unicode does not assign it to a single kana
// script. A space, an unknown script or a failed lookup gives kAnyScript.
int split_script(char32_t cp) {
  if (cp == 0x30FC) return USCRIPT_HAN;
  if (cp == ' ') return kAnyScript;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
  if (U_FAILURE(status) || script == USCRIPT_UNKNOWN) return kAnyScript;
  if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) return USCRIPT_HAN;
  return script;
}

void append_lowercase(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // One code point at a time, so no context rule (final sigma) applies.
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, cp);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dst, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

std::string normalize(std::string_view text, NormalForm form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = nullptr;
  // The instances are shared singletons owned by ICU and must not be deleted.
  switch (form) {
    case NormalForm::nfc:
      norm = icu::Normalizer2::getNFCInstance(status);
      break;
    case NormalForm::nfd:
      norm = icu::Normalizer2::getNFDInstance(status);
      break;
    case NormalForm::nfkc:
      norm = icu::Normalizer2::getNFKCInstance(status);
      break;
    case NormalForm::nfkd:
      norm = icu::Normalizer2::getNFKDInstance(status);
      break;
  }
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization data unavailable");
  std::string out;
  // The size is only a hint for reserving space; the sink lets the output grow beyond it. ICU
  // takes 32-bit lengths, so the text has to fit in an int32_t.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  norm->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                      nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization failed");
  return out;
}

// Returns half-open byte ranges that follow each other without gaps and cover the whole text. The
// bytes 65 CC 81 78 (e, combining acute, x) give (0, 3) and (3, 4).
std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("grapheme segmentation unavailable");
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  // The iterator reads the caller's bytes without copying them, so text must stay alive through
  // the loop. ICU calls do nothing once status holds a failure, so one check covers opening and
  // setting.
  it->setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    throw std::runtime_error("grapheme segmentation failed");
  }
  // Indexes of a UTF-8 UText are byte offsets.
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
    out.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    start = end;
  }
  utext_close(ut);
  return out;
}

}  // namespace quillory::tokenizer
