#include "platform/webview/detail/asset_path.h"

namespace quillory::webview {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only "%" and two hexadecimal digits is an escape. (strtol, used before,
// also took a sign or leading white space, so "%-1" became byte 0xFF and
// "% 3" byte 0x03.)
std::string decode_asset_path(std::string_view encoded) {
  while (encoded.starts_with('/')) encoded.remove_prefix(1);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int high = hex_digit(encoded[i + 1]);
      const int low = hex_digit(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += encoded[i];
  }
  return out;
}

}  // namespace quillory::webview
