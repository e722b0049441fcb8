// The single byte range of an HTTP Range header, for the asset scheme.
//
// Only "bytes=a-b", "bytes=a-" and "bytes=-n" are honoured; several ranges or
// any other unit answer the whole file, as HTTP allows.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillory::webview {

struct ByteRange {
  enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0, last = 0;  // inclusive, partial only
  std::uint64_t length() const { return last - first + 1; }
};

ByteRange parse_range(std::string_view header, std::uint64_t size);

}  // namespace quillory::webview
