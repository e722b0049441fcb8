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
// nothing. A target that is, or contains, a library folder is refused. A
// name longer than a folder name may be cannot be exported: it is refused
// with its own step, so the user learns why, before anything is touched. So
// is a library folder that is missing: recreating its path would write the
// export onto the disk beneath an unmounted one.
//
// The new export is built in a staging folder of the side folder (a hidden
// name of its own per target) and put in place only once every member is
// written: an export that fails leaves the previous one as it was. Putting
// it in place swaps it with the previous export in one step where the file
// system can; the previous export, now under the staging name, is then
// removed (recursively, never following links inside it). A symbolic link
// at the target is removed itself, never what it points to; a regular file
// or anything else at the target stops the export before anything is
// written. A staging folder that a killed export left is removed by the
// next export of its target.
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

// The folder a new export is written into before it replaces the previous
// one at `component`. Dropped unpublished, it is removed with what it holds.
class StagingFolder {
 public:
  // Refuses a target that is neither a directory nor a link (nothing is
  // touched), removes a staging folder left by a killed export and creates
  // an empty one.
  static TargetResult<StagingFolder> create(const OpenFolder& side, std::string_view component);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();

  // Where members are written; its path is the target's, for the log.
  const OpenFolder& folder() const { return folder_; }
  // Puts the staging folder at the target in place of what stands there.
  TargetResult<void> publish();

 private:
  StagingFolder(UniqueFd side, std::string component, OpenFolder folder);
  UniqueFd side_;
  std::string component_, name_, retired_;
  OpenFolder folder_;
  bool published_ = false;
};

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
