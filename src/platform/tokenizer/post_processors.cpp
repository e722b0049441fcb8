// Post-processors: wrap the encoded sequence in the model's special tokens.
#include <unordered_map>

#include "platform/tokenizer/detail/components.h"

namespace quillory::tokenizer {
namespace {

// ids and tokens run in parallel: ids[i] is the number for the text tokens[i], so both must have
// the same length.
struct SpecialTokens {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
};

// One element of a single-sequence template: special tokens or the sequence.
struct TemplateItem {
  // When true, special stays empty and the encoded sequence goes here.
  bool is_sequence;
  SpecialTokens special;
  std::uint32_t type_id;
};

// Type ids and mask entries are counted from special.ids, so the four output vectors stay the same
// length only if ids and tokens do. Special tokens get mask 1, as they are real input and not
// padding.
void append(Encoded& out, const SpecialTokens& special, std::uint32_t type_id) {
  out.ids.insert(out.ids.end(), special.ids.begin(), special.ids.end());
  out.tokens.insert(out.tokens.end(), special.tokens.begin(), special.tokens.end());
  out.type_ids.insert(out.type_ids.end(), special.ids.size(), type_id);
  out.attention_mask.insert(out.attention_mask.end(), special.ids.size(), 1);
}

// The sequence keeps its own attention mask, but its type ids are replaced by the one the template
// gives.
void append(Encoded& out, const Encoded& sequence, std::uint32_t type_id) {
  out.ids.insert(out.ids.end(), sequence.ids.begin(), sequence.ids.end());
  out.tokens.insert(out.tokens.end(), sequence.tokens.begin(), sequence.tokens.end());
  out.type_ids.insert(out.type_ids.end(), sequence.ids.size(), type_id);
  out.attention_mask.insert(out.attention_mask.end(), sequence.attention_mask.begin(),
                            sequence.attention_mask.end());
}

class Template final : public PostProcessor {
 public:
  explicit Template(std::vector<TemplateItem> items) : items_(std::move(items)) {}

  // Sequence items hold no special tokens and add 0, so a cls, sequence, sep template gives 1 + 0
  // + 1 = 2. Truncation subtracts this number from its limit before process() runs.
  std::size_t added_tokens() const override {
    std::size_t n = 0;
    for (const auto& item : items_) n += item.special.ids.size();
    return n;
  }

  void process(Encoded& encoding, bool add_special_tokens) const override {
    if (!add_special_tokens) return;
    // Built aside because the items read from encoding while the result grows; the move at the end
    // replaces it in one step.
    Encoded out;
    for (const auto& item : items_) {
      if (item.is_sequence) {
        append(out, encoding, item.type_id);
      } else {
        append(out, item.special, item.type_id);
      }
    }
    encoding = std::move(out);
  }

 private:
  std::vector<TemplateItem> items_;
};

class NoOp final : public PostProcessor {
 public:
  std::size_t added_tokens() const override { return 0; }
  void process(Encoded&, bool) const override {}
};

// Runs its parts in order, each wrapping the output of the one before. The counts add up the same
// way, so room is reserved for the tokens of all parts.
class ProcessorSequence final : public PostProcessor {
 public:
  explicit ProcessorSequence(std::vector<std::unique_ptr<PostProcessor>> parts)
      : parts_(std::move(parts)) {}
  std::size_t added_tokens() const override {
    std::size_t n = 0;
    for (const auto& p : parts_) n += p->added_tokens();
    return n;
  }
  void process(Encoded& encoding, bool add_special_tokens) const override {
    for (const auto& p : parts_) p->process(encoding, add_special_tokens);
  }

 private:
  std::vector<std::unique_ptr<PostProcessor>> parts_;
};

// The JSON pair is text first, id second, the reverse of the field order in SpecialTokens.
SpecialTokens token_pair(const json& pair) {
  return {{read_token_id(pair.at(1))}, {pair.at(0).get<std::string>()}};
}

// Builds the fixed layout cls, sequence, sep, all with type id 0, so both wrapping types share the
// code of Template.
std::unique_ptr<PostProcessor> make_wrapping(const json& desc) {
  return std::make_unique<Template>(std::vector<TemplateItem>{
      {false, token_pair(desc.at("cls")), 0},
      {true, {}, 0},
      {false, token_pair(desc.at("sep")), 0},
  });
}

// Reads the special token table first, because the pieces of the template refer to it by name. One
// name may stand for several tokens, which are then inserted together.
std::unique_ptr<PostProcessor> make_template(const json& desc) {
  std::unordered_map<std::string, SpecialTokens> specials;
  for (const auto& [name, entry] : desc.at("special_tokens").items()) {
    SpecialTokens s{{}, entry.at("tokens").get<std::vector<std::string>>()};
    const json& ids = entry.at("ids");
    if (!ids.is_array()) throw LoadError("special token " + name + " has no id list");
    for (const auto& id : ids) s.ids.push_back(read_token_id(id));
    // An uneven entry would leave ids and tokens of the output with different lengths after
    // append(), so it is refused at load time.
    if (s.ids.size() != s.tokens.size()) throw LoadError("special token " + name + " is uneven");
    specials.emplace(name, std::move(s));
  }
  std::vector<TemplateItem> items;
  for (const auto& piece : desc.at("single")) {
    if (const auto it = piece.find("Sequence"); it != piece.end()) {
      // Encoding handles one text at a time, so "A", the first sequence, is the only one that can
      // be filled in.
      if (it->at("id").get<std::string>() != "A") {
        throw LoadError("single template refers to the second sequence");
      }
      items.push_back({true, {}, value_or<std::uint32_t>(*it, "type_id", 0)});
    } else if (const auto sp = piece.find("SpecialToken"); sp != piece.end()) {
      const auto name = sp->at("id").get<std::string>();
      const auto found = specials.find(name);
      if (found == specials.end()) throw LoadError("template names missing special token " + name);
      // Copied and not moved, since a template may name the same special token more than once.
      items.push_back({false, found->second, value_or<std::uint32_t>(*sp, "type_id", 0)});
    } else {
      throw LoadError("unknown template piece " + piece.dump());
    }
  }
  return std::make_unique<Template>(std::move(items));
}

}  // namespace

// A null description gives a null pointer, which the caller takes as no post-processing; an
// unknown type throws.
std::unique_ptr<PostProcessor> make_post_processor(const json& desc) {
  if (desc.is_null()) return nullptr;
  const auto type = desc.at("type").get<std::string>();
  if (type == "TemplateProcessing") return make_template(desc);
  if (type == "BertProcessing" || type == "RobertaProcessing") return make_wrapping(desc);
  // Byte-level post-processing only moves offsets, which encodings here do
  // not carry.
  if (type == "ByteLevel") return std::make_unique<NoOp>();
  if (type == "Sequence") {
    std::vector<std::unique_ptr<PostProcessor>> parts;
    for (const auto& p : desc.at("processors")) {
      // Null entries are dropped here, so ProcessorSequence can call its parts without checking
      // them. The recursion also allows a sequence inside a sequence.
      if (auto pp = make_post_processor(p)) parts.push_back(std::move(pp));
    }
    return std::make_unique<ProcessorSequence>(std::move(parts));
  }
  throw LoadError("unsupported post-processor type " + type);
}

}  // namespace quillory::tokenizer
