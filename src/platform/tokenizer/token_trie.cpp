/*
 * Finds the leftmost, and there the longest, of a set of strings in a text. The constructor grows
 * a byte trie through a temporary hash map, then lays the edges out in one sorted array where each
 * node owns a contiguous range. find() starts from a direct table for the first byte and goes on
 * through child(), which searches a node's range.
 */
#include "platform/tokenizer/detail/token_trie.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace quillory::tokenizer {

TokenTrie::TokenTrie(const std::vector<std::string_view>& strings) {
  nodes_.emplace_back();
  // While building, edges are found by (parent, byte); afterwards they are
  // laid out per node for compact, cache-friendly reads.
  std::unordered_map<std::uint64_t, std::uint32_t> built;
  for (std::uint32_t i = 0; i < strings.size(); ++i) {
    // An empty string would end at the root and has no byte to match.
    if (strings[i].empty()) continue;
    std::uint32_t node = 0;
    for (const char c : strings[i]) {
      const std::uint64_t key = (std::uint64_t{node} << 8) | static_cast<unsigned char>(c);
      const auto [it, inserted] = built.try_emplace(key, static_cast<std::uint32_t>(nodes_.size()));
      if (inserted) nodes_.emplace_back();
      node = it->second;
    }
    // Among duplicate strings the first index wins.
    if (nodes_[node].value == kNone) nodes_[node].value = i;
  }
  std::vector<std::tuple<std::uint32_t, unsigned char, std::uint32_t>> all;
  all.reserve(built.size());
  for (const auto& [key, kid] : built) {
    all.emplace_back(static_cast<std::uint32_t>(key >> 8), static_cast<unsigned char>(key & 0xFF),
                     kid);
  }
  // Groups edges by parent and orders them by byte; child() needs both for its binary search.
  std::sort(all.begin(), all.end());
  edges_.reserve(all.size());
  root_.fill(kNone);
  for (const auto& [parent, byte, kid] : all) {
    Node& p = nodes_[parent];
    if (p.edge_count == 0) p.first_edge = static_cast<std::uint32_t>(edges_.size());
    ++p.edge_count;
    edges_.push_back({byte, kid});
    if (parent == 0) root_[byte] = kid;
  }
}

std::uint32_t TokenTrie::child(std::uint32_t node, unsigned char byte) const {
  const Node& n = nodes_[node];
  const auto first = edges_.begin() + n.first_edge, last = first + n.edge_count;
  const auto it = std::lower_bound(first, last, byte,
                                   [](const Edge& e, unsigned char b) { return e.byte < b; });
  return it != last && it->byte == byte ? it->child : kNone;
}

std::optional<TokenTrie::Match> TokenTrie::find(std::string_view text, std::size_t from) const {
  if (edges_.empty()) return std::nullopt;
  for (std::size_t start = from; start < text.size(); ++start) {
    std::uint32_t node = root_[static_cast<unsigned char>(text[start])];
    std::optional<Match> longest;
    for (std::size_t pos = start + 1; node != kNone; ++pos) {
      // pos is the end of the match, exclusive. With "ab" and "abcd" in the trie, "xabce" gives 1
      // to 3: the walk goes on to "c", fails at "e" and falls back to "ab".
      if (nodes_[node].value != kNone) longest = Match{start, pos, nodes_[node].value};
      if (pos == text.size()) break;
      node = child(node, static_cast<unsigned char>(text[pos]));
    }
    if (longest) return longest;
  }
  return std::nullopt;
}

}  // namespace quillory::tokenizer
