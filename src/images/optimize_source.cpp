// The source of an optimisation opened in its folder, and how its failures read.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/file_gone.h"
#include "images/detail/optimize_steps.h"
#include "media/real_directory.h"

namespace quillory::optimize_steps {

namespace fs = std::filesystem;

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

}  // namespace quillory::optimize_steps
