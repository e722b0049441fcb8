// Reader and encoder of transformer tokenizer definitions (`tokenizer.json`).
//
// A Tokenizer is built once from the JSON text of a definition and then turns
// texts into token ids the way the definition's own pipeline does: added
// tokens are split out first, the rest is normalised, pre-tokenised and cut by
// the model (WordPiece, BPE, Unigram or WordLevel); the post-processor adds
// the special tokens, then truncation and padding apply. The truncation and
// padding of the file are used unless the caller replaces them. A definition
// naming a component this reader does not know is refused when loading, never
// half-used.
//
// Failures are values: the text says what was wrong (for the log).
//
// Thread-safety: a loaded Tokenizer is immutable except for the setters;
// encode may run on several threads at once, the setters may not run
// concurrently with anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// The encoding of one sequence: all vectors have the same length.
struct TokenizerEncoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;
  std::vector<std::string> tokens;
};

enum class TruncationDirection { left, right };
enum class TruncationStrategy { longest_first, only_first, only_second };

struct TruncationParams {
  std::size_t max_length = 512;
  std::size_t stride = 0;
  TruncationStrategy strategy = TruncationStrategy::longest_first;
  TruncationDirection direction = TruncationDirection::right;
};

enum class PaddingDirection { left, right };

struct PaddingParams {
  // A fixed length; nullopt pads to the longest of the batch, which for a
  // single sequence is its own length.
  std::optional<std::size_t> fixed_length;
  std::size_t pad_to_multiple_of = 0;  // 0: no rounding
  PaddingDirection direction = PaddingDirection::right;
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
};

class Tokenizer {
 public:
  static std::expected<Tokenizer, std::string> from_json(std::string_view json_text);
  static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& path);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Encodes text as one sequence. Fails on text that is not UTF-8 and where
  // truncation cannot satisfy its strategy.
  std::expected<TokenizerEncoding, std::string> encode(std::string_view text,
                                                       bool add_special_tokens = true) const;

  const std::optional<TruncationParams>& truncation() const;
  void set_truncation(std::optional<TruncationParams> params);
  const std::optional<PaddingParams>& padding() const;
  void set_padding(std::optional<PaddingParams> params);

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillory
