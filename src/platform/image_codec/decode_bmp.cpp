// BMP, our own reader: Windows and OS/2 core headers; 1, 4 and 8-bit
// palettes (uncompressed or RLE), 16 and 32-bit bit fields, 24-bit BGR.
// Every read is bounds-checked against the buffer: a BMP is a header of
// untrusted offsets and sizes.
#include <bit>
#include <cstring>
#include <vector>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec::detail {
namespace {

// Turns a BMP held in memory into a RasterImage. decode_bmp has read_header reduce the header
// variants to one Header, then checks the pixel budget and, for uncompressed files, that the rows
// are present, and only then allocates and fills the image. read_uncompressed and read_rle both
// write through put, which checks no bounds itself, so they rely on those checks and on their own
// loop limits. Malformed headers are refused, while an RLE stream that stops early still yields
// what it drew.
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned before its shift; as an int, a value of 128 or more would
// run into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Header {
  std::uint32_t pixel_offset = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint32_t bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::vector<Rgb> palette;
};

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  // Splits a mask into shift and max: 0x03e0 gives shift 5 and max 31. A zero mask returns early
  // because its trailing-zero count is 32, too large a shift for this type.
  explicit Field(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = (m >> shift);
    if (((max + 1) & max) != 0) mask = 0;  // not contiguous: treat as absent
  }
  std::uint8_t extract(std::uint32_t pixel, std::uint8_t absent) const {
    if (mask == 0) return absent;
    // Adding max / 2 rounds to nearest: with five bits, 31 becomes 255 and 16 becomes (4080 + 15)
    // / 31 = 132. The product needs 64 bits because a mask may span all 32.
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

CodecResult<Header> read_header(Bytes bytes) {
  // 26 bytes cover the 14-byte file header and the 12-byte core header, the smallest accepted, so
  // the fixed reads up to dib_size need no further check.
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') {
    return std::unexpected("BMP: bad signature");
  }
  const std::uint8_t* p = bytes.data();
  Header header;
  header.pixel_offset = le32(p + 10);
  const std::uint32_t dib_size = le32(p + 14);
  const bool core = dib_size == 12;
  if (!core && dib_size < 40) return std::unexpected("BMP: unsupported header");
  if (bytes.size() < 14ull + dib_size) return std::unexpected("BMP: truncated header");
  const std::uint8_t* dib = p + 14;
  // Held in 64 bits so that negating the lowest 32-bit height, -2147483648, does not overflow.
  std::int64_t width = 0, height = 0;
  if (core) {
    width = le16(dib + 4);
    height = le16(dib + 6);
    header.bits = le16(dib + 10);
  } else {
    width = static_cast<std::int32_t>(le32(dib + 4));
    height = static_cast<std::int32_t>(le32(dib + 8));
    header.bits = le16(dib + 14);
    header.compression = le32(dib + 16);
  }
  if (width <= 0 || height == 0) return std::unexpected("BMP: bad dimensions");
  header.top_down = height < 0;
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height < 0 ? -height : height);

  // Where the palette starts. Masks stored behind a 40-byte header push it further back.
  std::size_t after_header = 14 + dib_size;
  const bool fields = header.compression == kBitFields || header.compression == kAlphaBitFields;
  if (fields) {
    const std::size_t count = header.compression == kAlphaBitFields ? 4 : 3;
    // A 40-byte header keeps its masks right after it; later ones inside it.
    const std::uint8_t* masks = dib + 40;
    if (dib_size == 40) {
      if (bytes.size() < after_header + count * 4) return std::unexpected("BMP: truncated masks");
      after_header += count * 4;
    } else if (dib_size < 40 + count * 4) {
      return std::unexpected("BMP: truncated masks");
    }
    for (std::size_t i = 0; i < count; ++i) header.masks[i] = le32(masks + i * 4);
    // Headers of 56 bytes or more carry an alpha mask even when the compression declares only
    // three.
    if (dib_size >= 56) header.masks[3] = le32(dib + 52);
  } else if (header.bits == 16) {
    header.masks[0] = 0x7c00, header.masks[1] = 0x03e0, header.masks[2] = 0x001f;
  } else if (header.bits == 32) {
    // Plain 32-bit BMPs leave the fourth byte unused, not as alpha.
    header.masks[0] = 0x00ff0000, header.masks[1] = 0x0000ff00, header.masks[2] = 0x000000ff;
  }

  if (header.bits <= 8) {
    if (header.bits != 1 && header.bits != 4 && header.bits != 8) {
      return std::unexpected("BMP: unsupported bit depth");
    }
    std::uint32_t count = core ? 0 : le32(dib + 32);
    // Zero stands for a full palette, and a larger count is cut to what the depth can index, for
    // example 16 entries at 4 bits.
    if (count == 0 || count > (1u << header.bits)) count = 1u << header.bits;
    const std::size_t entry = core ? 3 : 4;
    // The inner min keeps the subtraction from wrapping when the header ends at or past the
    // buffer. A palette cut short is accepted with the entries that fit; palette_colour gives
    // black for the rest.
    const std::size_t available = (bytes.size() - std::min(bytes.size(), after_header)) / entry;
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, available));
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = p + after_header + i * entry;
      header.palette.push_back(Rgb{e[2], e[1], e[0]});
    }
    if (header.palette.empty()) return std::unexpected("BMP: missing palette");
  } else if (header.bits != 16 && header.bits != 24 && header.bits != 32) {
    return std::unexpected("BMP: unsupported bit depth");
  }

  const bool rle = header.compression == kRle8 || header.compression == kRle4;
  if (header.compression != kRgb && !fields && !rle) {
    return std::unexpected("BMP: unsupported compression");
  }
  // read_rle decides between nibbles and bytes from the compression alone, so the depth has to
  // agree with it here.
  if ((header.compression == kRle8 && header.bits != 8) ||
      (header.compression == kRle4 && header.bits != 4) ||
      (fields && header.bits != 16 && header.bits != 32) || (rle && header.top_down)) {
    return std::unexpected("BMP: inconsistent header");
  }
  // holds_all_rows subtracts this offset from the buffer size and depends on it being smaller.
  if (header.pixel_offset >= bytes.size()) return std::unexpected("BMP: no pixel data");
  return header;
}

