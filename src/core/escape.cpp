/*
 * Walks the text byte by byte and appends to whatever out already holds, so callers can build a
 * line in pieces.
 */
#include "core/detail/escape.h"

#include <cstdio>

namespace quillory {

void append_escaped(std::string& out, std::string_view text, bool escape_quotes) {
  for (char ch : text) {
    // Unsigned, so UTF-8 bytes from 0x80 up pass the range test below unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (escape_quotes && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(ch);
      continue;
    }
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      }
    }
  }
}

}  // namespace quillory
