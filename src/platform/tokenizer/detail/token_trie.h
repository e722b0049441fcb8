// A byte trie over a fixed set of strings, built once and then only read.
// It finds the leftmost-longest occurrence of any of its strings in a text by
// walking the trie from each position in turn, so a search costs the text's
// length times the depth actually walked, whatever the number of strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillory::tokenizer {

class TokenTrie {
 public:
  struct Match {
    std::size_t start, end;
    std::uint32_t value;
  };

  // strings[i] is found as value i; the first of equal strings wins. Empty
  // strings are never found.
  explicit TokenTrie(const std::vector<std::string_view>& strings = {});

  // The longest string starting at the first position >= from where any
  // string starts.
  std::optional<Match> find(std::string_view text, std::size_t from) const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Node {
    std::uint32_t first_edge = 0, edge_count = 0;
    std::uint32_t value = kNone;
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t child;
  };

  std::uint32_t child(std::uint32_t node, unsigned char byte) const;

  std::vector<Node> nodes_;                // nodes_[0] is the root
  std::vector<Edge> edges_;                // each node's edges together, sorted by byte
  std::array<std::uint32_t, 256> root_{};  // the root's edges, by byte
};

}  // namespace quillory::tokenizer
