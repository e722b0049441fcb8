// UTF-8 validation for texts that come from outside (environment, files).
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// File names are bytes; records, logs and lookups want UTF-8. Invalid
// sequences become U+FFFD, one per offending byte.
std::string lossy_utf8(std::string_view bytes);
// Between double quotes, each byte outside valid UTF-8 as \xNN, for log lines.
std::string quoted_with_escapes(std::string_view bytes);

}  // namespace quillory
