// Unigram: the segmentation of highest total score (Viterbi over every
// vocabulary piece that starts at each position). Characters no piece covers
// score as the unknown token, well below any real piece.
#include <limits>

#include "platform/tokenizer/detail/models.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory::tokenizer {
namespace {

// Splits text into the pieces whose scores add up to the highest total. Loading numbers the pieces
// by their position in the list and notes the longest piece and the lowest score, which bound the
// search and set the price of an unknown character. Segmentation fills a table of best paths from
// left to right, then walks it backwards to recover the pieces as text. Tokenizing looks each
// piece up again and, where that fails, tries byte tokens before the unknown token.
constexpr double kUnknownPenalty = 10.0;

class Unigram final : public Model {
 public:
  explicit Unigram(const json& desc);
  void tokenize(const std::string& word, std::vector<Token>& out) const override;
  std::optional<std::uint32_t> token_to_id(const std::string& token) const override {
    const auto it = ids_.find(token);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t vocab_size() const override { return pieces_.size(); }

 private:
  std::vector<std::string> segment(const std::string& text) const;

  std::vector<std::pair<std::string, double>> pieces_;
  Vocab ids_;
  // In bytes, like the positions in segment().
  std::size_t max_piece_len_ = 0;
  std::optional<std::uint32_t> unk_id_;
  // Starts at the largest double so that the first piece read replaces it.
  double min_score_ = std::numeric_limits<double>::max();
  bool byte_fallback_;
};

Unigram::Unigram(const json& desc) : byte_fallback_(value_or(desc, "byte_fallback", false)) {
  for (const auto& entry : desc.at("vocab")) {
    auto piece = entry.at(0).get<std::string>();
    const double score = entry.at(1).get<double>();
    // emplace keeps the first id of a repeated piece. The list below still grows, so later ids go
    // on matching their positions.
    ids_.emplace(piece, static_cast<std::uint32_t>(pieces_.size()));
    max_piece_len_ = std::max(max_piece_len_, piece.size());
    min_score_ = std::min(min_score_, score);
    pieces_.emplace_back(std::move(piece), score);
  }
  if (const auto it = desc.find("unk_id"); it != desc.end() && !it->is_null()) {
    unk_id_ = read_token_id(*it);
    // Can only be checked once the pieces are loaded; segment() relies on this id being in range.
    if (*unk_id_ >= pieces_.size()) throw LoadError("Unigram unk_id out of vocabulary");
  }
}

std::vector<std::string> Unigram::segment(const std::string& text) const {
  // The best path found so far that ends at a given byte offset: its total score, and the start
  // and id of its last piece.
  struct Node {
    bool reached = false;
    double score = 0;
    std::size_t start = 0;
    std::uint32_t id = 0;
  };
  std::vector<Node> best(text.size() + 1);
  best[0].reached = true;
  // With a lowest score of -12.5, an unknown character costs -22.5.
  const double unk_score = min_score_ - kUnknownPenalty;
  auto offer = [&best](std::size_t end, double score, std::size_t start, std::uint32_t id) {
    Node& n = best[end];
    // The comparison is strict, so on a tie the first offer stays. Starts are visited in ascending
    // order, which means the path with the longer last piece wins.
    if (!n.reached || score > n.score) n = {true, score, start, id};
  };
  for (std::size_t start = 0, char_len = 0; start < text.size(); start += char_len) {
    decode_utf8(text, start, char_len);
    // This offset has been reached already: each step below offers a path to the end of its own
    // character, either through a piece or through the unknown token.
    const double base = best[start].score;
    bool single_char_piece = false;
    const std::size_t longest = std::min(max_piece_len_, text.size() - start);
    for (std::size_t len = 1; len <= longest; ++len) {
      const auto it = ids_.find(text.substr(start, len));
      if (it == ids_.end()) continue;
      offer(start + len, base + pieces_[it->second].second, start, it->second);
      single_char_piece |= len == char_len;
    }
    // The unknown token is offered whenever the character has no piece of its own, even if longer
    // pieces begin here, since those may lead to a worse path or none.
    if (!single_char_piece) {
      if (!unk_id_) throw EncodeError("Unigram has no unknown token for an uncovered character");
      offer(start + char_len, base + unk_score, start, *unk_id_);
    }
  }
  // Walk back; adjacent unknown pieces are fused into one.
  std::vector<std::string> reversed;
  std::string unk_run;
  for (std::size_t end = text.size(); end > 0;) {
    const Node& n = best[end];
    std::string piece = text.substr(n.start, end - n.start);
    if (unk_id_ && n.id == *unk_id_) {
      // The walk runs from right to left, so each earlier character goes in front: unknown "x" and
      // "y" are met as y, then x, and give "xy".
      unk_run.insert(0, piece);
    } else {
      if (!unk_run.empty()) reversed.push_back(std::exchange(unk_run, {}));
      reversed.push_back(std::move(piece));
    }
    end = n.start;
  }
  if (!unk_run.empty()) reversed.push_back(std::move(unk_run));
  return {reversed.rbegin(), reversed.rend()};
}

void Unigram::tokenize(const std::string& word, std::vector<Token>& out) const {
  for (auto& piece : segment(word)) {
    if (const auto id = token_to_id(piece)) {
      out.push_back({*id, std::move(piece)});
      continue;
    }
    if (byte_fallback_) {
      // Collected apart from the output, so that a byte without a token leaves nothing half
      // written before the unknown token is used.
      std::vector<Token> bytes;
      for (const char c : piece) {
        auto name = byte_fallback_token(static_cast<unsigned char>(c));
        const auto id = token_to_id(name);
        if (!id) break;
        bytes.push_back({*id, std::move(name)});
      }
      if (bytes.size() == piece.size()) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        continue;
      }
    }
    if (!unk_id_) throw EncodeError("Unigram has no unknown token");
    // The token keeps the text it covers, not the name of the unknown token.
    out.push_back({*unk_id_, std::move(piece)});
  }
}

}  // namespace

std::unique_ptr<Model> make_unigram(const json& desc) { return std::make_unique<Unigram>(desc); }

}  // namespace quillory::tokenizer
