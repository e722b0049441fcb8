// "_original" beside a source: made when missing, and the source moved or
// linked into it without replacing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "images/detail/optimize_steps.h"
#include "media/real_directory.h"
#include "media/side_folders.h"

namespace quillory::optimize_steps {

namespace fs = std::filesystem;

// Both steps work relative to the source's open parent directory. The returned descriptor is owned
// by the caller and must stay open while move_to_original or link_original uses its number.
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

// Returns the name the source got inside the folder, which the caller needs to undo the move.
Result<std::string> move_to_original(const Source& source, int folder, const ContextMap& context) {
  for (int n = 1; n <= kNameAttempts; ++n) {
    const std::string name = numbered_name(fs::path(source.name), n).string();
    auto moved = rename_no_replace_at(source.parent.get(), source.name, folder, name);
    if (moved) return name;
    // Only a taken name leads to the next number; any other failure ends the search at once, as
    // another name would not help.
    if (moved.error().kind != PlaceFailure::exists) {
      return std::unexpected(
          fail_unless_gone(source.path, moved.error().message, context, kMoveFailed));
    }
  }
  return std::unexpected(
      fail("no free name in " + (source.path.parent_path() / kOriginalFolder).string(), context,
           kMoveFailed));
}

// Gives the source a second name in the folder while its own name stays in place. The flag in the
// result is true when this call made the link and false when the link was already there.
FsResult<KeptName> link_original(const Source& source, int folder) {
  for (int n = 1; n <= kNameAttempts; ++n) {
    const std::string name = numbered_name(fs::path(source.name), n).string();
    if (::linkat(source.parent.get(), source.name.c_str(), folder, name.c_str(), 0) == 0) {
      return KeptName{name, true};
    }
    if (errno != EEXIST) return std::unexpected(FsFailure{errno, std::strerror(errno)});
    struct stat there {};
    // A taken name may already be this very file: if an earlier call linked it under the first
    // name, the new attempt fails with EEXIST, finds the same entry and returns that name with
    // false, instead of adding another link.
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_entry(there, source.entry)) {
      return KeptName{name, false};
    }
  }
  return std::unexpected(FsFailure{EEXIST, "no free name"});
}

}  // namespace quillory::optimize_steps
