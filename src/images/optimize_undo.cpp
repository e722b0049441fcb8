// The way back from an optimisation whose row could not be written: the
// original returns to its name and this run's WebP goes, so that the rows
// that name the original find it again.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "images/detail/optimize_steps.h"
#include "media/side_folders.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using optimize_steps::kMethod;

// Whether `name` in `directory` is, itself (a link is not followed), the
// entry recorded.
bool is_entry(int directory, const std::string& name, dev_t device, ino_t inode) {
  struct stat there {};
  return ::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         there.st_dev == device && there.st_ino == inode;
}

// Nothing more is touched: the user is told where the picture is.
Error left_where(const OptimizedFile::Undo& undo, std::string_view failure,
                 const ContextMap& context) {
  const fs::path folder = undo.source.parent_path();
  const std::string where = "The original is at " +
                            (folder / kOriginalFolder / undo.kept_name).string() +
                            " and the optimized copy at " + (folder / undo.output_name).string();
  return to_app_error(failure, kMethod, context,
                      "Failed to put the original image back after its record failed",
                      "Could not undo the optimization of the image", where);
}

// The WebP beside the source goes once the source is back at its name.
Status put_back_beside(const OptimizedFile::Undo& undo, const ContextMap& context) {
  if (!is_entry(undo.original.get(), undo.kept_name, undo.source_device, undo.source_inode))
    return std::unexpected(left_where(undo, "the original changed meanwhile", context));
  if (auto back = rename_no_replace_at(undo.original.get(), undo.kept_name, undo.parent.get(),
                                       undo.source_name);
      !back) {
    return std::unexpected(left_where(undo, back.error().message, context));
  }
  // A WebP that stood there before this run (see place_beside) stays.
  if (!undo.output_made) return {};
  if (!is_entry(undo.parent.get(), undo.output_name, undo.output_device, undo.output_inode) ||
      ::unlinkat(undo.parent.get(), undo.output_name.c_str(), 0) != 0) {
    return std::unexpected(to_app_error(
        std::string_view("the optimized copy changed meanwhile or cannot be removed"), kMethod,
        context, "Failed to remove the optimized image after its record failed",
        "Could not undo the optimization of the image",
        "The original is back in place; the optimized copy stays at " +
            (undo.source.parent_path() / undo.output_name).string()));
  }
  return {};
}

// The WebP took the source's own name: one exchange of names puts the
// original back at once, and the WebP, now in "_original", goes from there.
Status put_back_in_place(const OptimizedFile::Undo& undo, const ContextMap& context) {
  if (!is_entry(undo.original.get(), undo.kept_name, undo.source_device, undo.source_inode) ||
      !is_entry(undo.parent.get(), undo.source_name, undo.output_device, undo.output_inode)) {
    return std::unexpected(left_where(undo, "a file changed meanwhile", context));
  }
  if (::renameat2(undo.original.get(), undo.kept_name.c_str(), undo.parent.get(),
                  undo.source_name.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(left_where(undo, std::strerror(errno), context));
  }
  if (is_entry(undo.original.get(), undo.kept_name, undo.output_device, undo.output_inode))
    ::unlinkat(undo.original.get(), undo.kept_name.c_str(), 0);
  // A second name the original had in "_original" before this run (a run
  // killed after linking it) is given back; the original is in place either way.
  if (!undo.kept_made) {
    (void)::linkat(undo.parent.get(), undo.source_name.c_str(), undo.original.get(),
                   undo.kept_name.c_str(), 0);
  }
  return {};
}

}  // namespace

namespace optimize_steps {

OptimizedFile::Undo undo_of(Source& source, UniqueFd original, std::string kept, bool kept_made,
                            std::string output, bool output_made) {
  OptimizedFile::Undo undo{.source = source.path,
                           .parent = std::move(source.parent),
                           .original = std::move(original),
                           .source_name = source.name,
                           .kept_name = std::move(kept),
                           .kept_made = kept_made,
                           .source_device = source.entry.st_dev,
                           .source_inode = source.entry.st_ino,
                           .output_name = std::move(output),
                           .output_made = output_made};
  struct stat published {};
  if (::fstatat(undo.parent.get(), undo.output_name.c_str(), &published, AT_SYMLINK_NOFOLLOW) ==
      0) {
    undo.output_device = published.st_dev;
    undo.output_inode = published.st_ino;
  } else {
    // Gone already: nothing of it may be removed later.
    undo.output_made = false;
  }
  return undo;
}

}  // namespace optimize_steps

Status OptimizedFile::put_back(const ContextMap& context) {
  if (!undo_) return {};
  const Undo& undo = *undo_;
  auto back = undo.output_name == undo.source_name ? put_back_in_place(undo, context)
                                                   : put_back_beside(undo, context);
  if (back ||
      is_entry(undo.parent.get(), undo.source_name, undo.source_device, undo.source_inode)) {
    path_ = undo.source.string();
  }
  undo_.reset();
  return back;
}

}  // namespace quillory
