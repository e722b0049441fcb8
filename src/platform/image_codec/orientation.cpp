// Reading the EXIF Orientation tag from a JPEG's markers, and turning a
// raster by it. The bytes are untrusted: every offset is checked against
// the segment it points into.
#include "platform/image_codec/detail/orientation.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec::detail {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

std::uint16_t read16(const std::uint8_t* p, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                    : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t read32(const std::uint8_t* p, bool big_endian) {
  const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
  return big_endian ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
}

// The orientation in one APP1 payload, or 0 when it holds no Exif
// orientation (the next Exif segment may then have it).
Orientation orientation_in_exif(Bytes segment) {
  constexpr std::string_view kExifHeader{"Exif\0\0", 6};
  if (segment.size() < kExifHeader.size() + 8 ||
      std::memcmp(segment.data(), kExifHeader.data(), kExifHeader.size()) != 0) {
    return 0;
  }
  const Bytes tiff = segment.subspan(kExifHeader.size());
  bool big_endian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return 0;
  }
  if (read16(tiff.data() + 2, big_endian) != 42) return 0;
  const std::uint32_t directory = read32(tiff.data() + 4, big_endian);
  if (directory > tiff.size() || tiff.size() - directory < 2) return 0;
  const std::uint16_t entries = read16(tiff.data() + directory, big_endian);
  constexpr std::size_t kEntrySize = 12;
  std::size_t at = std::size_t{directory} + 2;
  for (std::uint16_t i = 0; i < entries && tiff.size() - at >= kEntrySize; ++i, at += kEntrySize) {
    const std::uint8_t* entry = tiff.data() + at;
    if (read16(entry, big_endian) == kOrientationTag &&
        read16(entry + 2, big_endian) == kShortType && read32(entry + 4, big_endian) == 1) {
      const std::uint16_t value = read16(entry + 8, big_endian);
      // A tag with a value no viewer knows shows the picture as stored.
      return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : kUpright;
    }
  }
  return 0;
}

// Output pixel (x, y) comes from stored pixel origin + x * step_x + y * step_y.
struct Walk {
  std::ptrdiff_t origin, step_x, step_y;
  std::uint32_t width, height;
};

// Copies the walk's pixels of `Size` bytes (0: `size` bytes, known only now).
template <std::size_t Size>
void copy_walked(const std::uint8_t* from, std::uint8_t* to, const Walk& walk,
                 std::size_t size = Size) {
  const std::size_t pixel_bytes = Size == 0 ? size : Size;
  for (std::uint32_t y = 0; y < walk.height; ++y) {
    std::ptrdiff_t source = walk.origin + static_cast<std::ptrdiff_t>(y) * walk.step_y;
    for (std::uint32_t x = 0; x < walk.width; ++x, source += walk.step_x) {
      std::memcpy(to, from + static_cast<std::size_t>(source) * pixel_bytes,
                  Size == 0 ? size : Size);
      to += pixel_bytes;
    }
  }
}

}  // namespace

Orientation jpeg_exif_orientation(Bytes jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return kUpright;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return kUpright;  // not a marker: give up, as stored
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || length > jpeg.size() - at - 2) break;
    if (marker == kApp1) {
      if (const Orientation found = orientation_in_exif(jpeg.subspan(at + 4, length - 2))) {
        return found;
      }
    }
    at += 2 + length;
  }
  return kUpright;
}

RasterImage turn_upright(RasterImage image, Orientation orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::ptrdiff_t w = image.width, h = image.height;
  // Where output pixel (x, y) comes from, counted in stored pixels.
  std::ptrdiff_t origin = 0, step_x = 1, step_y = w;
  switch (orientation) {
    case 2:
      origin = w - 1, step_x = -1, step_y = w;
      break;
    case 3:
      origin = (h - 1) * w + w - 1, step_x = -1, step_y = -w;
      break;
    case 4:
      origin = (h - 1) * w, step_x = 1, step_y = -w;
      break;
    case 5:
      origin = 0, step_x = w, step_y = 1;
      break;
    case 6:
      origin = (h - 1) * w, step_x = -w, step_y = 1;
      break;
    case 7:
      origin = (h - 1) * w + w - 1, step_x = -w, step_y = -1;
      break;
    case 8:
      origin = w - 1, step_x = w, step_y = -1;
      break;
  }
  const bool swap = swaps_sides(orientation);
  RasterImage turned =
      make_raster(swap ? image.height : image.width, swap ? image.width : image.height,
                  image.channels, image.bits_per_sample);
  turned.source_width = swap ? image.source_height : image.source_width;
  turned.source_height = swap ? image.source_width : image.source_height;
  const std::size_t pixel_bytes = std::size_t{image.channels} * (image.bits_per_sample / 8);
  const Walk walk{origin, step_x, step_y, turned.width, turned.height};
  // A copy of a size known at compile time is a plain load and store; the
  // common layouts get one, which more than halves the cost of the turn.
  switch (pixel_bytes) {
    case 1:
      copy_walked<1>(image.samples.data(), turned.samples.data(), walk);
      break;
    case 3:
      copy_walked<3>(image.samples.data(), turned.samples.data(), walk);
      break;
    case 4:
      copy_walked<4>(image.samples.data(), turned.samples.data(), walk);
      break;
    default:
      copy_walked<0>(image.samples.data(), turned.samples.data(), walk, pixel_bytes);
  }
  return turned;
}

}  // namespace quillory::codec::detail
