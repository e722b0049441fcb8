// Format dispatch, the shared allocation budget, and reading files safely.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/image_codec/decode_budget.h"
#include "platform/image_codec/detail/decoders.h"
#include "platform/image_codec/image_codec.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory::codec {

// Takes the extension without its dot, in upper or lower case: "JPG" matches, ".jpg" does not.
// Only A to Z are lowered, so the result does not depend on the locale.
std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Entry {
    std::string_view extension;
    ImageFormat format;
  };
  static constexpr Entry kTable[] = {
      {"jpg", ImageFormat::jpeg}, {"jpeg", ImageFormat::jpeg},  {"jfif", ImageFormat::jpeg},
      {"jpe", ImageFormat::jpeg}, {"pjpeg", ImageFormat::jpeg}, {"pjp", ImageFormat::jpeg},
      {"png", ImageFormat::png},  {"apng", ImageFormat::png},   {"webp", ImageFormat::webp},
      {"gif", ImageFormat::gif},  {"bmp", ImageFormat::bmp},    {"dib", ImageFormat::bmp},
      {"tif", ImageFormat::tiff}, {"tiff", ImageFormat::tiff},
  };
  for (const Entry& entry : kTable) {
    if (entry.extension == lower) return entry.format;
  }
  return std::nullopt;
}

namespace {

// This ending is how the failure is recognised later: over_budget_failure() appends it and
// exceeds_decode_budget() looks for it at the very end, so text added after it would hide the
// cause.
constexpr std::string_view kOverBudget = " exceeds the decoding memory limit";

}  // namespace

bool exceeds_decode_budget(std::string_view failure) { return failure.ends_with(kOverBudget); }

// Takes one image's bytes from what is left. With 100 bytes left, 5x6 pixels of 3 bytes pass (5 <=
// 33, then 6 <= 100 / 15) and leave 10; a further 5x1 fails, since 5 > 10 / 3.
bool PixelBudget::add(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // Nothing to store costs nothing; leaving here also keeps zero out of the divisors below.
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return true;
  // In steps, so that no product can overflow.
  if (width > remaining_ / bytes_per_pixel || height > remaining_ / (width * bytes_per_pixel)) {
    // A refusal uses up the budget, so a later non-empty image is refused too, however small.
    remaining_ = 0;
    return false;
  }
  remaining_ -= width * height * bytes_per_pixel;
  return true;
}

namespace detail {

std::string over_budget_failure(std::string_view image) {
  return std::string(image) + std::string(kOverBudget);
}

// Judges one image by itself and deducts nothing, unlike PixelBudget; an empty image is an error
// here. bytes_per_pixel must not be zero, as it divides the budget. If the budget were 1,000
// bytes, 20x20 pixels of 3 bytes would fail: 400 > 333.
CodecResult<void> check_pixel_budget(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return std::unexpected("image has no pixels");
  // Checked in steps so that the product itself cannot overflow.
  const std::uint64_t budget = kDecodeBudgetBytes;
  if (width > budget || height > budget / width || width * height > budget / bytes_per_pixel) {
    return std::unexpected(
        over_budget_failure("image of " + std::to_string(width) + "x" + std::to_string(height)));
  }
  return {};
}

// Counts the caller's reserve with each pixel: 3 bytes decoded and 4 reserved are checked as 7.
CodecResult<void> check_pixel_budget(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t bytes_per_pixel, const DecodeOptions& options) {
  return check_pixel_budget(width, height, bytes_per_pixel + options.reserved_bytes_per_pixel);
}

void size_large_buffer(std::vector<std::uint8_t>& buffer, std::size_t size) {
  // Buffers this large come straight from mmap and are new pages every time;
  // faulting them in 4 KiB at a time can cost more than decoding them (0.4 s
  // per 72 MB measured on a virtual machine). Asked for before the first
  // touch, huge pages make that 36 faults instead of 18,000. Only a hint:
  // where the system gives none, nothing changes.
  constexpr std::size_t kLarge = std::size_t{32} << 20;
  if (size >= kLarge && buffer.capacity() < size) {
    // reserve() gets the memory without writing the new bytes; resize() below zeroes them and
    // would be the first touch, too late for the hint.
    buffer.reserve(size);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range is rounded inwards: with 4,096-byte pages,
    // data at 10,000 and a size of 40,000,000, it runs from 12,288 to 40,009,728.
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + size) / page * page;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  buffer.resize(size);
}

// The source size starts out equal to the raster's own; a caller whose pixels come from an image
// of another size sets it afterwards, as converted() does.
RasterImage make_raster(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                        std::uint8_t bits_per_sample) {
  RasterImage image;
  image.width = image.source_width = width;
  image.height = image.source_height = height;
  image.channels = channels;
  image.bits_per_sample = bits_per_sample;
  size_large_buffer(image.samples, image.row_bytes() * height);
  return image;
}

}  // namespace detail

