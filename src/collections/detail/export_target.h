// Where an export writes, and the guard that keeps it from touching anything
// else.
//
// The target is <library>/<side>/<component>, where the component is one
// path component (export_component_name). The side folder must be a real
// directory inside the library folder: a symbolic link at its name (to ".",
// to "/", to another disk) would make the export clear a folder of the
// user's that merely shares the collection's name, so it stops the export
// before anything is touched. The side folder and the target are then used
// only through their descriptors, so a link swapped in meanwhile changes
// nothing. Replacing the previous export removes only a real directory
// (recursively, never following links inside it) or a symbolic link (the
// link itself); a regular file or anything else at the target stops the
// export untouched, and so does a target that is, or contains, a library
// folder. A name longer than a folder name may be cannot be exported: it is
// refused with its own step, so the user learns why, before anything is
// touched. So is a library folder that is missing: recreating its path
// would write the export onto the disk beneath an unmounted one.
//
// Thread-safety: any thread. TargetLock makes exports of one target run one
// at a time within the process.
#pragma once

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd/unique_fd.h"

namespace quillory::collections_detail {

// Which of the export's steps failed: clearing the old target, making the
// new one, or naming it; or why the export may not start: the library
// folder is not there (an unmounted disk), or the target is a library
// folder (each has its own texts).
enum class TargetStep { remove, create, name, library_missing, library_folder };
struct TargetFailure {
  TargetStep step;
  std::string message;  // for the log
};
template <class T>
using TargetResult = std::expected<T, TargetFailure>;

// An open directory and its path (links resolved) for the log and the opener.
struct OpenFolder {
  UniqueFd directory;
  std::filesystem::path path;
};

// Opens the side folder, creating it when missing; refuses a library folder
// that does not exist (it is never made: its disk may be unmounted), a side
// folder that is not a real directory, a component too long to be a folder
// name, and a target that is or contains one of library_folders.
TargetResult<OpenFolder> open_side_folder(
    const std::filesystem::path& library, std::string_view side, std::string_view component,
    const std::vector<std::filesystem::path>& library_folders);

// Removes what stands at `component` in the side folder (see above) and
// creates it empty.
TargetResult<OpenFolder> replace_export_target(const OpenFolder& side, std::string_view component);

// Held while one export writes its target; a second export of the same
// target waits for it.
class TargetLock {
 public:
  explicit TargetLock(std::filesystem::path target);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  std::string key_;
};

}  // namespace quillory::collections_detail
