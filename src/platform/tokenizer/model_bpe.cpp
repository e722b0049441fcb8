// Byte-pair encoding: a word starts as its characters and the ranked merges
// join neighbours, lowest rank first and leftmost among equals.
#include <cstdio>
#include <map>
#include <queue>
#include <unordered_map>

#include "platform/tokenizer/detail/models.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {

// Turns a word into vocabulary ids by joining neighbouring symbols according to a ranked merge
// table. Loading reads the vocabulary first, then resolves each merge line to a pair of ids and
// the id of their joined text, so encoding works on numbers alone. Encoding splits the word into
// characters, falling back to byte tokens or the unknown token, links them as a list inside a
// vector, and runs the merges through a priority queue. The symbols still alive at the end become
// tokens, in text order. The byte token spelling defined here also serves the Unigram model: byte
// 10 gives "<0x0A>", with two upper-case hex digits.
std::string byte_fallback_token(unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "<0x%02X>", byte);
  return buf;
}

namespace {

// Puts the two ids in separate halves of a 64-bit value, so (1, 2) hashes to 0x100000002 and (2,
// 1) to 0x200000001; order matters because a merge of a and b says nothing about b and a.
struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
    return (static_cast<std::size_t>(p.first) << 32) ^ p.second;
  }
};

struct MergeTarget {
  std::uint32_t rank;
  std::uint32_t new_id;
};

class Bpe final : public VocabModel {
 public:
  explicit Bpe(const json& desc);
  void tokenize(const std::string& word, std::vector<Token>& out) const override;

 private:
  struct Symbol {
    std::uint32_t id;
    // Indices into the symbol vector, not pointers; -1 marks either end of the word.
    int prev, next;
    // Cleared once a symbol has been absorbed by its left neighbour. Its slot stays in place so
    // that the other indices remain valid.
    bool alive;
  };
  std::vector<Symbol> initial_symbols(const std::string& word) const;
  void merge_all(std::vector<Symbol>& symbols) const;

  // Keyed by the ids of the left and right symbol. If a pair is listed twice, the later entry
  // replaces the earlier one and its rank.
  std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, MergeTarget, PairHash> merges_;
  // Sparse: ids are the file's numbers, and one id of four billion must not
  // cost a table of four billion names.
  std::unordered_map<std::uint32_t, std::string> id_to_token_;
  std::optional<std::string> unk_, prefix_, suffix_;
  bool fuse_unk_, byte_fallback_, ignore_merges_;
};

