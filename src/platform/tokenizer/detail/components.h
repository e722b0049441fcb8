// The pipeline stages of a tokenizer definition and the factories that read
// them from JSON. Factories throw LoadError for unknown or malformed parts;
// Tokenizer::from_json turns that into a failure value. Stages hold no
// mutable state, so one pipeline serves every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillory::tokenizer {

using nlohmann::json;

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Token {
  std::uint32_t id;
  std::string value;
};

// One stretch of text between the pipeline's stages. An added token carries
// its id and is left alone by later stages. at_origin is true while the piece
// begins where the input text begins (Metaspace's "first" scheme needs it).
struct Piece {
  std::string text;
  bool at_origin = false;
  std::optional<std::uint32_t> added_id;
};

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void normalize(std::string& text) const = 0;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Splits every piece that is not an added token; drops empty pieces.
  virtual void pre_tokenize(std::vector<Piece>& pieces) const = 0;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual void tokenize(const std::string& word, std::vector<Token>& out) const = 0;
  virtual std::optional<std::uint32_t> token_to_id(const std::string& token) const = 0;
  virtual std::size_t vocab_size() const = 0;  // entries, which need not be the largest id + 1
};

struct Encoded {
  std::vector<std::uint32_t> ids, type_ids, attention_mask;
  std::vector<std::string> tokens;
};

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual std::size_t added_tokens() const = 0;  // for a single sequence
  virtual void process(Encoded& encoding, bool add_special_tokens) const = 0;
};

std::unique_ptr<Normalizer> make_normalizer(const json& desc);
std::unique_ptr<PreTokenizer> make_pre_tokenizer(const json& desc);
std::unique_ptr<Model> make_model(const json& desc);
std::unique_ptr<PostProcessor> make_post_processor(const json& desc);

// A token id as the file writes it: an integer from 0 to 2^32 - 1. Anything
// else (negative, fractional, larger) is refused rather than converted, which
// would wrap -1 to 4,294,967,295.
inline std::uint32_t read_token_id(const json& value) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    throw LoadError("a token id is not an integer from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Reads a member that may be absent or null, with its default.
template <class T>
T value_or(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->template get<T>();
}

}  // namespace quillory::tokenizer
