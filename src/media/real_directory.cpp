/*
 * Opens, lists, creates and removes directories through open descriptors, so that below a starting
 * directory the work does not depend on full paths. Removing a tree alternates between two
 * functions: remove_tree_at opens a directory and has empty_directory clear it, which calls back
 * for each subdirectory. Subdirectories are opened without following a symbolic link, so a removal
 * stays inside its tree. Failures come back as an error code with a text.
 */
#include "media/real_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillory {
namespace {

// The default code is errno as it stands at the call; a caller that makes another system call
// first must save it and pass it in.
FsFailure failure(std::string_view what, std::string_view name, int code = errno) {
  return FsFailure{code, std::string(what) + " " + std::string(name) + ": " + std::strerror(code)};
}

}  // namespace

// Reads through a duplicate because closedir closes the descriptor it was given, while the
// caller's must stay open. All names are collected before returning, so the caller may delete
// entries freely.
FsResult<std::vector<std::string>> entry_names(int directory) {
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(failure("cannot read", "a directory"));
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    // A failed fdopendir leaves the copy ours to close, and close may overwrite errno.
    const int code = errno;
    ::close(copy);
    return std::unexpected(failure("cannot read", "a directory", code));
  }
  ::rewinddir(listing);  // the copy shares its offset with the original
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int code = errno;
  ::closedir(listing);
  if (code != 0) return std::unexpected(failure("cannot read", "a directory", code));
  return names;
}

namespace {

// Stops at the first failure; entries already removed stay removed. One that vanished since the
// listing (ENOENT) counts as removed.
FsResult<void> empty_directory(int directory) {
  auto names = entry_names(directory);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    // unlinkat takes every kind of entry, links included, without following
    // it; only a directory answers EISDIR and is emptied in turn.
    if (::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR) return std::unexpected(failure("cannot remove", name));
    if (auto removed = remove_tree_at(directory, name); !removed) return removed;
  }
  return {};
}

}  // namespace

FsResult<UniqueFd> open_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(failure("cannot open", path.string()));
  return fd;
}

// EEXIST succeeds whatever holds the name, even a file; make_real_subdirectory learns which when
// it opens it.
FsResult<void> make_directory_at(int parent, std::string_view name) {
  const std::string text(name);
  if (::mkdirat(parent, text.c_str(), 0777) == 0 || errno == EEXIST) return {};
  return std::unexpected(failure("cannot create", name));
}

FsResult<UniqueFd> open_real_subdirectory(int parent, std::string_view name) {
  const std::string text(name);
  UniqueFd fd(::openat(parent, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return fd;
  // Saved because fstatat below may overwrite errno.
  const int code = errno;
  // Linux answers ENOTDIR for a link under O_DIRECTORY: say which it was.
  struct stat info {};
  if (::fstatat(parent, text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return std::unexpected(FsFailure{ELOOP, text + " is a symbolic link, not a real directory"});
  }
  return std::unexpected(failure("cannot open", name, code));
}

FsResult<UniqueFd> make_real_subdirectory(int parent, std::string_view name) {
  if (auto made = make_directory_at(parent, name); !made) return std::unexpected(made.error());
  return open_real_subdirectory(parent, name);
}

// A directory must be empty before AT_REMOVEDIR takes it, hence the order. A name that is itself a
// link fails with ELOOP and is left in place.
FsResult<void> remove_tree_at(int parent, std::string_view name) {
  auto directory = open_real_subdirectory(parent, name);
  if (!directory) return std::unexpected(directory.error());
  if (auto emptied = empty_directory(directory->get()); !emptied) return emptied;
  const std::string text(name);
  if (::unlinkat(parent, text.c_str(), AT_REMOVEDIR) != 0) {
    return std::unexpected(failure("cannot remove", name));
  }
  return {};
}

// Needs /proc mounted; the path is the one at the time of the call, and a later rename outdates
// it.
FsResult<std::filesystem::path> directory_path(int directory) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(directory), error);
  if (error)
    return std::unexpected(FsFailure{error.value(), "cannot name a directory: " + error.message()});
  return path;
}

}  // namespace quillory