// A missing key and an explicit null both mean "not set", while an empty string still counts as a
// value.
std::optional<std::string> optional_string(const json& desc, const char* key) {
  const auto it = desc.find(key);
  if (it == desc.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

Vocab read_bpe_vocab(const json& desc) {
  Vocab vocab;
  for (const auto& [token, id] : desc.at("vocab").items()) vocab[token] = read_token_id(id);
  return vocab;
}

Bpe::Bpe(const json& desc)
    : VocabModel(read_bpe_vocab(desc)),
      unk_(optional_string(desc, "unk_token")),
      prefix_(optional_string(desc, "continuing_subword_prefix")),
      suffix_(optional_string(desc, "end_of_word_suffix")),
      fuse_unk_(value_or(desc, "fuse_unk", false)),
      byte_fallback_(value_or(desc, "byte_fallback", false)),
      ignore_merges_(value_or(desc, "ignore_merges", false)) {
  for (const auto& [token, id] : vocab_) id_to_token_[id] = token;
  // The prefix is cut from the right-hand token by length before joining: with "##", the merge of
  // "un" and "##able" must find "unable" in the vocabulary.
  const std::size_t prefix_len = prefix_ ? prefix_->size() : 0;
  std::uint32_t rank = 0;
  for (const auto& entry : desc.at("merges")) {
    std::string a, b;
    if (entry.is_string()) {
      const auto line = entry.get<std::string>();
      // The header line is skipped before the rank is advanced, so the first real merge has rank
      // 0.
      if (line.starts_with("#version")) continue;
      const auto space = line.find(' ');
      // The string form needs exactly one space. Tokens that contain spaces themselves can be
      // given in the two-element array form below.
      if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) {
        throw LoadError("bad merge at rank " + std::to_string(rank + 1) + ": " + line);
      }
      a = line.substr(0, space);
      b = line.substr(space + 1);
    } else {
      if (entry.size() != 2) throw LoadError("bad merge " + entry.dump());
      a = entry[0].get<std::string>();
      b = entry[1].get<std::string>();
    }
    const auto a_id = token_to_id(a), b_id = token_to_id(b);
    if (!a_id) throw LoadError("merge token out of vocabulary: " + a);
    if (!b_id) throw LoadError("merge token out of vocabulary: " + b);
    if (b.size() < prefix_len) throw LoadError("merge token shorter than its prefix: " + b);
    const std::string joined = a + b.substr(prefix_len);
    const auto new_id = token_to_id(joined);
    if (!new_id) throw LoadError("merge token out of vocabulary: " + joined);
    merges_[{*a_id, *b_id}] = {rank++, *new_id};
  }
}

std::vector<Bpe::Symbol> Bpe::initial_symbols(const std::string& word) const {
  std::vector<Symbol> symbols;
  auto add = [&symbols](std::uint32_t id) {
    const int index = static_cast<int>(symbols.size());
    symbols.push_back({id, index - 1, index + 1, true});
  };
  // An unknown token is held back here until the next character shows whether it can be fused with
  // another.
  std::optional<std::uint32_t> pending_unk;
  for (std::size_t i = 0, len = 0; i < word.size(); i += len) {
    decode_utf8(word, i, len);
    std::string s = word.substr(i, len);
    // Every character but the first takes the prefix and the last takes the suffix, so a
    // one-character word gets the suffix alone.
    if (i > 0 && prefix_) s.insert(0, *prefix_);
    if (i + len == word.size() && suffix_) s += *suffix_;
    if (const auto id = token_to_id(s)) {
      if (pending_unk) add(*std::exchange(pending_unk, std::nullopt));
      add(*id);
      continue;
    }
    if (byte_fallback_) {
      std::vector<std::uint32_t> bytes;
      for (const char c : s) {
        const auto id = token_to_id(byte_fallback_token(static_cast<unsigned char>(c)));
        if (!id) break;
        bytes.push_back(*id);
      }
      // All or nothing: if one byte has no token, none of them is added and the unknown token is
      // tried. "é" needs both <0xC3> and <0xA9>.
      if (bytes.size() == s.size()) {
        for (const auto id : bytes) add(id);
        continue;
      }
    }
    if (unk_) {
      const auto unk_id = token_to_id(*unk_);
      if (!unk_id) throw EncodeError("BPE unknown token missing from vocabulary");
      // Consecutive unknown characters share one unknown token when fused.
      if (pending_unk && !fuse_unk_) add(*pending_unk);
      // Without fusing, the earlier unknown was just emitted and this one takes its place, so two
      // unknown characters give two tokens; with fusing the one already waiting stands for both.
      if (!pending_unk || !fuse_unk_) pending_unk = *unk_id;
    }
  }
  if (pending_unk) add(*pending_unk);
  // Each symbol was linked to the index after it, which for the last one lies outside the vector.
  if (!symbols.empty()) symbols.back().next = -1;
  return symbols;
}

void Bpe::merge_all(std::vector<Symbol>& symbols) const {
  struct Candidate {
    std::uint32_t rank;
    int pos;
    std::uint32_t new_id;
    // Reversed order for std::greater, which makes the queue yield the smallest rank first and,
    // for equal ranks, the smallest position.
    bool operator>(const Candidate& o) const {
      return rank != o.rank ? rank > o.rank : pos > o.pos;
    }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  auto push_pair = [&](int left) {
    if (left < 0 || symbols[left].next < 0) return;
    const auto it = merges_.find({symbols[left].id, symbols[symbols[left].next].id});
    if (it != merges_.end()) queue.push({it->second.rank, left, it->second.new_id});
  };
  for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) push_pair(i);
  while (!queue.empty()) {
    const Candidate top = queue.top();
    queue.pop();
    Symbol& left = symbols[top.pos];
    if (!left.alive || left.next < 0) continue;
    Symbol& right = symbols[left.next];
    // Entries outlive the pairs they were made for; check the pair is still
    // the one this merge joins.
    const auto it = merges_.find({left.id, right.id});
    // With merges (b, c) at rank 0 and (a, b) at rank 1, "abc" queues both. Joining b and c first
    // leaves the entry for a facing "bc", so the look-up no longer gives the id of "ab" and the
    // entry is dropped.
    if (it == merges_.end() || it->second.new_id != top.new_id) continue;
    // The result takes over the left slot, which keeps the vector in text order. No symbol is
    // added or removed during the loop, so both references stay valid.
    left.id = top.new_id;
    right.alive = false;
    left.next = right.next;
    if (right.next >= 0) symbols[right.next].prev = top.pos;
    // The new symbol forms new pairs on both sides. At the start of the word prev is -1, which
    // push_pair ignores.
    push_pair(left.prev);
    push_pair(top.pos);
  }
}

void Bpe::tokenize(const std::string& word, std::vector<Token>& out) const {
  // The whole word is looked up as it stands, without prefix or suffix; if it is not in the
  // vocabulary, the merges run after all.
  if (ignore_merges_) {
    if (const auto id = token_to_id(word)) {
      out.push_back({*id, word});
      return;
    }
  }
  auto symbols = initial_symbols(word);
  merge_all(symbols);
  for (const auto& s : symbols) {
    if (!s.alive) continue;
    const auto name = id_to_token_.find(s.id);
    out.push_back({s.id, name != id_to_token_.end() ? name->second : ""});
  }
}

}  // namespace

std::unique_ptr<Model> make_bpe(const json& desc) { return std::make_unique<Bpe>(desc); }

}  // namespace quillory::tokenizer
