// The strict reader of a design sent by the editor. Numbers are taken in
// double precision, exactly as parsed.
#include <array>
#include <utility>

#include "platform/json/payload.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

// Every reader answers either the value or a plain failure text. The text passes unchanged through
// read_field to read_record_arg, which stops at the first failure.
template <class T>
using Read = std::expected<T, std::string>;

// The text describes the value that was found and the kind that was wanted, but not the key, so a
// string sent for any of the six numbers gives the same wording.
std::unexpected<std::string> mismatch(const PayloadJson& found, std::string_view expected) {
  return std::unexpected("invalid type: " + describe_payload_value(found) + ", expected " +
                         std::string(expected));
}

// No range is applied here; create_watermark and update_watermark do that in check_numbers before
// they write.
Read<double> read_number(const PayloadJson& value) {
  if (value.is_number_integer()) {
    // An integer is as good as a fraction, so 50 and 50.0 give the same double. Unsigned values
    // are fetched as such because those above 2^63 - 1 do not fit an int64.
    return value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                      : static_cast<double>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) return value.get<double>();
  return mismatch(value, "f64");
}

Read<std::string> read_string(const PayloadJson& value) {
  if (!value.is_string()) return mismatch(value, "a string");
  return value.get<std::string>();
}

// Two layers: the outer one tells whether the value could be read, the inner one whether there was
// a text. A null is a successful read of no text.
Read<std::optional<std::string>> read_optional_string(const PayloadJson& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Read<std::optional<std::vector<std::uint8_t>>> read_optional_bytes(const PayloadJson& value) {
  if (value.is_null()) return std::optional<std::vector<std::uint8_t>>();
  // Raw bytes need no check per element, since each is already a u8; only the array form below has
  // to prove its range.
  if (value.is_binary()) {
    const auto bytes = byte_list(value);
    return std::optional<std::vector<std::uint8_t>>(std::in_place, bytes.begin(), bytes.end());
  }
  if (!value.is_array()) return mismatch(value, "a sequence");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const PayloadJson& element : value) {
    // A float is refused even when it is whole: 12 is taken, 12.0 is not.
    if (!element.is_number_integer()) return mismatch(element, "u8");
    // The signedness picks the comparison, so a huge unsigned value is never viewed as a negative
    // one. Without the check the cast below would wrap: 256 would become 0 and -1 would become
    // 255.
    const bool in_range = element.is_number_unsigned() ? element.get<std::uint64_t>() <= 255
                                                       : element.get<std::int64_t>() >= 0 &&
                                                             element.get<std::int64_t>() <= 255;
    if (!in_range)
      return std::unexpected("invalid value: integer `" + dump_payload(element) + "`, expected u8");
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

// A variant name as a string, or as {"name": null}.
template <class Enum, std::size_t N>
Read<Enum> read_enum(const PayloadJson& value, const std::array<Enum, N>& values) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // An object {"tiled": null} reads as the text "tiled"; a second key, or a value other than
    // null, makes it a mismatch.
    text = value.begin().key();
  } else {
    return mismatch(value, "a variant name");
  }
  // The list of accepted names grows during the search and is used only if nothing matches. Two
  // names are joined by "or"; of the nine positions, the second to the eighth follow a comma and
  // the ninth follows "or".
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    if (to_string(values[i]) == text) return values[i];
    expected += (i == 0 ? "`" : i + 1 == N ? " or `" : ", `");
    expected += std::string(to_string(values[i])) + "`";
  }
  return std::unexpected("unknown variant `" + text + "`, expected " + expected);
}

// These arrays decide what read_enum accepts: an enumerator left out of them is refused, even if
// to_string has a name for it. Their order is the order in the failure text.
constexpr std::array kTypes = {WatermarkType::text, WatermarkType::image};
constexpr std::array kModes = {WatermarkMode::position, WatermarkMode::tiled};
constexpr std::array kPositions = {
    WatermarkPosition::top_left,      WatermarkPosition::top_center,
    WatermarkPosition::top_right,     WatermarkPosition::middle_left,
    WatermarkPosition::middle_center, WatermarkPosition::middle_right,
    WatermarkPosition::bottom_left,   WatermarkPosition::bottom_center,
    WatermarkPosition::bottom_right};

// The index in this table is the field's number everywhere: in read_field's switch, in
// is_optional_key and in the list form of the input. Moving a key means changing all three.
constexpr std::array<std::string_view, 14> kKeys = {
    "name",         "watermark_type", "text_content", "text_color",     "image_data",
    "image_format", "mode",           "position",     "tile_spacing_x", "tile_spacing_y",
    "size_percent", "opacity",        "rotation",     "margin_percent"};
// Indexes 2 to 5 are text_content, text_color, image_data and image_format. They may be missing
// from an object; a list must still fill their places, with null for no value.
constexpr bool is_optional_key(std::size_t index) { return index >= 2 && index <= 5; }

// Stores field `index` of the input from `value`.
Read<void> read_field(std::size_t index, const PayloadJson& value, CreateWatermarkInput& input) {
  // Moves the value into the field only after a successful read, so a failed one leaves the field
  // as it was. Generic, because the fields differ in type.
  const auto assign = [](auto& field, auto read) -> Read<void> {
    if (!read) return std::unexpected(std::move(read.error()));
    field = std::move(*read);
    return {};
  };
  switch (index) {
    case 0:
      return assign(input.name, read_string(value));
    case 1:
      return assign(input.watermark_type, read_enum(value, kTypes));
    case 2:
      return assign(input.text_content, read_optional_string(value));
    case 3:
      return assign(input.text_color, read_optional_string(value));
    case 4:
      return assign(input.image_data, read_optional_bytes(value));
    case 5:
      return assign(input.image_format, read_optional_string(value));
    case 6:
      return assign(input.mode, read_enum(value, kModes));
    case 7:
      return assign(input.position, read_enum(value, kPositions));
    case 8:
      return assign(input.tile_spacing_x, read_number(value));
    case 9:
      return assign(input.tile_spacing_y, read_number(value));
    case 10:
      return assign(input.size_percent, read_number(value));
    case 11:
      return assign(input.opacity, read_number(value));
    case 12:
      return assign(input.rotation, read_number(value));
    // Only index 13 arrives here, as both loops of read_record_arg stop at kKeys.size().
    default:
      return assign(input.margin_percent, read_number(value));
  }
}

}  // namespace

// The unnamed second parameter carries no data; its type selects this overload for
// CreateWatermarkInput.
std::expected<CreateWatermarkInput, std::string> read_record_arg(
    const PayloadJson& value, std::type_identity<CreateWatermarkInput>) {
  CreateWatermarkInput input;
  if (is_list(value)) {
    // The length is settled first, so value[i] below stays within the list.
    if (list_length(value) != kKeys.size()) {
      return std::unexpected("invalid length " + std::to_string(list_length(value)) +
                             ", expected struct CreateWatermarkInput with 14 elements");
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (auto read = read_field(i, value[i], input); !read) return std::unexpected(read.error());
    }
    return input;
  }
  if (!value.is_object()) return mismatch(value, "struct CreateWatermarkInput");
  // The loop walks the expected keys, not the sent ones: an unknown key is ignored, and of several
  // faulty fields the first in kKeys order is reported.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto found = value.find(kKeys[i]);
    if (found == value.end()) {
      if (is_optional_key(i)) continue;
      return std::unexpected("missing field `" + std::string(kKeys[i]) + "`");
    }
    if (auto read = read_field(i, *found, input); !read) return std::unexpected(read.error());
  }
  return input;
}

}  // namespace quillory
