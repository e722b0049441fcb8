/*
 * Checks how decode_asset_path turns a URL path into a file path. Leading slashes go before
 * decoding, so a slash that comes from %2F survives, and an escape without two hexadecimal digits
 * stays as written.
 */
#include "platform/webview/detail/asset_path.h"

#include <gtest/gtest.h>

namespace quillory::webview {
namespace {

TEST(AssetPath, DecodesOnlyTwoDigitHexEscapes) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    // std::string rather than const char*, because the %00 case yields a NUL byte that a C string
    // comparison would stop at.
    std::string encoded;
    std::string decoded;
  } cases[] = {
      {"plain", "/home/u/a.jpg", "home/u/a.jpg"},
      {"leading slashes dropped", "///home/a.jpg", "home/a.jpg"},
      {"escaped slash kept", "/%2Fhome/a.jpg", "/home/a.jpg"},
      {"either letter case", "/a%20b%e2%82%AC.jpg", "a b\xE2\x82\xAC.jpg"},
      {"raw bytes, not text", "/%FF%00x", "\xFF\0x"s},
      {"truncated escape", "/a%2", "a%2"},
      {"escape at the very end", "/a%41", "aA"},
      {"not hexadecimal", "/a%zz.jpg", "a%zz.jpg"},
      {"sign is no digit", "/a%-1.jpg", "a%-1.jpg"},
      {"plus is no digit", "/a%+f.jpg", "a%+f.jpg"},
      {"white space is no digit", "/a% 3%\r3.jpg", "a% 3%\r3.jpg"},
      {"hex prefix is no digit", "/a%0x.jpg", "a%0x.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_asset_path(c.encoded), c.decoded) << c.name;
  }
}

}  // namespace
}  // namespace quillory::webview