CodecResult<RasterImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                      const DecodeOptions& options) {
  switch (format) {
    case ImageFormat::jpeg:
      return detail::decode_jpeg(bytes, options);
    case ImageFormat::png:
      return detail::decode_png(bytes, options);
    case ImageFormat::webp:
      return detail::decode_webp(bytes, options);
    case ImageFormat::gif:
      return detail::decode_gif(bytes, options);
    case ImageFormat::bmp:
      return detail::decode_bmp(bytes, options);
    case ImageFormat::tiff:
      return detail::decode_tiff(bytes, options);
  }
  return std::unexpected("unknown image format");
}

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Opens a regular file for reading; anything else (a FIFO, a directory, a
// device) fails without blocking.
CodecResult<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat& info) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno_text("cannot open", path));
  // Asks the open descriptor, not the path, so kind and size belong to the file that will be read
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text("cannot stat", path));
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  return fd;
}

// Fills `bytes` from the file's current offset, shrinking it to what the
// file held.
CodecResult<void> read_into(int fd, std::vector<std::uint8_t>& bytes,
                            const std::filesystem::path& path) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_text("cannot read", path));
    // End of file before the buffer is full: a 60-byte file leaves a 100-byte buffer at 60 after
    // the resize.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return {};
}

}  // namespace

// Applies the bound twice: to the size fstat gave, before allocating, and again while reading on.
// A file of exactly max_bytes is accepted.
CodecResult<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes) {
  struct stat info {};
  auto fd = open_regular_file(path, info);
  if (!fd) return std::unexpected(fd.error());
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::unexpected(path.string() + " is larger than " + std::to_string(max_bytes) +
                           " bytes");
  }
  std::vector<std::uint8_t> bytes;
  detail::size_large_buffer(bytes, static_cast<std::size_t>(info.st_size));
  if (auto read = read_into(fd->get(), bytes, path); !read) return std::unexpected(read.error());
  // The file may have grown since fstat: take the rest too, up to the bound.
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd->get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_text("cannot read", path));
    if (got == 0) break;
    // With a bound of 100, a file of 90 bytes that grew to 120 yields 30 more here and fails: 120
    // > 100.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(path.string() + " is larger than " + std::to_string(max_bytes) +
                             " bytes");
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// The decoding budget also bounds the file's size. The bytes stay in memory until decode_image()
// returns, as it gets only a view of them.
CodecResult<RasterImage> decode_image_file(const std::filesystem::path& path, ImageFormat format,
                                           const DecodeOptions& options) {
  auto bytes = read_regular_file(path, kDecodeBudgetBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_image(*bytes, format, options);
}

// Allocates max_bytes at once whatever the file's size; a shorter file gives a shorter result. A
// larger file is no error here, unlike in read_regular_file().
CodecResult<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
  struct stat info {};
  auto fd = open_regular_file(path, info);
  if (!fd) return std::unexpected(fd.error());
  std::vector<std::uint8_t> bytes(max_bytes);
  if (auto read = read_into(fd->get(), bytes, path); !read) return std::unexpected(read.error());
  return bytes;
}

}  // namespace quillory::codec
