// The service's base64: what we send, and which replies we refuse.
#include "reimagine/detail/base64.h"

#include <gtest/gtest.h>

namespace quillory::reimagine_detail {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ReimagineBase64, EncodesWithPaddingAndDecodesBack) {
  // The lengths 0 to 4 go through each padding form. The last two rows need bytes that reach "/"
  // and "+", and the explicit length keeps the final zero byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

TEST(ReimagineBase64, RefusesEveryTextWithoutOneExactReading) {
  // Leftover bits matter because "Zh==" would otherwise decode to "f" just as "Zg==" does, and
  // "Zm9=" to "fo" just as "Zm8=" does: two texts for the same bytes. The NUL case needs its
  // explicit length, or it would shrink to "Zm8" and repeat the first row.
  const std::pair<const char*, std::string_view> cases[] = {
      {"padding missing", "Zm8"},
      {"padding missing on two", "Zg"},
      {"line break inside", "Zm9v\nZm8="},
      {"trailing line break", "Zm8=\n"},
      {"blank inside", "Zm9v Zm8="},
      {"URL-safe alphabet", "-_8="},
      {"padding in the middle", "Zg==Zm8="},
      {"too much padding", "Z==="},
      {"only padding", "===="},
      {"non-zero leftover bits after two", "Zh=="},
      {"non-zero leftover bits after three", "Zm9="},
      {"NUL byte", std::string_view("Zm8\0", 4)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(base64_decode(text).has_value()) << name;
  }
}

}  // namespace
}  // namespace quillory::reimagine_detail
