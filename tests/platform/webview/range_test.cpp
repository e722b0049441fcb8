#include "platform/webview/detail/range.h"

#include <gtest/gtest.h>

namespace quillory::webview {
namespace {

TEST(ByteRangeHeader, ReadsTheSingleRangeForms) {
  using K = ByteRange::Kind;
  const struct {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, last;
  } cases[] = {
      {"", 10, K::whole, 0, 0},
      {"bytes=2-4", 10, K::partial, 2, 4},
      {"bytes=2-", 10, K::partial, 2, 9},
      {"bytes=-3", 10, K::partial, 7, 9},
      {"bytes=-30", 10, K::partial, 0, 9},        // suffix longer than the file
      {"bytes=5-100", 10, K::partial, 5, 9},      // end clamped to the file
      {"bytes=10-", 10, K::unsatisfiable, 0, 0},  // starts past the end
      {"bytes=-0", 10, K::unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::unsatisfiable, 0, 0},  // empty file
      {"bytes=4-2", 10, K::whole, 0, 0},        // malformed: ignored
      {"bytes=1-2,4-5", 10, K::whole, 0, 0},    // several ranges: whole file
      {"items=1-2", 10, K::whole, 0, 0},
      {"bytes=a-2", 10, K::whole, 0, 0},
      {"bytes=18446744073709551616-", 10, K::whole, 0, 0},  // overflow
  };
  for (const auto& c : cases) {
    const ByteRange range = parse_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    if (c.kind == K::partial) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace quillory::webview
