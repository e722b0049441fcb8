// Strict readers of the service's reply bodies.
//
// nlohmann's SAX parser drives a small typed reader: each JSON event is checked
// against what the record expects at that point and written straight into the
// record, so a reply of many vectors costs no more memory than its result.
// (nlohmann's own DOM would silently keep the last of two equal keys and
// needs a node per number.) The first thing that does not fit, in document
// order, ends the reading; the failure text (for the log only) says what and
// where, with line and column.
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/api.h"

namespace quillory {
namespace {

// Counts every open array and object, skipped ones included. 128 nested containers are accepted
// and the 129th is refused, which bounds the frame stack for hostile or broken replies.
constexpr std::size_t kMaxDepth = 128;

// What a JSON value must be at some point of a reply.
enum class Expect { f32, text, f32_list, f32_lists, face_infos, record, ignored };

// Ties a key to the kind of value it must hold. The position in the field array matters too: it is
// the index given to field_out and the place of the value when a record arrives as an array.
struct FieldLayout {
  std::string_view name;
  Expect expect;
  const struct RecordLayout* record = nullptr;  // for Expect::record
};

// Describes a record so that one reader can fill all reply types. A layout may have at most four
// fields, because Frame::seen has four entries and is indexed by field.
struct RecordLayout {
  std::string_view name;  // as failures name it: "struct <name>"
  std::span<const FieldLayout> fields;
  // Gives the address of a field with its type erased. The reader casts it back according to the
  // field's Expect, so the two must agree: f32_lists means a vector of float vectors, text a
  // std::string.
  void* (*field_out)(void* record, std::size_t index);
};

constexpr std::array kFaceInfoFields = {FieldLayout{"embeddings", Expect::f32_lists},
                                        FieldLayout{"face_bboxes", Expect::f32_lists}};
constexpr RecordLayout kFaceInfoLayout{"FaceEmbeddingInfo", kFaceInfoFields,
                                       [](void* record, std::size_t index) -> void* {
                                         auto* info = static_cast<FaceEmbeddingInfo*>(record);
                                         // The indexes follow kFaceInfoFields; reordering that
                                         // array without changing this line would swap the two
                                         // results.
                                         return index == 0 ? &info->embeddings : &info->face_bboxes;
                                       }};

constexpr std::array kEmbeddingFields = {FieldLayout{"result", Expect::f32_lists}};
constexpr RecordLayout kEmbeddingLayout{
    "GetEmbeddingResponse", kEmbeddingFields, [](void* record, std::size_t) -> void* {
      // With a single field the index can only be 0 and needs no look.
      return &static_cast<GetEmbeddingResponse*>(record)->result;
    }};

constexpr std::array kFaceFields = {FieldLayout{"result", Expect::face_infos}};
constexpr RecordLayout kFaceLayout{"GetFaceEmbeddingResponse", kFaceFields,
                                   [](void* record, std::size_t) -> void* {
                                     return &static_cast<GetFaceEmbeddingResponse*>(record)->result;
                                   }};

constexpr std::array kReimagineFields = {FieldLayout{"image", Expect::text},
                                         FieldLayout{"prompt", Expect::text}};
constexpr RecordLayout kReimagineLayout{"GetReimagineResponse", kReimagineFields,
                                        [](void* record, std::size_t index) -> void* {
                                          auto* reply = static_cast<GetReimagineResponse*>(record);
                                          return index == 0 ? &reply->image : &reply->prompt;
                                        }};

// Where the next value goes and what it must be.
struct Slot {
  Expect expect = Expect::ignored;
  void* out = nullptr;
  // Set only with Expect::record; other kinds leave it null.
  const RecordLayout* record = nullptr;
};

// An open array or object.
struct Frame {
  Slot slot;
  bool is_object = false;
  std::size_t index = 0;               // elements read (array form of a record)
  std::array<bool, 4> seen{};          // fields read (object form of a record)
  std::optional<std::size_t> pending;  // field of the last key; nullopt: skipped key
};

// A null, bool or number as the parser delivered it.
struct Scalar {
  // Callers fill this struct by position, e.g. {unsigned_integer, false, 0, value}, so the order
  // of the members below matters.
  enum class Kind { null, boolean, integer, unsigned_integer, floating };
  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;

