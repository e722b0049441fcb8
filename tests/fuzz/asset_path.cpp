// The two request paths of the page's URI schemes: app:// paths resolved in
// the embedded front end's table, and asset:// paths decoded to the local
// path that is then checked against the library, with the Range header the
// same requests carry. One input is tried as each.
#include <brotli/encode.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"
#include "core/utf8.h"
#include "platform/webview/detail/asset_path.h"
#include "platform/webview/detail/range.h"

namespace {

using namespace quillory;

struct Page {
  std::string_view key;
  std::string_view content;
};
// Sorted by key, as the generated table is. "/broken.html" holds bytes that
// are not Brotli data: a damaged entry must count as missing.
constexpr std::array<Page, 6> kPages = {{{"/assets/index-1a2b.js", "console.log(1)"},
                                         {"/broken.html", ""},
                                         {"/folder.html", "<p>folder</p>"},
                                         {"/folder/index.html", "<p>folder index</p>"},
                                         {"/index.html", "<p>home</p>"},
                                         {"/settings/index.html", "<p>settings</p>"}}};

struct Table {
  std::vector<std::vector<unsigned char>> packed;
  std::vector<AssetEntry> entries;
  AssetTable table{{}, {}};

  Table() {
    for (const Page& page : kPages) {
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(page.content.size()) + 16);
      std::size_t size = out.size();
      if (page.key == "/broken.html") {
        out = {0xFF, 0x00, 0x13, 0x37};
        size = out.size();
      } else if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                        BROTLI_MODE_TEXT, page.content.size(),
                                        reinterpret_cast<const std::uint8_t*>(page.content.data()),
                                        &size, out.data())) {
        __builtin_trap();
      }
      out.resize(size);
      packed.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < kPages.size(); ++i) {
      entries.push_back(AssetEntry{kPages[i].key, packed[i]});
    }
    table = AssetTable(entries, {});
  }
};

void check_app_path(const AssetTable& table, std::string_view path) {
  if (!is_valid_utf8(percent_decode(path))) __builtin_trap();
  const std::string key = asset_key_for_path(path);
  if (!key.starts_with('/') || !is_valid_utf8(key)) __builtin_trap();
  const auto found = table.resolve(path);
  if (!found) return;
  bool known = false;
  for (const Page& page : kPages) {
    if (page.key == found->key) known = page.content == found->bytes && page.key != "/broken.html";
  }
  if (!known) __builtin_trap();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the path must decode to: leading slashes dropped, each % followed by
// two hexadecimal digits one byte, everything else as it is.
std::string expected_asset_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_digit(path[i + 1]) >= 0 &&
        hex_digit(path[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(path[i + 1]) * 16 + hex_digit(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

void check_asset_path(std::string_view request) {
  const std::string_view path = request.substr(0, request.find_first_of("?#"));
  if (webview::decode_asset_path(path) != expected_asset_path(path)) __builtin_trap();
}

void check_range(std::string_view header) {
  constexpr std::array<std::uint64_t, 4> kSizes = {0, 1, 4096, UINT64_MAX};
  for (const std::uint64_t size : kSizes) {
    const webview::ByteRange range = webview::parse_range(header, size);
    if (range.kind != webview::ByteRange::Kind::partial) continue;
    if (range.first > range.last || range.last >= size) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A missing page is logged to standard output; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table table;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_app_path(table.table, text);
  check_asset_path(text);
  check_range(text);
  return 0;
}
