// Paths as text. File names are bytes; records, logs and lookups want UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Between double quotes, each byte outside valid UTF-8 as \xNN, for log lines.
std::string quoted_with_escapes(std::string_view bytes);

}  // namespace quillory
