#include "images/detail/optimize.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/file_gone.h"
#include "images/decode.h"
#include "media/real_directory.h"
#include "media/side_folders.h"
#include "media/sizes.h"
#include "media/staged_file.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMethod = "optimize_image";
constexpr float kWebpQuality = 95.0f;
// How many numbered names are tried before a file is given up on.
constexpr int kNameAttempts = 1000;
// Enough for a WebP's headers unless large metadata chunks come first.
constexpr std::size_t kHeadBytes = 64 * 1024;

struct Texts {
  std::string_view dev, display, action;
};
constexpr Texts kEncodeFailed{"Failed to encode image as WebP",
                              "Could not convert the image to WebP format",
                              "Please try with a different image"};
constexpr Texts kCompressFailed{"Failed to compress image", "Could not optimize the image",
                                "Please try with a different image or format"};
constexpr Texts kWriteFailed{"Failed to write optimized image to disk",
                             "Could not save the optimized image",
                             "Please check if you have write permissions for this folder"};
constexpr Texts kMkdirFailed{"Failed to create _original directory",
                             "Could not create backup folder for original images",
                             "Please check folder permissions and try again"};
// The WebP written for the source is removed again when the source cannot
// move, so the action says what is left: the original, as it was.
constexpr Texts kMoveFailed{"Failed to move original image", "Could not backup the original image",
                            "The original image was left in place and no optimized copy was kept"};

Error fail(std::string_view failure, const ContextMap& context, const Texts& texts) {
  return to_app_error(failure, kMethod, context, texts.dev, texts.display, texts.action);
}

// A folder renamed or a file moved while it is optimised is the watched
// library's normal life, not a fault: one info line, and the scans and the
// watcher find the picture where it went.
Error fail_unless_gone(const fs::path& source, std::string_view failure, const ContextMap& context,
                       const Texts& texts) {
  if (!file_is_gone(source.native())) return fail(failure, context, texts);
  return vanished_file_error("Image vanished while it was optimised: " + source.string(), kMethod,
                             texts.display, texts.action);
}

std::uint32_t limit_of(std::int64_t max_side_size) {
  if (max_side_size < 1) return 0;  // not a meaningful limit: no resizing
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(max_side_size, std::numeric_limits<std::uint32_t>::max()));
}

// A lossy WebP that already fits the limit, this program's own output above
// all: encoding it again would only lose quality, and a renamed or moved
// optimised picture would otherwise be taken for a new original.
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

// The source's own folder, open, and what the source is there.
struct Source {
  fs::path path;
  std::string name;
  UniqueFd parent;
  struct stat entry {};  // the name itself (a link stays a link)
  timespec modified{};   // of the picture it names
};

