/*
 * Converts single JSON values into the C++ types of the argument kinds and words the reasons for
 * refusing them. The read_arg templates find a value with find_member, pass it to the convert_arg
 * overload its kind selects, and wrap a failure's reason with arg_error_text. The converters
 * therefore return bare reasons that name neither command nor key.
 */
#include "shell/command_args.h"

#include <limits>

#include "platform/json/payload.h"

namespace quillory {
namespace {

// Every integer of the i64 range; the parser keeps non-negative numbers as
// unsigned, so those above the signed bound are out of range.
ArgValue<std::int64_t> read_i64(const PayloadJson& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Without this check 9223372036854775808 would turn negative in the cast below.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("invalid value: integer `" + dump_payload(value) + "`, expected " +
                             std::string(expected));
    }
    return static_cast<std::int64_t>(n);
  }
  // Only negative integers get this far, and they already fit; a number such as 3.0 is stored as
  // floating point and falls through to the mismatch.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(mismatch_reason(value, expected));
}

}  // namespace

std::string mismatch_reason(const PayloadJson& found, std::string_view expected) {
  return "invalid type: " + describe_payload_value(found) + ", expected " + std::string(expected);
}

std::string arg_error_text(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

ArgValue<std::int64_t> convert_arg(const PayloadJson& value, arg::Int) { return read_i64(value, "i64"); }

ArgValue<std::int32_t> convert_arg(const PayloadJson& value, arg::Int32) {
  // Passing "i32" makes errors name the narrow type even when the number exceeds i64. 3000000000
  // passes this read and is refused by the range check below.
  auto wide = read_i64(value, "i32");
  if (!wide) return std::unexpected(std::move(wide.error()));
  if (*wide < std::numeric_limits<std::int32_t>::min() ||
      *wide > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("invalid value: integer `" + dump_payload(value) + "`, expected i32");
  }
  return static_cast<std::int32_t>(*wide);
}

ArgValue<bool> convert_arg(const PayloadJson& value, arg::Bool) {
  if (!value.is_boolean()) return std::unexpected(mismatch_reason(value, "a boolean"));
  return value.get<bool>();
}

ArgValue<std::string> convert_arg(const PayloadJson& value, arg::Text) {
  if (!value.is_string()) return std::unexpected(mismatch_reason(value, "a string"));
  return value.get<std::string>();
}

ArgValue<std::vector<std::int64_t>> convert_arg(const PayloadJson& value, arg::IntList) {
  // A binary value is not a JSON array, so it needs its own branch; each byte becomes one list
  // element.
  if (value.is_binary()) {
    const auto bytes = byte_list(value);
    return std::vector<std::int64_t>(bytes.begin(), bytes.end());
  }
  if (!value.is_array()) return std::unexpected(mismatch_reason(value, "a sequence"));
  std::vector<std::int64_t> list;
  list.reserve(value.size());
  for (const PayloadJson& element : value) {
    auto n = read_i64(element, "i64");
    // One bad element rejects the whole list: [1, "3"] fails with the reason for "3", without its
    // position.
    if (!n) return std::unexpected(std::move(n.error()));
    list.push_back(*n);
  }
  return list;
}

namespace arg_detail {

// The pointer refers into payload and is valid only while that lives. A member holding null is
// still found, which lets Optional read it as none while required kinds report a mismatch.
const PayloadJson* find_member(const PayloadJson& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::string missing_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

// Used when the whole payload is binary; read_arg tests for that first, since find_member would
// merely report the key as missing.
std::string bytes_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

}  // namespace arg_detail
}  // namespace quillory