// Callers must keep x and y inside the image. Alpha is dropped when the image has three channels.
void put(RasterImage& image, std::uint32_t x, std::uint32_t y, Rgb colour, std::uint8_t alpha) {
  std::uint8_t* out = image.samples.data() + image.row_bytes() * y + std::size_t{x} * image.channels;
  out[0] = colour.r, out[1] = colour.g, out[2] = colour.b;
  if (image.channels == 4) out[3] = alpha;
}

Rgb palette_colour(const Header& header, std::uint32_t index) {
  return index < header.palette.size() ? header.palette[index] : Rgb{};
}

// File rows run bottom-up unless the height was negative.
std::uint32_t image_row(const Header& header, std::uint32_t file_row) {
  return header.top_down ? file_row : header.height - 1 - file_row;
}

// Rows are padded to a multiple of four bytes. Five pixels of 24 bits take 15 bytes, and (120 +
// 31) / 32 * 4 gives a stride of 16.
std::uint64_t uncompressed_stride(const Header& header) {
  return ((std::uint64_t{header.width} * header.bits + 31) / 32) * 4;
}

// Whether the file holds every row it declares. Asked before the pixels are
// allocated: a few hundred bytes must not cost the hundreds of megabytes
// their header claims only to be refused as truncated afterwards. (Within
// the pixel budget, the product cannot overflow.)
bool holds_all_rows(Bytes bytes, const Header& header) {
  return uncompressed_stride(header) * header.height <= bytes.size() - header.pixel_offset;
}

