// Folders below a library root reached without following symbolic links.
//
// The side folders the program writes into (_original, _collections,
// _groups, _reimagines and the folders inside them) belong to the library.
// A symbolic link standing at one of their names, put there by the user or
// swapped in while we work, must never send a write, a move or a removal to
// wherever it points. So each such folder is opened with O_NOFOLLOW relative
// to its parent's descriptor, and every later step (creating, renaming,
// removing) is done relative to the descriptor it gave: a name checked once
// cannot be redirected afterwards.
//
// The library root itself is the user's own choice of path and is opened as
// named, links included.
//
// Thread-safety: reentrant; the descriptors belong to their caller.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd/unique_fd.h"

namespace quillory {

// A failed file-system step: the errno it ended with, and a text for the log.
struct FsFailure {
  int code = 0;
  std::string message;
  const std::string& text() const { return message; }
};
template <class T>
using FsResult = std::expected<T, FsFailure>;

// Opens the directory at `path`, following links as the path is written.
FsResult<UniqueFd> open_directory(const std::filesystem::path& path);

// Creates `name` inside `parent` (mode 0777 before the umask) unless an
// entry of that name exists already, whatever it is.
FsResult<void> make_directory_at(int parent, std::string_view name);

// Opens `name` inside `parent` only when it is a real directory: a symbolic
// link fails (ELOOP), and so does any other kind of entry (ENOTDIR).
FsResult<UniqueFd> open_real_subdirectory(int parent, std::string_view name);

// make_directory_at, then open_real_subdirectory.
FsResult<UniqueFd> make_real_subdirectory(int parent, std::string_view name);

// Removes the directory `name` inside `parent` with everything in it. Links
// met inside are removed as links, never followed; a directory replaced by a
// link while this runs is refused, not entered. On failure part of the tree
// may be gone.
FsResult<void> remove_tree_at(int parent, std::string_view name);

// The names in an open directory ("." and ".." left out), read in full
// before the caller removes any: removing while reading may make readdir
// skip or repeat names.
FsResult<std::vector<std::string>> entry_names(int directory);

// The path the kernel gives for an open directory, links resolved.
FsResult<std::filesystem::path> directory_path(int directory);

}  // namespace quillory
