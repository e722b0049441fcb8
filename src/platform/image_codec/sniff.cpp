// Recognising a picture by its first bytes. Each format is known by the
// signature its decoder insists on; BMP's two-letter signature is too common
// in text, so its header size must also be one its decoder reads.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/image_codec/image_codec.h"

namespace quillory::codec {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix,
                 std::size_t offset = 0) {
  return bytes.size() >= offset + prefix.size() &&
         std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
}

bool is_bmp(std::span<const std::uint8_t> bytes) {
  if (!starts_with(bytes, "BM") || bytes.size() < 26) return false;
  const std::uint32_t header_size = std::uint32_t{bytes[14]} | std::uint32_t{bytes[15]} << 8 |
                                    std::uint32_t{bytes[16]} << 16 | std::uint32_t{bytes[17]} << 24;
  constexpr std::array<std::uint32_t, 7> kHeaderSizes = {12, 40, 52, 56, 64, 108, 124};
  return std::find(kHeaderSizes.begin(), kHeaderSizes.end(), header_size) != kHeaderSizes.end();
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return ImageFormat::jpeg;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::png;
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return ImageFormat::webp;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::gif;
  if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv)) return ImageFormat::tiff;
  if (is_bmp(bytes)) return ImageFormat::bmp;
  return std::nullopt;
}

}  // namespace quillory::codec
