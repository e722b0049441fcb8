// Visible escapes for text that must stay on one log line.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// Appends `text` with control characters escaped: \n, \r, \t, \0, and
// \u{hex} for the others (DEL included). With `escape_quotes`, a double quote
// and a backslash are preceded by a backslash as well.
void append_escaped(std::string& out, std::string_view text, bool escape_quotes);

}  // namespace quillory
