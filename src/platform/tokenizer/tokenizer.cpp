// Loading a definition and running its pipeline. The stages live in their own
// files; this one wires them and applies truncation and padding.
#include "platform/tokenizer/tokenizer.h"

#include <fstream>
#include <sstream>

#include "platform/tokenizer/detail/added_vocabulary.h"
#include "platform/tokenizer/detail/components.h"
#include "platform/tokenizer/detail/models.h"
#include "platform/tokenizer/detail/unicode.h"

namespace quillory {

using tokenizer::json;
using tokenizer::LoadError;

// A null normalizer, pre_tokenizer or post_processor means that stage is left out. The model is
// always set by from_json().
struct Tokenizer::Impl {
  std::unique_ptr<tokenizer::Normalizer> normalizer;
  std::unique_ptr<tokenizer::PreTokenizer> pre_tokenizer;
  std::unique_ptr<tokenizer::Model> model;
  std::unique_ptr<tokenizer::PostProcessor> post_processor;
  tokenizer::AddedVocabulary added;
  std::optional<TruncationParams> truncation;
  std::optional<PaddingParams> padding;
};

namespace {

// An explicit type wins; otherwise the fields are tested in turn, and what matches none of them is
// taken as WordLevel. The order matters, as merges are looked for before the shape of the
// vocabulary.
std::unique_ptr<tokenizer::Model> make_model(const json& desc) {
  std::string type;
  if (const auto it = desc.find("type"); it != desc.end() && !it->is_null()) {
    type = it->get<std::string>();
  } else if (desc.contains("merges")) {
    // Early definitions leave the model type out; the fields tell it.
    type = "BPE";
  } else if (desc.contains("vocab") && desc.at("vocab").is_array()) {
    type = "Unigram";
  } else if (desc.contains("max_input_chars_per_word")) {
    type = "WordPiece";
  } else {
    type = "WordLevel";
  }
  if (type == "WordPiece") return tokenizer::make_wordpiece(desc);
  if (type == "BPE") return tokenizer::make_bpe(desc);
  if (type == "Unigram") return tokenizer::make_unigram(desc);
  if (type == "WordLevel") return tokenizer::make_wordlevel(desc);
  throw LoadError("unsupported model type " + type);
}

// Shared by truncation and padding, whose enums are separate types. A missing direction means
// right.
template <class Enum>
Enum read_direction(const json& desc, Enum left, Enum right) {
  const auto name = tokenizer::value_or<std::string>(desc, "direction", "Right");
  if (name == "Left") return left;
  if (name == "Right") return right;
  throw LoadError("unknown direction " + name);
}

// Null means no truncation. max_length is required, and unknown names throw so that they surface
// at load time.
std::optional<TruncationParams> read_truncation(const json& desc) {
  if (desc.is_null()) return std::nullopt;
  TruncationParams p;
  p.max_length = desc.at("max_length").get<std::size_t>();
  p.stride = tokenizer::value_or<std::size_t>(desc, "stride", 0);
  const auto strategy = tokenizer::value_or<std::string>(desc, "strategy", "LongestFirst");
  if (strategy == "LongestFirst") {
    p.strategy = TruncationStrategy::longest_first;
  } else if (strategy == "OnlyFirst") {
    p.strategy = TruncationStrategy::only_first;
  } else if (strategy == "OnlySecond") {
    p.strategy = TruncationStrategy::only_second;
  } else {
    throw LoadError("unknown truncation strategy " + strategy);
  }
  p.direction = read_direction(desc, TruncationDirection::left, TruncationDirection::right);
  return p;
}

// The strategy is either an object such as {"Fixed": 128} or the string "BatchLongest". The second
// leaves fixed_length empty, and pad() then starts from the sequence's own length.
std::optional<PaddingParams> read_padding(const json& desc) {
  if (desc.is_null()) return std::nullopt;
  PaddingParams p;
  const auto& strategy = desc.at("strategy");
  if (strategy.is_object() && strategy.contains("Fixed")) {
    p.fixed_length = strategy.at("Fixed").get<std::size_t>();
  } else if (!(strategy.is_string() && strategy.get<std::string>() == "BatchLongest")) {
    throw LoadError("unknown padding strategy " + strategy.dump());
  }
  p.pad_to_multiple_of = tokenizer::value_or<std::size_t>(desc, "pad_to_multiple_of", 0);
  p.direction = read_direction(desc, PaddingDirection::left, PaddingDirection::right);
  p.pad_id = tokenizer::value_or<std::uint32_t>(desc, "pad_id", 0);
  p.pad_type_id = tokenizer::value_or<std::uint32_t>(desc, "pad_type_id", 0);
  p.pad_token = tokenizer::value_or<std::string>(desc, "pad_token", "[PAD]");
  return p;
}

std::vector<tokenizer::AddedToken> read_added_tokens(const json& desc) {
  std::vector<tokenizer::AddedToken> out;
  if (desc.is_null()) return out;
  for (const auto& t : desc) {
    out.push_back({t.at("content").get<std::string>(), tokenizer::value_or(t, "single_word", false),
                   tokenizer::value_or(t, "lstrip", false), tokenizer::value_or(t, "rstrip", false),
                   tokenizer::value_or(t, "normalized", true),
                   tokenizer::value_or(t, "special", false)});
  }
  return out;
}

// Treats a missing key like an explicit null, which the readers take as stage not configured. The
// null value is static because a reference to it is returned; other results point into root and
// live only as long as it does.
const json& member(const json& root, const char* key) {
  static const json null_value;
  const auto it = root.find(key);
  return it == root.end() ? null_value : *it;
}

// Needs from + count to be at most v.size(). The tail goes first, while from + count still counts
// from the original start.
template <class T>
void keep_range(std::vector<T>& v, std::size_t from, std::size_t count) {
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(from + count), v.end());
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(from));
}

