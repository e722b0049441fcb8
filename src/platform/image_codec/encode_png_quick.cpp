// A PNG writer for pictures that are sent rather than kept: every row takes
// the Average filter and the filtered rows go through libdeflate at level 2.
// Measured on 512-short-side photos against libpng's defaults (adaptive
// filter choice, zlib level 6): about a tenth of the CPU for 2-5 % more
// bytes. The output is a plain, valid PNG: IHDR, one IDAT, IEND.
#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "platform/image_codec/image_codec.h"

namespace quillory::codec {
namespace {

constexpr int kDeflateLevel = 2;
constexpr std::uint8_t kAverageFilter = 3;
constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kColourType[] = {0, 0, 4, 2, 6};  // by channel count

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Length, type, data (already at the end of `out`, `length` bytes) and CRC.
void close_chunk(std::vector<std::uint8_t>& out, std::size_t start, std::uint32_t length) {
  put_u32(out.data() + start, length);
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + start + 4, length + 4);
  out.resize(out.size() + 4);
  put_u32(out.data() + out.size() - 4, crc);
}

void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                  std::span<const std::uint8_t> data) {
  const std::size_t start = out.size();
  out.resize(start + 8);
  std::memcpy(out.data() + start + 4, type, 4);
  out.insert(out.end(), data.begin(), data.end());
  close_chunk(out, start, static_cast<std::uint32_t>(data.size()));
}

// Each row with its filter byte; Average predicts from the left sample of
// the same channel and the one above, both raw, so the loop has no carried
// dependency and vectorises.
std::vector<std::uint8_t> average_filtered(const RasterImage& image) {
  const std::size_t stride = image.row_bytes();
  const std::size_t bpp = image.channels;
  std::vector<std::uint8_t> filtered((stride + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.samples.data() + stride * y;
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    std::uint8_t* out = filtered.data() + (stride + 1) * y;
    *out++ = kAverageFilter;
    for (std::size_t x = 0; x < stride; ++x) {
      const unsigned left = x >= bpp ? row[x - bpp] : 0;
      const unsigned up = above != nullptr ? above[x] : 0;
      out[x] = static_cast<std::uint8_t>(row[x] - ((left + up) >> 1));
    }
  }
  return filtered;
}

}  // namespace

CodecResult<std::vector<std::uint8_t>> encode_png_quick(const RasterImage& image) {
  if (image.bits_per_sample != 8) return std::unexpected("PNG: needs 8-bit samples");
  if (image.channels < 1 || image.channels > 4) {
    return std::unexpected("PNG: unsupported channel layout");
  }
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu ||
      image.height > 0x7fffffffu) {
    return std::unexpected("PNG: empty or oversized image");
  }
  if (image.samples.size() < image.row_bytes() * image.height) {
    return std::unexpected("PNG: pixel buffer too small");
  }
  const std::vector<std::uint8_t> filtered = average_filtered(image);
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) return std::unexpected("PNG: cannot create encoder");
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
  if (bound > 0x7fffffffu) return std::unexpected("PNG: image too large for one chunk");

  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  std::uint8_t header[13] = {};
  put_u32(header, image.width);
  put_u32(header + 4, image.height);
  header[8] = 8;  // bit depth; compression, filter method and interlace stay 0
  header[9] = kColourType[image.channels];
  append_chunk(out, "IHDR", header);

  const std::size_t idat = out.size();
  out.resize(idat + 8 + bound + 12 + 4);  // room for IDAT, its CRC and IEND
  std::memcpy(out.data() + idat + 4, "IDAT", 4);
  const std::size_t packed = libdeflate_zlib_compress(
      compressor.get(), filtered.data(), filtered.size(), out.data() + idat + 8, bound);
  if (packed == 0) return std::unexpected("PNG: compression failed");
  out.resize(idat + 8 + packed);
  close_chunk(out, idat, static_cast<std::uint32_t>(packed));
  append_chunk(out, "IEND", {});
  return out;
}

}  // namespace quillory::codec
