#include "platform/json/payload.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quillory {
namespace {

// Builds the value as the JSON library's own reader would, except that an
// array below the top level collects its elements as bytes for as long as
// every one is a byte value, and ends as bytes when it is long enough.
class PayloadBuilder {
 public:
  using number_integer_t = PayloadJson::number_integer_t;
  using number_unsigned_t = PayloadJson::number_unsigned_t;
  using number_float_t = PayloadJson::number_float_t;
  using string_t = PayloadJson::string_t;
  using binary_t = PayloadJson::binary_t;

  PayloadJson take() { return std::move(root_); }

  bool null() { return place(PayloadJson()); }
  bool boolean(bool value) { return place(PayloadJson(value)); }
  bool number_integer(number_integer_t value) { return place(PayloadJson(value)); }
  bool number_unsigned(number_unsigned_t value) {
    if (!open_.empty() && open_.back().bytes_only && value <= 255) {
      open_.back().bytes.push_back(static_cast<std::uint8_t>(value));
      return true;
    }
    return place(PayloadJson(value));
  }
  bool number_float(number_float_t value, const string_t&) { return place(PayloadJson(value)); }
  bool string(string_t& value) { return place(PayloadJson(std::move(value))); }
  bool binary(binary_t& value) { return place(PayloadJson::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(PayloadJson::object(), false); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }

  // The top-level value is never turned into bytes: a payload that is a list
  // must still read as a list that has no keys.
  bool start_array(std::size_t) { return open(PayloadJson::array(), !open_.empty()); }
  bool end_array() {
    Open& array = open_.back();
    if (array.bytes_only && array.bytes.size() >= kByteListMinLength) {
      *array.value = PayloadJson::binary(std::move(array.bytes));
    } else {
      spell_out(array);
    }
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct Open {
    PayloadJson* value;  // the object or array being filled
    bool bytes_only;
    std::vector<std::uint8_t> bytes;  // the array's elements while bytes_only
  };

  // The elements collected as bytes become ordinary numbers again.
  static void spell_out(Open& array) {
    if (!array.bytes_only) return;
    array.bytes_only = false;
    auto& elements = array.value->get_ref<PayloadJson::array_t&>();
    elements.reserve(array.bytes.size());
    for (const std::uint8_t byte : array.bytes) {
      elements.emplace_back(static_cast<number_unsigned_t>(byte));
    }
    array.bytes = {};
  }

  // Puts `value` where the text has it and returns where it now lives. A
  // container's address stays valid while it is open: nothing is added to
  // its parent until it is closed.
  PayloadJson* put(PayloadJson value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& parent = open_.back();
    if (parent.value->is_object()) {
      make_room_for_a_member(parent.value->get_ref<PayloadJson::object_t&>());
      PayloadJson& slot = (*parent.value)[key_];
      slot = std::move(value);
      return &slot;
    }
    spell_out(parent);
    auto& elements = parent.value->get_ref<PayloadJson::array_t&>();
    elements.push_back(std::move(value));
    return &elements.back();
  }
  // An object's members are pairs with a constant key, which the vector
  // holding them copies instead of moving when it grows; and a copy of a
  // value recurses as deep as the value is nested, which the page chooses (a
  // second key after a member nested 200,000 deep overflowed the stack). So
  // the members are moved, key by key, before the vector would grow.
  static void make_room_for_a_member(PayloadJson::object_t& members) {
    if (members.size() < members.capacity()) return;
    PayloadJson::object_t grown;
    grown.reserve(std::max<std::size_t>(4, members.capacity() * 2));
    for (auto& [name, value] : members) grown.emplace_back(name, std::move(value));
    members.swap(grown);
  }
  bool place(PayloadJson value) {
    put(std::move(value));
    return true;
  }
  bool open(PayloadJson container, bool bytes_only) {
    PayloadJson* placed = put(std::move(container));
    open_.push_back(Open{placed, bytes_only, {}});
    return true;
  }

  PayloadJson root_;
  std::vector<Open> open_;
  string_t key_;
};

}  // namespace

std::optional<PayloadJson> read_payload(std::string_view text) {
  PayloadBuilder builder;
  if (!PayloadJson::sax_parse(text, &builder, PayloadJson::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  return builder.take();
}

std::string describe_payload_value(const PayloadJson& value) {
  switch (value.type()) {
    case PayloadJson::value_t::null:
      return "null";
    case PayloadJson::value_t::boolean:
      return "boolean `" + dump_payload(value) + "`";
    case PayloadJson::value_t::number_integer:
    case PayloadJson::value_t::number_unsigned:
      return "integer `" + dump_payload(value) + "`";
    case PayloadJson::value_t::number_float:
      return "floating point `" + dump_payload(value) + "`";
    case PayloadJson::value_t::string:
      return "string " + dump_payload(value);
    case PayloadJson::value_t::array:
    case PayloadJson::value_t::binary:  // a long list of byte values, as read_payload holds it
      return "sequence";
    case PayloadJson::value_t::object:
      return "map";
    case PayloadJson::value_t::discarded:
      break;
  }
  return "unknown value";
}

}  // namespace quillory