void truncate(tokenizer::Encoded& e, const TruncationParams& params, std::size_t reserved) {
  // No room left beside the special tokens empties the sequence, whatever
  // the strategy.
  const std::size_t max_length = params.max_length > reserved ? params.max_length - reserved : 0;
  const std::size_t n = e.ids.size();
  if (n <= max_length) return;
  // There is only one sequence, so this strategy has nothing it may shorten. The error comes only
  // when the text is too long and some room is left.
  if (max_length > 0 && params.strategy == TruncationStrategy::only_second) {
    throw tokenizer::EncodeError("Truncation error: Second sequence not provided");
  }
  // With a limit of 8, 2 reserved and 10 ids, 6 are kept: ids 0 to 5 when cutting on the right, 4
  // to 9 when cutting on the left. The four vectors are cut alike to stay aligned.
  const std::size_t from = params.direction == TruncationDirection::right ? 0 : n - max_length;
  keep_range(e.ids, from, max_length);
  keep_range(e.type_ids, from, max_length);
  keep_range(e.attention_mask, from, max_length);
  keep_range(e.tokens, from, max_length);
}

// Only lengthens: a sequence already at or above the target is left as it is.
void pad(tokenizer::Encoded& e, const PaddingParams& params) {
  std::size_t target = params.fixed_length.value_or(e.ids.size());
  if (params.pad_to_multiple_of > 0 && target % params.pad_to_multiple_of != 0) {
    // Rounds up to the next multiple: 10 ids with a multiple of 8 become 10 + 8 - 2 = 16.
    target += params.pad_to_multiple_of - target % params.pad_to_multiple_of;
  }
  if (e.ids.size() >= target) return;
  const std::size_t extra = target - e.ids.size();
  const bool left = params.direction == PaddingDirection::left;
  // Inserts the same number of entries on the same side of each vector, so position i keeps
  // describing one token in all four.
  auto grow = [&](auto& v, auto value) { v.insert(left ? v.begin() : v.end(), extra, value); };
  grow(e.ids, params.pad_id);
  grow(e.type_ids, params.pad_type_id);
  // Mask 0 tells the model to ignore the padding.
  grow(e.attention_mask, std::uint32_t{0});
  grow(e.tokens, params.pad_token);
}

}  // namespace

