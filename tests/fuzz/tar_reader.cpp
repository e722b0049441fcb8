// The tar reader of the ffmpeg download. An input is the uncompressed tar
// stream: the harness wraps it in an .xz file (so that mutations reach the
// tar parser, not liblzma's checks) in memory and reads every
// entry and its content. Header checksums of every whole 512-byte block are
// made to match first, since random bytes would almost never pass them.
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/archive/tar_xz.h"

namespace {

constexpr std::size_t kBlock = 512;

void fix_checksums(std::vector<std::uint8_t>& tar) {
  for (std::size_t at = 0; at + kBlock <= tar.size(); at += kBlock) {
    std::uint8_t* block = tar.data() + at;
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum);
    for (std::size_t i = 0; i < 6; ++i) block[148 + i] = static_cast<std::uint8_t>(field[i]);
    block[154] = '\0';
    block[155] = ' ';
  }
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_crc32(std::vector<std::uint8_t>& out, std::size_t from) {
  put_u32(out, lzma_crc32(out.data() + from, out.size() - from, 0));
}

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<std::uint8_t>(value | 0x80));
  out.push_back(static_cast<std::uint8_t>(value));
}

void pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// The data as a valid .xz file of stored (uncompressed) LZMA2 chunks, written
// by hand: liblzma's encoder would spend far more time setting itself up than
// the reader spends parsing.
std::vector<std::uint8_t> xz(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  const std::size_t flags_at = out.size();
  out.insert(out.end(), {0x00, 0x00});  // stream flags: no check
  put_crc32(out, flags_at);
  const std::size_t block_at = out.size();
  // Block header: 12 bytes, one filter (LZMA2, 4 KiB dictionary), no sizes.
  out.insert(out.end(), {0x02, 0x00, 0x21, 0x01, 0x00, 0x00, 0x00, 0x00});
  put_crc32(out, block_at);
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - at);
    out.push_back(at == 0 ? 0x01 : 0x02);  // stored chunk, the first resets the dictionary
    out.push_back(static_cast<std::uint8_t>((n - 1) >> 8));
    out.push_back(static_cast<std::uint8_t>((n - 1) & 0xFF));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  out.push_back(0x00);  // end of the LZMA2 data
  const std::size_t unpadded = out.size() - block_at;
  pad4(out);
  const std::size_t index_at = out.size();
  out.push_back(0x00);
  put_varint(out, 1);
  put_varint(out, unpadded);
  put_varint(out, data.size());
  pad4(out);
  put_crc32(out, index_at);
  const std::size_t index_size = out.size() - index_at;
  std::vector<std::uint8_t> footer;
  put_u32(footer, static_cast<std::uint32_t>(index_size / 4 - 1));
  footer.insert(footer.end(), {0x00, 0x00});
  put_u32(out, lzma_crc32(footer.data(), footer.size(), 0));
  out.insert(out.end(), footer.begin(), footer.end());
  out.insert(out.end(), {'Y', 'Z'});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> tar(data, data + size);
  fix_checksums(tar);
  const std::vector<std::uint8_t> packed = xz(tar);
  const int fd = memfd_create("fuzz-tar", MFD_CLOEXEC);
  if (fd < 0 || write(fd, packed.data(), packed.size()) != static_cast<ssize_t>(packed.size())) {
    __builtin_trap();
  }
  {
    auto reader = quillory::archive::TarXzReader::open("/proc/self/fd/" + std::to_string(fd));
    if (!reader) __builtin_trap();
    std::uint64_t total = 0;
    // Each entry takes at least one block of input, so a well-behaved reader
    // ends long before this bound; reaching it means it went round in circles.
    for (std::size_t entries = 0;; ++entries) {
      if (entries > size / kBlock + 1) __builtin_trap();
      auto entry = reader->next();
      if (!entry || !*entry) break;
      if (entries % 2 == 0) continue;  // leave some content for next() to skip
      auto read = reader->read_content([&](std::span<const char> chunk) {
        total += chunk.size();
        return quillory::archive::ArchiveResult{};
      });
      if (!read) break;
      if (total > size) __builtin_trap();  // more content than input
    }
  }
  close(fd);
  return 0;
}
