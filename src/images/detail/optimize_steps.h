// The steps of optimising one image file (internal to images), one concern
// a file, run in order by optimize_image (optimize.cpp):
//
//   optimize_source.cpp    the source's folder opened, and the failures' texts
//   optimize_detect.cpp    whether a file already stands as optimised
//   optimize_pixels.cpp    decoding within the pixel budget, resized to RGBA
//   optimize_original.cpp  "_original": made, the source moved or linked there
//   optimize_publish.cpp   the WebP published beside its source under a free
//                          numbered name, the source then moved away
//   optimize_swap.cpp      a .webp source replaced in place by one swap
//
// Thread-safety: reentrant; optimize.h says what callers hold around a run.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "images/detail/optimize.h"
#include "media/real_directory.h"
#include "media/staged_file.h"
#include "platform/image_codec/image_codec.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory::optimize_steps {

inline constexpr std::string_view kMethod = "optimize_image";
// How many numbered names are tried before a file is given up on.
inline constexpr int kNameAttempts = 1000;

struct Texts {
  std::string_view dev, display, action;
};
inline constexpr Texts kEncodeFailed{"Failed to encode image as WebP",
                                     "Could not convert the image to WebP format",
                                     "Please try with a different image"};
inline constexpr Texts kCompressFailed{"Failed to compress image", "Could not optimize the image",
                                       "Please try with a different image or format"};
inline constexpr Texts kWriteFailed{"Failed to write optimized image to disk",
                                    "Could not save the optimized image",
                                    "Please check if you have write permissions for this folder"};
inline constexpr Texts kMkdirFailed{"Failed to create _original directory",
                                    "Could not create backup folder for original images",
                                    "Please check folder permissions and try again"};
// The WebP written for the source is removed again when the source cannot
// move, so the action says what is left: the original, as it was.
inline constexpr Texts kMoveFailed{
    "Failed to move original image", "Could not backup the original image",
    "The original image was left in place and no optimized copy was kept"};

Error fail(std::string_view failure, const ContextMap& context, const Texts& texts);
// A folder renamed or a file moved while it is optimised is the watched
// library's normal life, not a fault: one info line, and the scans and the
// watcher find the picture where it went.
Error fail_unless_gone(const std::filesystem::path& source, std::string_view failure,
                       const ContextMap& context, const Texts& texts);

// The source's own folder, open, and what the source is there.
struct Source {
  std::filesystem::path path;
  std::string name;
  UniqueFd parent;
  struct stat entry {};  // the name itself (a link stays a link)
  timespec modified{};   // of the picture it names
};

Result<Source> open_source(const std::filesystem::path& path, const ContextMap& context);

bool same_entry(const struct stat& a, const struct stat& b);

// ---- optimize_detect.cpp

std::uint32_t limit_of(std::int64_t max_side_size);
// A lossy WebP that already fits the limit, this program's own output above
// all: encoding it again would only lose quality, and a renamed or moved
// optimised picture would otherwise be taken for a new original.
bool stands_as_optimized(const std::string& path, std::uint32_t limit);

// ---- optimize_pixels.cpp

// The picture at `path` decoded, shrunk to `limit` (never enlarged) and in
// 8-bit RGBA, within the decoding budget; notes a resize in `context`.
Result<codec::RasterImage> optimized_pixels(const std::string& path, std::uint32_t limit,
                                            ContextMap& context);

// ---- optimize_original.cpp

// "_original" beside the source, made when missing. It must be a real
// directory: through a link the move would carry the user's original out of
// the library.
Result<UniqueFd> original_folder(const Source& source, const ContextMap& context);
// Moves the source into "_original" under its own name, or the next free
// numbered one; answers that name.
Result<std::string> move_to_original(const Source& source, int folder, const ContextMap& context);
// A second name for the source in "_original" (its own name, or the next
// free numbered one); a name there that is already the source (a run killed
// after linking) serves as it is. Answers the name and whether it was made
// now.
struct KeptName {
  std::string name;
  bool made = false;
};
FsResult<KeptName> link_original(const Source& source, int folder);

// ---- optimize_publish.cpp

// The WebP, written in full under a temporary name beside the source. It
// carries the source's modification time: the photo's date stays its date,
// and a run killed after publishing it can know it again (see place_beside).
Result<StagedFile> stage(const Source& source, std::span<const std::uint8_t> bytes,
                         const ContextMap& context);
// The usual case: the WebP goes beside the source under a free name, then
// the source moves away. Order matters for a kill: the WebP is published
// first, so the source is never away without its WebP in place; a restart
// that finds both re-optimises the source, meets its own published WebP at
// the name (same bytes, same time) and takes it instead of writing another.
Result<OptimizedFile> place_beside(Source source, const std::filesystem::path& output,
                                   std::span<const std::uint8_t> webp, ContextMap& context);

// ---- optimize_swap.cpp

// A .webp source is its own output. The source first gets a second name in
// "_original", then the re-encoded file and the source swap names in one
// step: at every moment the picture is in place and, once linked, kept. A
// restart after a kill finds either the source (optimised again, reusing
// its link) or the new WebP (lossy and fitting, so it stands).
Result<OptimizedFile> replace_in_place(Source source, std::span<const std::uint8_t> webp,
                                       const ContextMap& context);

// ---- optimize_undo.cpp

// The way back from a run that moved `source` into "_original" under
// `kept` and stands `output` for it in the source's folder.
OptimizedFile::Undo undo_of(Source& source, UniqueFd original, std::string kept, bool kept_made,
                            std::string output, bool output_made);

}  // namespace quillory::optimize_steps