// The special members are defined here, where Impl is complete, as destroying it through the
// pointer requires. A moved-from tokenizer has no Impl left and may only be assigned to or
// destroyed.
Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// Parsing errors, missing fields and LoadError arrive as exceptions and leave as the error string,
// so a caller gets either a complete tokenizer or a message.
std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view json_text) {
  try {
    const json root = json::parse(json_text);
    if (!root.is_object()) return std::unexpected("tokenizer definition is not a JSON object");
    if (!root.contains("model")) return std::unexpected("tokenizer definition has no model");
    auto impl = std::make_unique<Impl>();
    impl->normalizer = tokenizer::make_normalizer(member(root, "normalizer"));
    impl->pre_tokenizer = tokenizer::make_pre_tokenizer(member(root, "pre_tokenizer"));
    impl->model = make_model(root.at("model"));
    impl->post_processor = tokenizer::make_post_processor(member(root, "post_processor"));
    // Has to come after the normalizer and the model, since it is built from both.
    impl->added = tokenizer::AddedVocabulary(read_added_tokens(member(root, "added_tokens")),
                                             *impl->model, impl->normalizer.get());
    impl->truncation = read_truncation(member(root, "truncation"));
    impl->padding = read_padding(member(root, "padding"));
    return Tokenizer(std::move(impl));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, without line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return from_json(text.str());
}

// The stages run in a fixed order: added tokens and normalizing, pre-tokenizing, model,
// truncation, post-processing, padding. Errors thrown on the way are returned as text.
std::expected<TokenizerEncoding, std::string> Tokenizer::encode(std::string_view text,
                                                                bool add_special_tokens) const {
  // The stages decode the text as UTF-8, so malformed input is turned away before any of them
  // runs.
  if (!tokenizer::validate_utf8(text)) return std::unexpected("text is not valid UTF-8");
  try {
    auto pieces = impl_->added.extract_and_normalize(std::string(text), impl_->normalizer.get());
    if (impl_->pre_tokenizer) impl_->pre_tokenizer->pre_tokenize(pieces);
    tokenizer::Encoded e;
    std::vector<tokenizer::Token> tokens;
    for (const auto& piece : pieces) {
      // An added token already has its id and bypasses the model; other pieces may yield several
      // tokens, appended in text order.
      if (piece.added_id) {
        tokens.push_back({*piece.added_id, piece.text});
      } else if (!piece.text.empty()) {
        impl_->model->tokenize(piece.text, tokens);
      }
    }
    for (auto& t : tokens) {
      e.ids.push_back(t.id);
      e.tokens.push_back(std::move(t.value));
    }
    // Starting values, with type 0 and all positions attended to; a template may set other type
    // ids and padding adds mask zeros.
    e.type_ids.assign(e.ids.size(), 0);
    e.attention_mask.assign(e.ids.size(), 1);
    if (impl_->truncation) {
      // Truncation runs before the special tokens are added, so they are not cut off, and their
      // number is set aside. With add_special_tokens false nothing is added and the text may use
      // the full limit.
      const std::size_t reserved =
          add_special_tokens && impl_->post_processor ? impl_->post_processor->added_tokens() : 0;
      truncate(e, *impl_->truncation, reserved);
    }
    if (impl_->post_processor) impl_->post_processor->process(e, add_special_tokens);
    // Padding comes last so that the target length counts the special tokens and the filler lies
    // outside them.
    if (impl_->padding) pad(e, *impl_->padding);
    return TokenizerEncoding{std::move(e.ids), std::move(e.type_ids), std::move(e.attention_mask),
                             std::move(e.tokens)};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

const std::optional<TruncationParams>& Tokenizer::truncation() const { return impl_->truncation; }
// Takes effect with the next encode(); nullopt turns truncation off. It writes to state that
// encode() reads without a lock, so the two must not run at the same time. The same holds for
// set_padding().
void Tokenizer::set_truncation(std::optional<TruncationParams> params) {
  impl_->truncation = std::move(params);
}
const std::optional<PaddingParams>& Tokenizer::padding() const { return impl_->padding; }
void Tokenizer::set_padding(std::optional<PaddingParams> params) {
  impl_->padding = std::move(params);
}

}  // namespace quillory
