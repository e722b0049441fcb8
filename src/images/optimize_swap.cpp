// A .webp source replaced by its re-encoded form in one swap of names, and
// every way back when that fails.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_gone.h"
#include "images/detail/optimize_steps.h"

namespace quillory::optimize_steps {

namespace fs = std::filesystem;

namespace {

// Where hard links or swapping names are not to be had: the source moves
// into "_original" first and its re-encoded form then takes its place; if
// that fails it comes back. A kill in between leaves the picture only in
// "_original".
Result<OptimizedFile> move_then_publish(Source& source, UniqueFd& folder, StagedFile& staged,
                                        const ContextMap& context) {
  auto kept = move_to_original(source, folder.get(), context);
  if (!kept) return std::unexpected(kept.error());
  if (auto published = staged.publish(source.name); !published) {
    (void)rename_no_replace_at(folder.get(), *kept, source.parent.get(), source.name);
    return std::unexpected(fail(published.error().message, context, kWriteFailed));
  }
  std::string name = source.name;
  return OptimizedFile(source.path.string(),
                       undo_of(source, std::move(folder), std::move(*kept), true, name, true));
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

}  // namespace

// A .webp source is its own output. The source first gets a second name in
// "_original", then the re-encoded file and the source swap names in one
// step: at every moment the picture is in place and, once linked, kept. A
// restart after a kill finds either the source (optimised again, reusing
// its link) or the new WebP (lossy and fitting, so it stands).
Result<OptimizedFile> replace_in_place(Source source, std::span<const std::uint8_t> webp,
                                       const ContextMap& context) {
  auto staged = stage(source, webp, context);
  if (!staged) return std::unexpected(staged.error());
  auto folder = original_folder(source, context);
  if (!folder) return std::unexpected(folder.error());
  auto kept = link_original(source, folder->get());
  if (!kept) {
    if (cannot_link_or_swap(kept.error().code)) {
      return move_then_publish(source, *folder, *staged, context);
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
    if (cannot_link_or_swap(code)) return move_then_publish(source, *folder, *staged, context);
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
  std::string name = source.name;
  return OptimizedFile(source.path.string(), undo_of(source, std::move(*folder), kept->name,
                                                     kept->made, std::move(name), true));
}

}  // namespace quillory::optimize_steps
