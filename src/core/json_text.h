// Writing JSON text straight into a buffer, for the large bodies and replies
// where building a JSON value first costs: a text that needs no escaping
// (printable ASCII other than the quote and the backslash) is copied as it
// is; anything else goes through the JSON writer, so the result is the same
// byte for byte as dump_json would write it.
#pragma once

#include <string>

namespace quillory::json_text {

void append_string(std::string& out, const std::string& text);

}  // namespace quillory::json_text
