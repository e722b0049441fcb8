// Argument kinds of the command table and the rules that read them.
//
// A command's parameters are listed as kinds in reading order; each kind
// names its camelCase key and the C++ type the command function receives:
//
//   arg::Int{"folderId"}          std::int64_t   a JSON integer in the i64 range
//   arg::Int32{"id"}              std::int32_t   a JSON integer in the i32 range
//   arg::Bool{"loadImages"}       bool           true or false
//   arg::Text{"name"}             std::string    a JSON string (may be empty)
//   arg::IntList{"imageIds"}      std::vector<std::int64_t>  an array of ints
//   arg::Record<T>{"input"}       T              read by the record's own reader
//   arg::Optional<K>{"key"}       std::optional<K::type>  absent or null: none
//   arg::State{}                  AppState&      the shared state, no key
//   arg::Into{arg::Field{"folderId", &Args::folder_id}, ...}
//                                 Args           each key read into its member
//
// Into is how a command whose function takes an argument struct binds each
// key straight to its member, once: the member's type picks the kind
// (std::int64_t: Int, std::int32_t: Int32, bool: Bool, std::string: Text,
// std::vector<std::int64_t>: IntList, std::optional<T>: Optional of T's kind,
// any other type: Record), the fields are read in the order listed, and the
// first failure is the answer. A member of a member is bound with a second
// pointer: arg::Field{"startTimestamp", &Args::filters, &Filters::start}.
//
// A number written with a fraction or an exponent (3.0), a string ("3"), null
// for a required kind, or an integer out of range is a mismatch. Keys match
// exactly; keys a command does not read are ignored; a payload that is not an
// object has no keys. A failure is the argument-error text
// "invalid args `<key>` for command `<command>`: <reason>".
//
// Record<T> needs, found by argument-dependent lookup in T's namespace:
//   std::expected<T, std::string> read_record_arg(const PayloadJson& value,
//                                                 std::type_identity<T>);
// whose error text (e.g. "missing field `mode`") becomes the reason.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/json/payload.h"
#include "shell/state.h"

namespace quillory {

// The failure text of one argument, ready to answer the call with.
using ArgResult = std::expected<void, std::string>;
template <class T>
using ArgValue = std::expected<T, std::string>;

namespace arg {

struct Int {
  std::string_view key;
  using type = std::int64_t;
};
struct Int32 {
  std::string_view key;
  using type = std::int32_t;
};
struct Bool {
  std::string_view key;
  using type = bool;
};
struct Text {
  std::string_view key;
  using type = std::string;
};
struct IntList {
  std::string_view key;
  using type = std::vector<std::int64_t>;
};
template <class T>
struct Record {
  std::string_view key;
  using type = T;
};
template <class K>
struct Optional {
  constexpr explicit Optional(std::string_view k) : kind{k} {}
  K kind;
  using type = std::optional<typename K::type>;
};
struct State {
  using type = std::reference_wrapper<AppState>;
};

// The kind that reads a member of type M.
template <class M>
struct KindOf {
  using type = Record<M>;
};
template <>
struct KindOf<std::int64_t> {
  using type = Int;
};
template <>
struct KindOf<std::int32_t> {
  using type = Int32;
};
template <>
struct KindOf<bool> {
  using type = Bool;
};
template <>
struct KindOf<std::string> {
  using type = Text;
};
template <>
struct KindOf<std::vector<std::int64_t>> {
  using type = IntList;
};
template <class T>
struct KindOf<std::optional<T>> {
  using type = Optional<typename KindOf<T>::type>;
};

// One key of an argument struct S and the member (Path: one pointer, or an
// outer and an inner one) it is read into.
template <class S, class... Path>
struct Field {
  using owner = S;
  std::string_view key;
  std::tuple<Path...> path;
  constexpr Field(std::string_view k, Path... p) : key(k), path(p...) {}

  // The member of `value` the key is read into.
  constexpr auto& target(S& value) const {
    return std::apply(
        [&value](auto... p) -> auto& { return reach(value, p...); }, path);
  }
  // The kind that reads it.
  constexpr auto kind() const {
    using Kind = typename KindOf<std::remove_cvref_t<decltype(target(std::declval<S&>()))>>::type;
    return Kind{key};
  }