Result<Source> open_source(const fs::path& path, const ContextMap& context) {
  Source source{path, path.filename().string(), {}, {}, {}};
  const fs::path parent_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto parent = open_directory(parent_path);
  if (!parent)
    return std::unexpected(fail_unless_gone(path, parent.error().message, context, kWriteFailed));
  source.parent = std::move(*parent);
  struct stat picture {};
  if (::fstatat(source.parent.get(), source.name.c_str(), &source.entry, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      ::fstatat(source.parent.get(), source.name.c_str(), &picture, 0) != 0) {
    return std::unexpected(fail_unless_gone(
        path, "cannot stat " + path.string() + ": " + std::strerror(errno), context, kWriteFailed));
  }
  source.modified = picture.st_mtim;
  return source;
}

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "_original" beside the source, made when missing. It must be a real
// directory: through a link the move would carry the user's original out of
// the library.
Result<UniqueFd> original_folder(const Source& source, const ContextMap& context) {
  if (auto made = make_directory_at(source.parent.get(), kOriginalFolder); !made) {
    return std::unexpected(
        fail_unless_gone(source.path, made.error().message, context, kMkdirFailed));
  }
  auto folder = open_real_subdirectory(source.parent.get(), kOriginalFolder);
  if (!folder) {
    return std::unexpected(
        fail_unless_gone(source.path, folder.error().message, context, kMoveFailed));
  }
  return std::move(*folder);
}

// Moves the source into "_original" under its own name, or the next free
// numbered one; answers that name.
Result<std::string> move_to_original(const Source& source, int folder, const ContextMap& context) {
  for (int n = 1; n <= kNameAttempts; ++n) {
    const std::string name = numbered_name(fs::path(source.name), n).string();
    auto moved = rename_no_replace_at(source.parent.get(), source.name, folder, name);
    if (moved) return name;
    if (moved.error().kind != PlaceFailure::exists) {
      return std::unexpected(
          fail_unless_gone(source.path, moved.error().message, context, kMoveFailed));
    }
  }
  return std::unexpected(
      fail("no free name in " + (source.path.parent_path() / kOriginalFolder).string(), context,
           kMoveFailed));
}

// The WebP, written in full under a temporary name beside the source. It
// carries the source's modification time: the photo's date stays its date,
// and a run killed after publishing it can know it again (see place_beside).
Result<StagedFile> stage(const Source& source, std::span<const std::uint8_t> bytes,
                         const ContextMap& context) {
  auto staged = StagedFile::create_in(source.parent.get(), source.path.parent_path());
  if (!staged)
    return std::unexpected(fail_unless_gone(source.path, staged.error(), context, kWriteFailed));
  if (auto written = staged->write_all(bytes, source.modified); !written) {
    return std::unexpected(fail_unless_gone(source.path, written.error(), context, kWriteFailed));
  }
  return std::move(*staged);
}

// Whether `name` holds exactly `bytes` with the source's modification time:
// the WebP that a run killed before the source moved had published for it.
// Encoding is deterministic, so no other file matches save by chance.
bool holds_output_of(const Source& source, const std::string& name,
                     std::span<const std::uint8_t> bytes) {
  UniqueFd file(
      ::openat(source.parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != bytes.size() ||
      info.st_mtim.tv_sec != source.modified.tv_sec ||
      info.st_mtim.tv_nsec != source.modified.tv_nsec) {
    return false;
  }
  std::vector<std::uint8_t> held(bytes.size());
  std::size_t filled = 0;
  while (filled < held.size()) {
    const ssize_t got = ::read(file.get(), held.data() + filled, held.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return std::memcmp(held.data(), bytes.data(), bytes.size()) == 0;
}

// The usual case: the WebP goes beside the source under a free name, then
// the source moves away. Order matters for a kill: the WebP is published
// first, so the source is never away without its WebP in place; a restart
// that finds both re-optimises the source, meets its own published WebP at
// the name (same bytes, same time) and takes it instead of writing another.
Result<std::string> place_beside(const Source& source, const fs::path& output,
                                 std::span<const std::uint8_t> webp, ContextMap& context) {
  auto staged = stage(source, webp, context);
  if (!staged) return std::unexpected(staged.error());
  std::string placed;
  bool adopted = false;
  for (int n = 1; n <= kNameAttempts && placed.empty(); ++n) {
    const std::string candidate = numbered_name(output.filename(), n).string();
    auto published = staged->publish(candidate);
    if (published) {
      placed = candidate;
    } else if (published.error().kind != PlaceFailure::exists) {
      return std::unexpected(
          fail_unless_gone(source.path, published.error().message, context, kWriteFailed));
    } else if (holds_output_of(source, candidate, webp)) {
      placed = candidate;
      adopted = true;
    }
  }
  if (placed.empty())
    return std::unexpected(fail("no free name for " + output.string(), context, kWriteFailed));
  const fs::path placed_path = output.parent_path() / placed;
  context["output_path"] = placed_path.string();
  auto folder = original_folder(source, context);
  auto moved = folder ? move_to_original(source, folder->get(), context)
                      : Result<std::string>(std::unexpected(folder.error()));
  if (!moved) {
    // The source stays the catalogued file: the WebP written for it would
    // otherwise be indexed later as a second copy of the same picture. One
    // found in place was there before this run, and stays.
    if (!adopted) ::unlinkat(source.parent.get(), placed.c_str(), 0);
    return std::unexpected(moved.error());
  }
  return placed_path.string();
}

// Where hard links or swapping names are not to be had: the source moves
// into "_original" first and its re-encoded form then takes its place; if
// that fails it comes back. A kill in between leaves the picture only in
// "_original".
Result<std::string> move_then_publish(const Source& source, int folder, StagedFile& staged,
                                      const ContextMap& context) {
  auto kept = move_to_original(source, folder, context);
  if (!kept) return std::unexpected(kept.error());
  if (auto published = staged.publish(source.name); !published) {
    (void)rename_no_replace_at(folder, *kept, source.parent.get(), source.name);
    return std::unexpected(fail(published.error().message, context, kWriteFailed));
  }
  return source.path.string();
}

// A second name for the source in "_original" (its own name, or the next
// free numbered one); a name there that is already the source (a run killed
// after linking) serves as it is. Answers the name and whether it was made
// now.
struct KeptName {
  std::string name;
  bool made = false;
};
FsResult<KeptName> link_original(const Source& source, int folder) {
  for (int n = 1; n <= kNameAttempts; ++n) {
    const std::string name = numbered_name(fs::path(source.name), n).string();
    if (::linkat(source.parent.get(), source.name.c_str(), folder, name.c_str(), 0) == 0) {
      return KeptName{name, true};
    }
    if (errno != EEXIST) return std::unexpected(FsFailure{errno, std::strerror(errno)});
    struct stat there {};
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_entry(there, source.entry)) {
      return KeptName{name, false};
    }
  }
  return std::unexpected(FsFailure{EEXIST, "no free name"});
}

// The swap back failed after a file put at the source's name meanwhile was
// swapped out to the temporary name: nothing may be removed now. The source
// keeps its name in "_original" (it may be its last), and the displaced file
// leaves the temporary name, which a later run would clear away, for the
// next free numbered name beside.
Error keep_displaced(const Source& source, StagedFile& staged, const ContextMap& context) {
  staged.keep();
  const std::string temporary = staged.path().filename().string();
  std::string kept_at = staged.path().string();
  for (int n = 2; n <= kNameAttempts; ++n) {
    const std::string name = numbered_name(fs::path(source.name), n).string();
    auto moved = rename_no_replace_at(source.parent.get(), temporary, source.parent.get(), name);
    if (moved) {
      kept_at = (source.path.parent_path() / name).string();
      break;
    }
    if (moved.error().kind != PlaceFailure::exists) break;
  }
  return fail("the file changed while it was optimised and could not get its name back; it is at " +
                  kept_at,
              context, kWriteFailed);
}

bool cannot_link_or_swap(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS ||
         code == EMLINK || code == EXDEV;
}

// A .webp source is its own output. The source first gets a second name in
// "_original", then the re-encoded file and the source swap names in one
// step: at every moment the picture is in place and, once linked, kept. A
// restart after a kill finds either the source (optimised again, reusing
// its link) or the new WebP (lossy and fitting, so it stands).
Result<std::string> replace_in_place(const Source& source, std::span<const std::uint8_t> webp,
                                     const ContextMap& context) {
  auto staged = stage(source, webp, context);
  if (!staged) return std::unexpected(staged.error());
  auto folder = original_folder(source, context);
  if (!folder) return std::unexpected(folder.error());
  auto kept = link_original(source, folder->get());
  if (!kept) {
    if (cannot_link_or_swap(kept.error().code)) {
      return move_then_publish(source, folder->get(), *staged, context);
    }
    return std::unexpected(
        fail_unless_gone(source.path, kept.error().message, context, kMoveFailed));
  }
  const std::string temporary = staged->path().filename().string();
  const auto forget_link = [&] {
    if (kept->made) ::unlinkat(folder->get(), kept->name.c_str(), 0);
  };
  if (::renameat2(source.parent.get(), temporary.c_str(), source.parent.get(), source.name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    const int code = errno;
    forget_link();
    if (cannot_link_or_swap(code))
      return move_then_publish(source, folder->get(), *staged, context);
    return std::unexpected(fail_unless_gone(
        source.path, "cannot replace " + source.path.string() + ": " + std::strerror(code), context,
        kWriteFailed));
  }
  // The temporary name now holds what stood at the source's name. Only the
  // source itself, kept in "_original", may go; a file put there meanwhile
  // gets its name back.
  struct stat displaced {};
  if (::fstatat(source.parent.get(), temporary.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_entry(displaced, source.entry)) {
    if (::renameat2(source.parent.get(), temporary.c_str(), source.parent.get(),
                    source.name.c_str(), RENAME_EXCHANGE) != 0) {
      return std::unexpected(keep_displaced(source, *staged, context));
    }
    forget_link();
    return std::unexpected(fail("the file changed while it was optimised", context, kWriteFailed));
  }
  // Left unpublished, the staged file's name (now the source's second name)
  // is removed with it.
  return source.path.string();
}

// Whether the decode and its RGBA conversion fit the pixel budget together
// (an 8-bit RGBA decode is its own conversion).
bool fits_as_rgba8(const codec::RasterImage& decoded) {
  if (decoded.channels == 4 && decoded.bits_per_sample == 8) return true;
  codec::PixelBudget budget;
  return budget.add_bytes(decoded.samples.size()) && budget.add(decoded.width, decoded.height, 4);
}

}  // namespace

Result<std::string> optimize_image(const std::string& path, std::int64_t max_side_size) {
  ContextMap context{{"image_path", path}, {"max_side_size", std::to_string(max_side_size)}};
  const std::uint32_t limit = limit_of(max_side_size);
  if (stands_as_optimized(path, limit)) return path;
  auto decoded = read_image(path);
  if (!decoded) return std::unexpected(decoded.error());

  const codec::Size stored{decoded->width, decoded->height};
  const codec::Size size = fit_within(stored, limit);
  if (size.width > codec::kWebpMaxSide || size.height > codec::kWebpMaxSide) {
    return std::unexpected(
        fail("WebP takes at most " + std::to_string(codec::kWebpMaxSide) + " pixels a side",
             context, kEncodeFailed));
  }
  codec::RasterImage rgba;
  if (!(size == stored)) {
    context["resized"] = "true";
    context["new_dimensions"] = std::to_string(size.width) + "x" + std::to_string(size.height);
    // Converted to RGBA only once resized: a grey picture never takes four
    // bytes a pixel at full size.
    auto resized = codec::resize_to_rgba8(std::move(*decoded), size.width, size.height);
    if (!resized) return std::unexpected(fail(resized.error(), context, kEncodeFailed));
    rgba = std::move(*resized);
  } else if (!fits_as_rgba8(*decoded)) {
    return std::unexpected(image_too_large_error(
        path, "RGBA copy of " + std::to_string(stored.width) + "x" + std::to_string(stored.height) +
                  " exceeds the decoding memory limit"));
  } else {
    rgba = codec::to_rgba8(std::move(*decoded));
  }
  const fs::path source_path(path);
  const fs::path output = fs::path(source_path).replace_extension("webp");
  context["output_path"] = output.string();

  // One lossy encoding of the pixels: the same image a lossless pass
  // followed by a lossy re-encoding would give.
  auto webp = codec::encode_webp_lossy(rgba, kWebpQuality);
  if (!webp) return std::unexpected(fail("Compression failure", context, kCompressFailed));

  auto source = open_source(source_path, context);
  if (!source) return std::unexpected(source.error());
  if (output == source_path) return replace_in_place(*source, *webp, context);
  return place_beside(*source, output, *webp, context);
}

}  // namespace quillory