  bool is_number() const { return kind != Kind::null && kind != Kind::boolean; }
  // Large integers may lose precision: 16777217 becomes 16777216. Null and booleans would fall to
  // the default branch, so callers ask is_number() first.
  float to_f32() const {
    switch (kind) {
      case Kind::integer:
        return static_cast<float>(integer);
      case Kind::unsigned_integer:
        return static_cast<float>(unsigned_integer);
      default:
        return static_cast<float>(floating);
    }
  }
  // Only built for a failure text.
  std::string describe() const {
    switch (kind) {
      case Kind::null:
        return "null";
      case Kind::boolean:
        return boolean ? "boolean `true`" : "boolean `false`";
      case Kind::integer:
        return "integer `" + std::to_string(integer) + "`";
      case Kind::unsigned_integer:
        return "integer `" + std::to_string(unsigned_integer) + "`";
      case Kind::floating:
        return "floating point `" + nlohmann::json(floating).dump() + "`";
    }
    return "value";
  }
};

// Hands the parser one byte at a time and remembers how far it has read, so
// every SAX event knows its position in the body.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The count lives outside the iterator because the parser works on copies; all of them must
  // update the same number.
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
  // Position alone decides, which is what the parser needs to notice the end of the body.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* consumed_;
};

// The handler nlohmann's parser calls for each event. Every callback returns true to go on or
// false to stop, and fail() has then already stored the reason. A value first asks next_slot() for
// its place; arrays and objects then push a frame that decides the places of their children.
class TypedReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // The root slot points at the caller's record, which must be of the type `desc` describes and
  // must outlive the reading.
  TypedReader(std::string_view body, const RecordLayout& desc, void* out)
      : body_(body), root_{Expect::record, out, &desc} {}

  std::size_t* consumed() { return &consumed_; }
  const std::string& error() const { return error_; }

