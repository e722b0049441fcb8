// A WebP published beside its source under the first free numbered name,
// then the source moved into "_original".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "images/detail/optimize_steps.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory::optimize_steps {

namespace fs = std::filesystem;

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

namespace {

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

}  // namespace

// The usual case: the WebP goes beside the source under a free name, then
// the source moves away. Order matters for a kill: the WebP is published
// first, so the source is never away without its WebP in place; a restart
// that finds both re-optimises the source, meets its own published WebP at
// the name (same bytes, same time) and takes it instead of writing another.
Result<OptimizedFile> place_beside(Source source, const fs::path& output,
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
  return OptimizedFile(placed_path.string(),
                       undo_of(source, std::move(*folder), *moved, true, placed, !adopted));
}

}  // namespace quillory::optimize_steps
