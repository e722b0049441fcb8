// Strict readers of the service's reply bodies.
//
// The body is first parsed by nlohmann's SAX parser into a small tree that
// keeps repeated keys and the byte offset of every value (nlohmann's own DOM
// would silently keep the last of two equal keys). The tree is then read into
// the typed record, failing on the first thing that does not fit, in document
// order. Failure texts go to the log only; they carry line and column.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/api.h"

namespace quillory {
namespace {

constexpr std::size_t kMaxDepth = 128;

struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
  std::size_t offset = 0;      // where the value was read
  std::size_t end_offset = 0;  // where a container closed
};

Node node_of(Node::Kind kind) {
  Node node;
  node.kind = kind;
  return node;
}

// Hands the parser one byte at a time and remembers how far it has read, so
// every SAX event knows its position in the body.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* consumed_;
};

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(const std::size_t* consumed) : consumed_(consumed) {}

  bool null() { return add(Node{}) != nullptr; }
  bool boolean(bool value) {
    Node node = node_of(Node::Kind::boolean);
    node.boolean = value;
    return add(std::move(node)) != nullptr;
  }
  bool number_integer(number_integer_t value) {
    Node node = node_of(Node::Kind::integer);
    node.integer = value;
    return add(std::move(node)) != nullptr;
  }
  bool number_unsigned(number_unsigned_t value) {
    Node node = node_of(Node::Kind::unsigned_integer);
    node.unsigned_integer = value;
    return add(std::move(node)) != nullptr;
  }
  bool number_float(number_float_t value, const string_t&) {
    Node node = node_of(Node::Kind::floating);
    node.floating = value;
    return add(std::move(node)) != nullptr;
  }
  bool string(string_t& value) {
    Node node = node_of(Node::Kind::string);
    node.text = std::move(value);
    return add(std::move(node)) != nullptr;
  }
  bool binary(binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(Node::Kind::object); }
  bool key(string_t& value) {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text already names line and column; drop its id prefix.
    std::string what = ex.what();
    if (auto pos = what.find("] ");
        what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    error_ = what;
    return false;
  }

  Node& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  Node* add(Node node) {
    node.offset = *consumed_;
    if (stack_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::array) {
      parent->items.push_back(std::move(node));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(pending_key_), std::move(node));
    return &parent->members.back().second;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(add(node_of(kind)));
    return true;
  }
  bool close() {
    stack_.back()->end_offset = *consumed_;
    stack_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const std::size_t* consumed_;
  Node root_;
  std::vector<Node*> stack_;
  std::string pending_key_;
  std::string error_;
};

template <class T>
using Read = std::expected<T, std::string>;

class Reader {
 public:
  explicit Reader(std::string_view body) : body_(body) {}

  std::string at(std::size_t offset) const {
    offset = std::min(offset, body_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (body_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
  }

  std::unexpected<std::string> invalid_type(const Node& node, std::string_view expected) const {
    return std::unexpected("invalid type: " + describe(node) + ", expected " +
                           std::string(expected) + at(node.offset));
  }

  Read<float> read_f32(const Node& node) const {
    switch (node.kind) {
      case Node::Kind::integer:
        return static_cast<float>(node.integer);
      case Node::Kind::unsigned_integer:
        return static_cast<float>(node.unsigned_integer);
      case Node::Kind::floating:
        return static_cast<float>(node.floating);
      default:
        return invalid_type(node, "f32");
    }
  }

  Read<std::string> read_string(const Node& node) const {
    if (node.kind != Node::Kind::string) return invalid_type(node, "a string");
    return node.text;
  }

  template <class F>
  auto read_list(const Node& node, F read_element) const
      -> Read<std::vector<typename std::invoke_result_t<F, const Node&>::value_type>> {
    using Element = typename std::invoke_result_t<F, const Node&>::value_type;
    if (node.kind != Node::Kind::array) return invalid_type(node, "a sequence");
    std::vector<Element> out;
    out.reserve(node.items.size());
    for (const auto& item : node.items) {
      auto element = read_element(item);
      if (!element) return std::unexpected(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  }

  Read<std::vector<float>> read_vector(const Node& node) const {
    return read_list(node, [this](const Node& n) { return read_f32(n); });
  }

  Read<std::vector<std::vector<float>>> read_vectors(const Node& node) const {
    return read_list(node, [this](const Node& n) { return read_vector(n); });
  }

  // One field of record T: its key and how its value is read into the record.
  template <class T>
  struct Field {
    std::string_view name;
    std::optional<std::string> (*read)(const Reader&, const Node&, T&);
  };

  // A record is an object of its fields (other keys skipped) or an array of
  // its field values in declaration order.
  template <class T, std::size_t N>
  Read<T> read_struct(const Node& node, std::string_view name,
                      const std::array<Field<T>, N>& fields) const {
    const std::string struct_name = "struct " + std::string(name);
    T out{};
    if (node.kind == Node::Kind::array) {
      const std::size_t present = std::min(node.items.size(), N);
      for (std::size_t i = 0; i < present; ++i) {
        if (auto failure = fields[i].read(*this, node.items[i], out)) {
          return std::unexpected(std::move(*failure));
        }
      }
      if (node.items.size() != N) {
        return std::unexpected("invalid length " + std::to_string(node.items.size()) +
                               ", expected " + struct_name + " with " + std::to_string(N) +
                               " elements" + at(node.end_offset));
      }
      return out;
    }
    if (node.kind != Node::Kind::object) return invalid_type(node, struct_name);
    std::array<bool, N> seen{};
    for (const auto& [key, value] : node.members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name != key) continue;
        if (seen[i]) return std::unexpected("duplicate field `" + key + "`" + at(value.offset));
        seen[i] = true;
        if (auto failure = fields[i].read(*this, value, out)) {
          return std::unexpected(std::move(*failure));
        }
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) {
        return std::unexpected("missing field `" + std::string(fields[i].name) + "`" +
                               at(node.end_offset));
      }
    }
    return out;
  }

 private:
  static std::string describe(const Node& node) {
    switch (node.kind) {
      case Node::Kind::null:
        return "null";
      case Node::Kind::boolean:
        return node.boolean ? "boolean `true`" : "boolean `false`";
      case Node::Kind::integer:
        return "integer `" + std::to_string(node.integer) + "`";
      case Node::Kind::unsigned_integer:
        return "integer `" + std::to_string(node.unsigned_integer) + "`";
      case Node::Kind::floating:
        return "floating point `" + nlohmann::json(node.floating).dump() + "`";
      case Node::Kind::string:
        return "string " + nlohmann::json(node.text).dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
      case Node::Kind::array:
        return "sequence";
      case Node::Kind::object:
        return "map";
    }
    return "value";
  }

  std::string_view body_;
};

template <class T>
std::optional<std::string> assign(Read<T> value, T& target) {
  if (!value) return std::move(value.error());
  target = std::move(*value);
  return std::nullopt;
}

// Parses the whole body into a tree; only white space may follow the value.
Read<Node> parse_tree(std::string_view body, const Reader& reader) {
  std::size_t consumed = 0;
  TreeBuilder builder(&consumed);
  const CountingIterator first(body.data(), body.data(), &consumed);
  const CountingIterator last(body.data() + body.size(), body.data(), &consumed);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder);
  if (!ok) {
    std::string message = builder.error();
    if (message.find(" line ") == std::string::npos) message += reader.at(consumed);
    return std::unexpected(message);
  }
  return std::move(builder.root());
}

Read<FaceEmbeddingInfo> read_face_info(const Reader& reader, const Node& node) {
  static constexpr std::array<Reader::Field<FaceEmbeddingInfo>, 2> fields = {{
      {"embeddings",
       [](const Reader& r, const Node& n, FaceEmbeddingInfo& out) {
         return assign(r.read_vectors(n), out.embeddings);
       }},
      {"face_bboxes",
       [](const Reader& r, const Node& n, FaceEmbeddingInfo& out) {
         return assign(r.read_vectors(n), out.face_bboxes);
       }},
  }};
  return reader.read_struct(node, "FaceEmbeddingInfo", fields);
}

template <class T, class F>
Read<T> read_body(std::string_view body, F read_record) {
  const Reader reader(body);
  auto tree = parse_tree(body, reader);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return read_record(reader, *tree);
}

}  // namespace

std::expected<GetEmbeddingResponse, std::string> read_get_embedding_response(
    std::string_view body) {
  return read_body<GetEmbeddingResponse>(body, [](const Reader& reader, const Node& root) {
    static constexpr std::array<Reader::Field<GetEmbeddingResponse>, 1> fields = {{
        {"result", [](const Reader& r, const Node& n,
                      GetEmbeddingResponse& out) { return assign(r.read_vectors(n), out.result); }},
    }};
    return reader.read_struct(root, "GetEmbeddingResponse", fields);
  });
}

std::expected<GetFaceEmbeddingResponse, std::string> read_get_face_embedding_response(
    std::string_view body) {
  return read_body<GetFaceEmbeddingResponse>(body, [](const Reader& reader, const Node& root) {
    static constexpr std::array<Reader::Field<GetFaceEmbeddingResponse>, 1> fields = {{
        {"result",
         [](const Reader& r, const Node& n, GetFaceEmbeddingResponse& out) {
           return assign(r.read_list(n, [&r](const Node& item) { return read_face_info(r, item); }),
                         out.result);
         }},
    }};
    return reader.read_struct(root, "GetFaceEmbeddingResponse", fields);
  });
}

std::expected<GetReimagineResponse, std::string> read_get_reimagine_response(
    std::string_view body) {
  return read_body<GetReimagineResponse>(body, [](const Reader& reader, const Node& root) {
    static constexpr std::array<Reader::Field<GetReimagineResponse>, 2> fields = {{
        {"image", [](const Reader& r, const Node& n,
                     GetReimagineResponse& out) { return assign(r.read_string(n), out.image); }},
        {"prompt", [](const Reader& r, const Node& n,
                      GetReimagineResponse& out) { return assign(r.read_string(n), out.prompt); }},
    }};
    return reader.read_struct(root, "GetReimagineResponse", fields);
  });
}

}  // namespace quillory
