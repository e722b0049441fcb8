// UTF-8 validation for texts that come from outside (environment, files).
#pragma once

#include <string_view>

namespace quillory {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace quillory
