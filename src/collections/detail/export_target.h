// Where an export writes, and the guard that keeps it from touching anything
// else.
//
// The target is <library>/<side>/<component>, where the component is one
// path component (export_component_name) and the side folder is resolved
// first, so the target always sits directly inside the real side folder.
// Replacing the previous export removes only a real directory (recursively,
// never following links inside it) or a symbolic link (the link itself); a
// regular file or anything else at the target stops the export untouched,
// and so does a target that is, or contains, a library folder.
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

namespace quillory::collections_detail {

// Which of the export's steps failed: clearing the old target or making the
// new one (each has its own texts).
enum class TargetStep { remove, create };
struct TargetFailure {
  TargetStep step;
  std::string message;  // for the log
};
template <class T>
using TargetResult = std::expected<T, TargetFailure>;

// Creates the side folder (and missing parents) and answers the resolved
// target path; refuses a target that is or contains one of library_folders.
TargetResult<std::filesystem::path> resolve_export_target(
    const std::filesystem::path& library, std::string_view side, std::string_view component,
    const std::vector<std::filesystem::path>& library_folders);

// Removes what stands at `target` (see above) and creates it empty.
TargetResult<void> replace_export_target(const std::filesystem::path& target);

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