// The pixel rows of a file that holds all of them (holds_all_rows).
CodecResult<void> read_uncompressed(Bytes bytes, const Header& header, RasterImage& image) {
  const std::uint64_t stride = uncompressed_stride(header);
  const Field red(header.masks[0]), green(header.masks[1]), blue(header.masks[2]),
      alpha(header.masks[3]);
  for (std::uint32_t row = 0; row < header.height; ++row) {
    const std::uint8_t* in = bytes.data() + header.pixel_offset + stride * row;
    const std::uint32_t y = image_row(header, row);
    for (std::uint32_t x = 0; x < header.width; ++x) {
      switch (header.bits) {
        case 1: case 4: case 8: {
          const std::uint32_t bit = x * header.bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and
          // takes the high nibble of byte 1 (shift 4), and x = 3 takes its low nibble (shift 0).
          const std::uint32_t shift = 8 - header.bits - (bit % 8);
          const std::uint32_t index = (in[bit / 8] >> shift) & ((1u << header.bits) - 1);
          put(image, x, y, palette_colour(header, index), 255);
          break;
        }
        case 24:
          put(image, x, y, Rgb{in[x * 3 + 2], in[x * 3 + 1], in[x * 3]}, 255);
          break;
        // Only 16 and 32 bits get here, since read_header refuses other depths. A missing colour
        // mask reads as 0 and a missing alpha mask as opaque.
        default: {
          const std::uint32_t pixel = header.bits == 16 ? le16(in + x * 2) : le32(in + x * 4);
          put(image, x, y, Rgb{red.extract(pixel, 0), green.extract(pixel, 0), blue.extract(pixel, 0)},
              alpha.extract(pixel, 255));
        }
      }
    }
  }
  return {};
}

// Run-length data: runs, absolute stretches, line ends and jumps. Pixels the
// stream never reaches stay black.
CodecResult<void> read_rle(Bytes bytes, const Header& header, RasterImage& image) {
  const bool four = header.compression == kRle4;
  std::size_t at = header.pixel_offset;
  std::uint32_t x = 0, row = 0;
  // Pixels outside the image are skipped but still advance x, so an overlong run is clipped at the
  // edge instead of wrapping into the next row.
  auto emit = [&](std::uint32_t index) {
    if (x < header.width && row < header.height) {
      put(image, x, image_row(header, row), palette_colour(header, index), 255);
    }
    ++x;
  };
  while (at + 1 < bytes.size() && row < header.height) {
    const std::uint8_t count = bytes[at], value = bytes[at + 1];
    at += 2;
    if (count > 0) {
      for (std::uint32_t i = 0; i < count; ++i) {
        // A 4-bit run alternates two colours: count 3 with value 0x12 draws 1, 2, 1.
        emit(four ? ((i % 2 == 0) ? value >> 4 : value & 0x0f) : value);
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0, ++row;
    } else if (value == 1) {  // end of bitmap
      return {};
    } else if (value == 2) {  // jump
      // Data that ends inside an escape stops the drawing without an error, and the picture so far
      // is returned.
      if (at + 1 >= bytes.size()) break;
      // Both distances are relative to the current position; x is not reset.
      x += bytes[at], row += bytes[at + 1];
      at += 2;
    } else {  // absolute stretch, padded to a 16-bit boundary
      // The value is at least 3 here. Five 4-bit pixels take (5 + 1) / 2 = 3 bytes, and the step
      // after the loop skips a fourth as padding.
      const std::size_t data_bytes = four ? (value + 1u) / 2 : value;
      if (at + data_bytes > bytes.size()) break;
      for (std::uint32_t i = 0; i < value; ++i) {
        emit(four ? ((i % 2 == 0) ? bytes[at + i / 2] >> 4 : bytes[at + i / 2] & 0x0f)
                  : bytes[at + i]);
      }
      at += data_bytes + (data_bytes % 2);
    }
  }
  return {};
}

}  // namespace

CodecResult<RasterImage> decode_bmp(Bytes bytes, const DecodeOptions& options) {
  auto header = read_header(bytes);
  if (!header) return std::unexpected(header.error());
  if (auto ok = check_pixel_budget(header->width, header->height, 4, options); !ok) {
    return std::unexpected("BMP: " + ok.error());
  }
  const bool rle = header->compression == kRle8 || header->compression == kRle4;
  // An RLE stream's length does not follow from the dimensions, so only uncompressed files can be
  // measured beforehand.
  if (!rle && !holds_all_rows(bytes, *header)) {
    return std::unexpected("BMP: truncated pixel data");
  }
  // Going through Field means a mask with gaps counts as no alpha, matching what extract does
  // later, and the image then gets three channels.
  const bool has_alpha = header->bits >= 16 && Field(header->masks[3]).mask != 0;
  RasterImage image = make_raster(header->width, header->height, has_alpha ? 4 : 3);
  auto ok = rle ? read_rle(bytes, *header, image) : read_uncompressed(bytes, *header, image);
  if (!ok) return std::unexpected(ok.error());
  return image;
}

}  // namespace quillory::codec::detail
