// Whether a file already stands as optimised: the program never encodes its
// own output again.
#include <algorithm>
#include <limits>

#include "images/decode.h"
#include "images/detail/optimize_steps.h"
#include "media/sizes.h"

namespace quillory::optimize_steps {

namespace {

// Enough for a WebP's headers unless large metadata chunks come first.
constexpr std::size_t kHeadBytes = 64 * 1024;

}  // namespace

std::uint32_t limit_of(std::int64_t max_side_size) {
  if (max_side_size < 1) return 0;  // not a meaningful limit: no resizing
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(max_side_size, std::numeric_limits<std::uint32_t>::max()));
}

bool stands_as_optimized(const std::string& path, std::uint32_t limit) {
  auto head = codec::read_file_head(path, kHeadBytes);
  if (!head || codec::sniff_image_format(*head) != codec::ImageFormat::webp) return false;
  auto header = codec::read_webp_header(*head);
  if (!header && head->size() == kHeadBytes) {
    if (auto whole = codec::read_regular_file(path, codec::kDecodeBudgetBytes)) {
      header = codec::read_webp_header(*whole);
    }
  }
  if (!header || !header->lossy || header->animated) return false;
  const codec::Size size{header->width, header->height};
  return fit_within(size, limit) == size;
}

}  // namespace quillory::optimize_steps
