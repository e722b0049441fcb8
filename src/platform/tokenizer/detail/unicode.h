// Code-point level helpers shared by the tokenizer's components.
//
// Every predicate mirrors the character class that the reference tokenizers
// use for the same job (Rust's char methods, the regex word class), backed by
// ICU's property tables so results follow one Unicode version throughout.
// That version is ICU's (72: Unicode 15) for the predicates, case mapping,
// normal forms, scripts and graphemes alike, not the one of the tables the
// reference encoder was built with: characters assigned or re-categorised
// between the two may be handled differently. Such differences are accepted;
// they touch only characters newer than most vocabularies.
// Text is UTF-8 that validate_utf8 has accepted.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::tokenizer {

bool validate_utf8(std::string_view text);

// Decodes the code point starting at text[pos]; sets len to its byte length.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len);
void append_utf8(std::string& out, char32_t cp);
std::size_t count_chars(std::string_view text);

bool is_whitespace(char32_t cp);       // White_Space property
bool is_alphanumeric(char32_t cp);     // Alphabetic or a numeric category
bool is_numeric(char32_t cp);          // Nd, Nl, No
bool is_punctuation(char32_t cp);      // ASCII punctuation or a P* category
bool is_word_char(char32_t cp);        // the regex \w: Alphabetic, M, Nd, Pc, Join_Control
bool is_nonspacing_mark(char32_t cp);  // Mn
bool is_mark(char32_t cp);             // Mn, Mc, Me
// Cc, Cf, Co, Cs: control, format and private use. Unassigned code points
// (Cn) are not among them; they are kept as text like any other character.
bool is_control_format_private(char32_t cp);
bool is_chinese_char(char32_t cp);  // the CJK ideograph blocks BERT pads

// The script a character counts for when text is cut where the script
// changes: kana and the prolonged sound mark count as Han, so Japanese stays
// whole; the ASCII space and characters of no script fit any (kAnyScript).
constexpr int kAnyScript = -1;
int split_script(char32_t cp);

// Full lowercase mapping of one code point, without context rules.
void append_lowercase(std::string& out, char32_t cp);

enum class NormalForm { nfc, nfd, nfkc, nfkd };
std::string normalize(std::string_view text, NormalForm form);

// Extended grapheme clusters, as byte ranges [start, end).
std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text);

}  // namespace quillory::tokenizer
