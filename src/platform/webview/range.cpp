/*
 * Turns a Range header and a file size into inclusive first and last offsets, giving a default
 * ByteRange for malformed or multi-range headers.
 */
#include "platform/webview/detail/range.h"

#include <charconv>
#include <optional>

namespace quillory::webview {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end rejects trailing characters such as "5x"; overflow fails
  // through ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  std::string_view desc = header.substr(kUnit.size());
  const size_t dash = desc.find('-');
  if (dash == std::string_view::npos || desc.find(',') != std::string_view::npos) return {};
  const std::string_view from = desc.substr(0, dash), to = desc.substr(dash + 1);
  ByteRange range{ByteRange::Kind::partial};
  if (from.empty()) {  // suffix: the last n bytes
    auto n = number(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    // With size 1000, "-300" gives 700 to 999, and "-2000" the whole file.
    range.first = *n >= size ? 0 : size - *n;
    range.last = size - 1;
    return range;
  }
  auto first = number(from);
  if (!first) return {};
  // An open end borrows first to pass the order check; the real end waits until first < size is
  // known, so size - 1 cannot wrap.
  auto last = to.empty() ? std::optional<std::uint64_t>(*first) : number(to);
  if (!last || *last < *first) return {};
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  if (to.empty()) last = size - 1;
  range.first = *first;
  range.last = *last >= size ? size - 1 : *last;
  return range;
}

}  // namespace quillory::webview