  bool null() { return scalar(Scalar{Scalar::Kind::null}); }
  bool boolean(bool value) { return scalar(Scalar{Scalar::Kind::boolean, value}); }
  bool number_integer(number_integer_t value) {
    return scalar(Scalar{Scalar::Kind::integer, false, value});
  }
  // The parser reports non-negative integers here and negative ones through number_integer;
  // integers too large for 64 bits arrive as floating point.
  bool number_unsigned(number_unsigned_t value) {
    return scalar(Scalar{Scalar::Kind::unsigned_integer, false, 0, value});
  }
  bool number_float(number_float_t value, const string_t&) {
    return scalar(Scalar{Scalar::Kind::floating, false, 0, 0, value});
  }
  bool string(string_t& value) {
    auto slot = next_slot();
    if (!slot) return false;
    if (slot->expect == Expect::text) {
      *static_cast<std::string*>(slot->out) = std::move(value);
      return true;
    }
    if (slot->expect == Expect::ignored) return true;
    // The text is quoted and escaped for the log. With `replace`, bad UTF-8 becomes a replacement
    // character instead of an exception.
    return invalid_type("string " + nlohmann::json(value).dump(
                                        -1, ' ', false, nlohmann::json::error_handler_t::replace),
                        *slot);
  }
  // JSON text has no binary values; the parser's interface still demands the callback.
  bool binary(binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(/*is_object=*/true); }
  bool start_array(std::size_t) { return open(/*is_object=*/false); }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    // Cleared first, so an unknown key leaves it empty and the value that follows is skipped
    // instead of landing in the previous field.
    frame.pending.reset();
    // An object frame is either a record or skipped content; inside skipped content repeated keys
    // do not matter.
    if (frame.slot.expect != Expect::record) return true;
    const auto fields = frame.slot.record->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      if (frame.seen[i]) return fail("duplicate field `" + name + "`");
      frame.seen[i] = true;
      frame.pending = i;
    }
    return true;
  }

  bool end_object() {
    const Frame& frame = frames_.back();
    if (frame.slot.expect == Expect::record) {
      const auto fields = frame.slot.record->fields;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!frame.seen[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
      }
    }
    frames_.pop_back();
    return true;
  }

  bool end_array() {
    const Frame& frame = frames_.back();
    // Catches only arrays that are too short; an extra element already fails in next_slot(). ["a"]
    // read as GetReimagineResponse stops here with "invalid length 1".
    if (frame.slot.expect == Expect::record && frame.index < frame.slot.record->fields.size()) {
      return fail(invalid_length(frame));
    }
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text names line and column for syntax errors; drop its id prefix.
    error_ = ex.what();
    if (auto pos = error_.find("] ");
        error_.starts_with("[json.exception") && pos != std::string::npos) {
      error_.erase(0, pos + 2);
    }
    // Some failures, such as a number overflow for 1e999, carry no position, so the reader adds
    // its own.
    if (error_.find(" line ") == std::string::npos) error_ += at();
    return false;
  }

 private:
  // The slot of the value that starts now, from the innermost open container.
  std::optional<Slot> next_slot() {
    // No open container means this is the outermost value, which must be the record itself.
    if (frames_.empty()) return root_;
    Frame& frame = frames_.back();
    switch (frame.slot.expect) {
      case Expect::f32_list:
        // `out` stays the list, not one element; scalar() appends to it.
        return Slot{Expect::f32, frame.slot.out};
      case Expect::f32_lists: {
        auto* lists = static_cast<std::vector<std::vector<float>>*>(frame.slot.out);
        // The new list is added before its type is checked. Its address stays good while it is
        // being filled, since the outer vector grows only when the next element starts, after this
        // one has closed.
        return Slot{Expect::f32_list, &lists->emplace_back()};
      }
      case Expect::face_infos: {
        auto* infos = static_cast<std::vector<FaceEmbeddingInfo>*>(frame.slot.out);
        return Slot{Expect::record, &infos->emplace_back(), &kFaceInfoLayout};
      }
      case Expect::record: {
        const RecordLayout& desc = *frame.slot.record;
        std::optional<std::size_t> field = frame.pending;
        if (!frame.is_object) {
          // The index moves on before the check, so a third element for a two-field record is
          // reported as length 3.
          field = frame.index++;
          if (*field >= desc.fields.size()) {
            fail(invalid_length(frame) + " (expected fewer elements in array)");
            return std::nullopt;
          }
        }
        if (!field) return Slot{Expect::ignored};
        const FieldLayout& field_layout = desc.fields[*field];
        return Slot{field_layout.expect, desc.field_out(frame.slot.out, *field),
                    field_layout.record};
      }
      default:
        // Whatever lies inside a skipped container is skipped as well, at any depth.
        return Slot{Expect::ignored};
    }
  }

  // A null, bool or number; numbers are narrowed to float32.
  bool scalar(const Scalar& value) {
    auto slot = next_slot();
    if (!slot) return false;
    if (slot->expect == Expect::ignored) return true;
    if (slot->expect == Expect::f32 && value.is_number()) {
      static_cast<std::vector<float>*>(slot->out)->push_back(value.to_f32());
      return true;
    }
    return invalid_type(value.describe(), *slot);
  }

  bool open(bool is_object) {
    // Returned by value, so it stays usable when the push below reallocates the frames.
    auto slot = next_slot();
    if (!slot) return false;
    if (frames_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    // A record may come as an object or as an array; the list kinds accept only an array. Skipped
    // values take either form.
    const bool fits =
        slot->expect == Expect::ignored || slot->expect == Expect::record ||
        (!is_object && (slot->expect == Expect::f32_list || slot->expect == Expect::f32_lists ||
                        slot->expect == Expect::face_infos));
    if (!fits) return invalid_type(is_object ? "map" : "sequence", *slot);
    Frame frame;
    frame.slot = *slot;
    frame.is_object = is_object;
    frames_.push_back(frame);
    return true;
  }

  bool invalid_type(const std::string& described, const Slot& slot) {
    return fail("invalid type: " + described + ", expected " + expected(slot));
  }

  static std::string expected(const Slot& slot) {
    switch (slot.expect) {
      case Expect::f32:
        return "f32";
      case Expect::text:
        return "a string";
      case Expect::record:
        return "struct " + std::string(slot.record->name);
      // Only the three list kinds get here, as a skipped value fits everything and raises no type
      // error.
      default:
        return "a sequence";
    }
  }

  static std::string invalid_length(const Frame& frame) {
    const RecordLayout& desc = *frame.slot.record;
    return "invalid length " + std::to_string(frame.index) + ", expected struct " +
           std::string(desc.name) + " with " + std::to_string(desc.fields.size()) + " elements";
  }

  bool fail(std::string message) {
    error_ = std::move(message) + at();
    return false;
  }

  std::string at() const {
    // The count is the number of bytes read so far, so a position points just behind the last byte
    // consumed. Columns count bytes, not characters.
    const std::size_t offset = std::min(consumed_, body_.size());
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

  // Kept for working out positions in failure texts; the parser reads through its own iterators.
  std::string_view body_;
  Slot root_;
  // The innermost open container is last.
  std::vector<Frame> frames_;
  std::size_t consumed_ = 0;
  std::string error_;
};

template <class T>
std::expected<T, std::string> read_reply(std::string_view body, const RecordLayout& desc) {
  // Filled while parsing, so it may be half complete on failure; it is then dropped and only the
  // text is returned.
  T out{};
  TypedReader reader(body, desc, &out);
  const CountingIterator first(body.data(), body.data(), reader.consumed());
  const CountingIterator last(body.data() + body.size(), body.data(), reader.consumed());
  // sax_parse is strict by default: it also fails when anything but whitespace follows the value.
  if (!nlohmann::json::sax_parse(first, last, &reader)) return std::unexpected(reader.error());
  return out;
}

}  // namespace

std::expected<GetEmbeddingResponse, std::string> read_get_embedding_response(
    std::string_view body) {
  return read_reply<GetEmbeddingResponse>(body, kEmbeddingLayout);
}

std::expected<GetFaceEmbeddingResponse, std::string> read_get_face_embedding_response(
    std::string_view body) {
  // {"result":[{"embeddings":[[0.5]],"face_bboxes":[[1,2,3,4]]}]} yields one FaceEmbeddingInfo
  // with one vector in each list. The integers are stored as floats.
  return read_reply<GetFaceEmbeddingResponse>(body, kFaceLayout);
}

std::expected<GetReimagineResponse, std::string> read_get_reimagine_response(
    std::string_view body) {
  // The image is taken as any JSON string; whether it is valid base64 is not checked here.
  return read_reply<GetReimagineResponse>(body, kReimagineLayout);
}

}  // namespace quillory
