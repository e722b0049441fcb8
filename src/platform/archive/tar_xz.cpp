// The tar parser over an xz decoder.
//
// Blocks are 512 bytes: a header, then the content padded to a whole block.
// Two zero blocks (or the end of the data) end the archive. Sizes are checked
// against what the header fields can hold; a truncated or corrupt archive is
// an error, never a short file reported as complete.
#include "platform/archive/tar_xz.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quillory::archive {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxMetaSize = 1 << 20;  // long names and pax headers

// Reads a numeric header field in either of its two forms: octal text, or binary when the top bit
// of the first byte is set. The text "0000644" followed by a NUL gives 420, and a field of blanks
// or NULs gives 0. Nullopt means the field is malformed, negative or too large.
std::optional<std::uint64_t> parse_number(const char* field, std::size_t len) {
  const auto first = static_cast<unsigned char>(field[0]);
  if (first & 0x80) {  // GNU base-256
    if (first & 0x40) return std::nullopt;  // negative
    std::uint64_t value = first & 0x3F;
    for (std::size_t i = 1; i < len; ++i) {
      // Tested before the shift, which would otherwise push the top bits out and leave a small,
      // wrong number.
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return value;
  }
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  for (; i < len; ++i) {
    // Only blanks and NULs may follow the digits, so "12x" is refused rather than read as 10.
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return value;
}

// A field filled to its last byte has no NUL at the end, so the length has to bound the search.
std::string field_text(const char* field, std::size_t len) {
  return std::string(field, strnlen(field, len));
}

// The sum is taken over the whole block with the checksum's own eight bytes counted as blanks,
// because its value was not known when the sum was made. Bytes are added unsigned, so names with
// bytes above 127 add up correctly.
bool checksum_ok(const std::array<char, kBlock>& h) {
  auto stored = parse_number(h.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *stored;
}

// A NUL flag is the old form of a regular file, and '7' is a contiguous file, read as a regular
// one.
EntryType type_of(char flag) {
  switch (flag) {
    case '0':
    case '\0':
    case '7':
      return EntryType::regular;
    case '5':
      return EntryType::directory;
    case '2':
      return EntryType::symlink;
    case '1':
      return EntryType::hardlink;
    default:
      return EntryType::other;
  }
}

// The "path" record of a pax header ("<len> path=<value>\n" records).
std::optional<std::string> pax_path(std::string_view data) {
  while (!data.empty()) {
    std::size_t len = 0;
    std::size_t i = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') len = len * 10 + (data[i++] - '0');
    // The length counts the whole record, its own digits included. In "18 path=some/file\n" i is
    // 2, and the record is the 14 characters from position 3. A length of 0 must be refused, as
    // the loop would never advance.
    if (i == 0 || len == 0 || len > data.size() || i >= len) return std::nullopt;
    std::string_view record = data.substr(i + 1, len - i - 2);  // drop blank and newline
    if (record.starts_with("path=")) return std::string(record.substr(5));
    data.remove_prefix(len);
  }
  return std::nullopt;
}

}  // namespace

// The decoder and the place in the tar data. Between calls the data stands at the current entry's
// unread content, and remaining plus padding is the distance to the next header. The decoder keeps
// a pointer into `in`, so a State must stay at one address; the reader holds it by unique_ptr and
// can still be moved.
struct TarXzReader::State {
  std::ifstream file;
  lzma_stream lzma = LZMA_STREAM_INIT;
  std::array<std::uint8_t, 64 * 1024> in{};
  bool input_done = false;
  bool stream_end = false;
  std::uint64_t remaining = 0;  // content bytes of the current entry not yet read
  std::uint64_t padding = 0;

  // The initial value of lzma makes this valid even when the decoder was never started.
  ~State() { lzma_end(&lzma); }

  // Fills exactly out.size() bytes; false at a clean end of the data.
  std::expected<bool, std::string> read_exact(std::span<char> out) {
    lzma.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    lzma.avail_out = out.size();
    while (lzma.avail_out > 0) {
      if (stream_end) break;
      // Input is read only when the last chunk is used up. What the decoder has not consumed stays
      // in `in` for the next call.
      if (lzma.avail_in == 0 && !input_done) {
        file.read(reinterpret_cast<char*>(in.data()), in.size());
        if (file.bad()) return std::unexpected(std::string("cannot read the archive file"));
        lzma.next_in = in.data();
        lzma.avail_in = static_cast<std::size_t>(file.gcount());
        if (lzma.avail_in == 0) input_done = true;
      }
      // With concatenated streams the decoder reports the end only once it is told, by
      // LZMA_FINISH, that no input will follow.
      lzma_ret r = lzma_code(&lzma, input_done ? LZMA_FINISH : LZMA_RUN);
      if (r == LZMA_STREAM_END) {
        stream_end = true;
      } else if (r != LZMA_OK) {
        return std::unexpected("xz data is corrupt (liblzma code " + std::to_string(r) + ")");
      }
    }
    const std::size_t got = out.size() - lzma.avail_out;
    // This test comes before the one for 0, so a request for no bytes succeeds. For a 512-byte
    // block, 512 bytes give true, 0 give false and 200 are an error.
    if (got == out.size()) return true;
    if (got == 0) return false;
    return std::unexpected(std::string("the archive ends inside a block"));
  }

  // Skipped bytes still have to be decoded, since the compressed data is read in order. 1300 bytes
  // go as 512, 512 and 276.
  ArchiveResult skip(std::uint64_t bytes) {
    std::array<char, kBlock> scratch;
    while (bytes > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kBlock));
      auto ok = read_exact(std::span<char>(scratch.data(), n));
      if (!ok) return std::unexpected(ok.error());
      // Even an end on a block boundary is an error here, because the header promised more bytes.
      if (!*ok) return std::unexpected(std::string("the archive ends inside an entry"));
      bytes -= n;
    }
    return {};
  }

  std::expected<std::string, std::string> read_meta(std::uint64_t size) {
    // Checked before the string is allocated, so a header cannot ask for more than kMaxMetaSize.
    if (size > kMaxMetaSize) return std::unexpected(std::string("oversized extended header"));
    std::string data(static_cast<std::size_t>(size), '\0');
    auto ok = read_exact(std::span<char>(data.data(), data.size()));
    if (!ok) return std::unexpected(ok.error());
    if (!*ok && size > 0) return std::unexpected(std::string("the archive ends inside an entry"));
    // Moves on to the next header. A size of 700 leaves 324 bytes of padding; the outer remainder
    // turns 512 into 0 for a size that already fills its blocks.
    if (auto s = skip((kBlock - size % kBlock) % kBlock); !s) return std::unexpected(s.error());
    return data;
  }
};