 private:
  template <class T, class P, class... Rest>
  static constexpr auto& reach(T& value, P pointer, Rest... rest) {
    if constexpr (sizeof...(Rest) == 0) {
      return value.*pointer;
    } else {
      return reach(value.*pointer, rest...);
    }
  }
};
template <class S, class M>
Field(std::string_view, M S::*) -> Field<S, M S::*>;
template <class S, class A, class M>
Field(std::string_view, A S::*, M A::*) -> Field<S, A S::*, M A::*>;

// Every field of the command's argument struct S, in reading order.
template <class S, class... Fields>
struct Into {
  using type = S;
  std::tuple<Fields...> fields;
  constexpr explicit Into(Fields... f) : fields(f...) {}
};
template <class First, class... Rest>
Into(First, Rest...) -> Into<typename First::owner, First, Rest...>;

using OptInt = Optional<Int>;
using OptText = Optional<Text>;
using OptIntList = Optional<IntList>;

}  // namespace arg

// Conversion of one present, non-absent value; the reason on a mismatch.
ArgValue<std::int64_t> convert_arg(const PayloadJson& value, arg::Int);
ArgValue<std::int32_t> convert_arg(const PayloadJson& value, arg::Int32);
ArgValue<bool> convert_arg(const PayloadJson& value, arg::Bool);
ArgValue<std::string> convert_arg(const PayloadJson& value, arg::Text);
ArgValue<std::vector<std::int64_t>> convert_arg(const PayloadJson& value, arg::IntList);
template <class T>
ArgValue<T> convert_arg(const PayloadJson& value, arg::Record<T>) {
  return read_record_arg(value, std::type_identity<T>{});
}

// How a mismatch is worded: "invalid type: string \"3\", expected i64".
std::string mismatch_reason(const PayloadJson& found, std::string_view expected);

// The full rejection text of an argument failure.
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);

namespace arg_detail {

// The payload's member under `key`; nullptr when absent or not an object.
const PayloadJson* find_member(const PayloadJson& payload, std::string_view key);
std::string missing_reason(std::string_view command, std::string_view key);
std::string bytes_reason(std::string_view command, std::string_view key);

}  // namespace arg_detail

// Reads one parameter of `command` from `payload` by the rules above.
template <class K>
ArgValue<typename K::type> read_arg(std::string_view command, const PayloadJson& payload, const K& kind) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(arg_error_text(command, kind.key, reason));
  };
  if (payload.is_binary()) return fail(arg_detail::bytes_reason(command, kind.key));
  const PayloadJson* value = arg_detail::find_member(payload, kind.key);
  if (value == nullptr) return fail(arg_detail::missing_reason(command, kind.key));
  auto converted = convert_arg(*value, kind);
  if (!converted) return fail(std::move(converted.error()));
  return std::move(*converted);
}

template <class K>
ArgValue<std::optional<typename K::type>> read_arg(std::string_view command, const PayloadJson& payload,
                                                   const arg::Optional<K>& optional) {
  const K& kind = optional.kind;
  if (payload.is_binary()) {
    return std::unexpected(
        arg_error_text(command, kind.key, arg_detail::bytes_reason(command, kind.key)));
  }
  const PayloadJson* value = arg_detail::find_member(payload, kind.key);
  if (value == nullptr || value->is_null()) return std::optional<typename K::type>();
  auto converted = convert_arg(*value, kind);
  if (!converted) return std::unexpected(arg_error_text(command, kind.key, converted.error()));
  return std::optional<typename K::type>(std::move(*converted));
}

// Reads every field in order into a default-made S; the first failure wins.
template <class S, class... Fields>
ArgValue<S> read_arg(std::string_view command, const PayloadJson& payload,
                     const arg::Into<S, Fields...>& into) {
  S value{};
  std::optional<std::string> failure;
  const auto read_one = [&](const auto& field) {
    if (failure) return;
    auto read = read_arg(command, payload, field.kind());
    if (read) {
      field.target(value) = std::move(*read);
    } else {
      failure = std::move(read.error());
    }
  };
  std::apply([&](const auto&... field) { (read_one(field), ...); }, into.fields);
  if (failure) return std::unexpected(std::move(*failure));
  return value;
}

inline ArgValue<std::reference_wrapper<AppState>> read_arg(std::string_view, const PayloadJson&,
                                                           const arg::State&) {
  return std::ref(app_state());
}

}  // namespace quillory