TarXzReader::TarXzReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
TarXzReader::TarXzReader(TarXzReader&&) noexcept = default;
TarXzReader& TarXzReader::operator=(TarXzReader&&) noexcept = default;
// Defined here, where State is complete, as unique_ptr needs that to delete it.
TarXzReader::~TarXzReader() = default;

std::expected<TarXzReader, std::string> TarXzReader::open(const std::filesystem::path& file) {
  auto state = std::make_unique<State>();
  state->file.open(file, std::ios::binary);
  if (!state->file) return std::unexpected("cannot open " + file.string());
  // UINT64_MAX sets no memory limit, and LZMA_CONCATENATED accepts a file made of several xz
  // streams.
  if (lzma_stream_decoder(&state->lzma, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
    return std::unexpected(std::string("cannot start the xz decoder"));
  return TarXzReader(std::move(state));
}

// Moves to the next header and returns its entry, or nullopt at the end. Content the caller did
// not read is skipped first, so read_content is optional, but it must be called before the
// following next().
std::expected<std::optional<TarEntry>, std::string> TarXzReader::next() {
  State& s = *state_;
  if (auto skipped = s.skip(s.remaining + s.padding); !skipped) return std::unexpected(skipped.error());
  s.remaining = s.padding = 0;
  // Kept outside the loop because a long name arrives in a header of its own, ahead of the entry
  // it belongs to.
  std::optional<std::string> long_name;
  while (true) {
    std::array<char, kBlock> h;
    auto ok = s.read_exact(h);
    if (!ok) return std::unexpected(ok.error());
    // The zero block must be recognised before the checksum test, which it would fail: its sum is
    // 256, from the eight blanks, against a stored 0.
    if (!*ok || std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) return std::nullopt;
    if (!checksum_ok(h)) return std::unexpected(std::string("bad tar header checksum"));
    auto size = parse_number(h.data() + 124, 12);
    auto mode = parse_number(h.data() + 100, 8);
    if (!size || !mode) return std::unexpected(std::string("bad tar header field"));
    const char flag = h[156];
    if (flag == 'L' || flag == 'x') {
      auto meta = s.read_meta(*size);
      if (!meta) return std::unexpected(meta.error());
      if (flag == 'L') {
        long_name = field_text(meta->data(), meta->size());
      } else if (auto path = pax_path(*meta)) {
        long_name = *path;
      }
      continue;
    }
    if (flag == 'g') {  // global pax header: nothing we use
      // The content must be read past even though it is unused, or its first block would be taken
      // for a header.
      if (auto m = s.read_meta(*size); !m) return std::unexpected(m.error());
      continue;
    }
    TarEntry entry;
    if (long_name) {
      entry.name = *long_name;
    } else {
      // The prefix field is used only when the magic is there. A prefix of "a/b" and a name of
      // "c.txt" give "a/b/c.txt".
      std::string prefix = std::memcmp(h.data() + 257, "ustar", 5) == 0
                               ? field_text(h.data() + 345, 155)
                               : std::string();
      entry.name = field_text(h.data(), 100);
      if (!prefix.empty()) entry.name = prefix + "/" + entry.name;
    }
    entry.type = type_of(flag);
    // Keeps the permission, set-id and sticky bits and drops any file type bits: 0100644 becomes
    // 0644.
    entry.mode = static_cast<std::uint32_t>(*mode & 07777);
    // Links and directories carry no content even when a size is written.
    entry.size = (entry.type == EntryType::regular || entry.type == EntryType::other) ? *size : 0;
    s.remaining = entry.size;
    s.padding = (kBlock - entry.size % kBlock) % kBlock;
    return entry;
  }
}

// Hands the content over in pieces of at most 64 KiB, in a buffer that is used again, so the sink
// must not keep the span. The padding is left for next(), and a second call delivers nothing.
ArchiveResult TarXzReader::read_content(const ContentSink& sink) {
  State& s = *state_;
  std::array<char, 64 * 1024> buffer;
  while (s.remaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.remaining, buffer.size()));
    auto ok = s.read_exact(std::span<char>(buffer.data(), n));
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(std::string("the archive ends inside an entry"));
    // Lowered before the sink runs, so that if the sink fails, next() still skips the right number
    // of bytes.
    s.remaining -= n;
    if (auto r = sink(std::span<const char>(buffer.data(), n)); !r) return r;
  }
  return {};
}

}  // namespace quillory::archive
