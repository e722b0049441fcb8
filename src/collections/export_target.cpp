// Export naming and target safety.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "collections/collections.h"
#include "collections/detail/export_target.h"
#include "media/real_directory.h"

namespace quillory {

namespace fs = std::filesystem;

std::string export_component_name(std::string_view name) {
  std::string component(name);
  // NUL cannot stand in a path; every other byte is the user's to choose.
  for (char& c : component) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (component.empty() || component == "." || component == "..") return "_";
  return component;
}

namespace collections_detail {
namespace {

TargetFailure failure(TargetStep step, const FsFailure& fs_failure) {
  return {step, fs_failure.message};
}

// The path resolved through every existing link; a folder that does not
// exist keeps its lexical form.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : real;
}

// True when `inner` is `outer` or lies below it, component by component.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::mutex& locks_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& locks_released() {
  static std::condition_variable released;
  return released;
}
std::set<std::string>& busy_targets() {
  static std::set<std::string> busy;
  return busy;
}

}  // namespace

TargetResult<OpenFolder> open_side_folder(const fs::path& library, std::string_view side,
                                          std::string_view component,
                                          const std::vector<fs::path>& library_folders) {
  if (component.size() > NAME_MAX) {
    return std::unexpected(TargetFailure{
        TargetStep::name, "the name is too long for a folder: " + std::to_string(component.size()) +
                              " bytes, at most " + std::to_string(NAME_MAX)});
  }
  auto root = open_directory(library);
  if (!root) {
    const int code = root.error().code;
    const bool missing = code == ENOENT || code == ENOTDIR;
    return std::unexpected(
        failure(missing ? TargetStep::library_missing : TargetStep::create, root.error()));
  }
  auto side_folder = make_real_subdirectory(root->get(), side);
  if (!side_folder) return std::unexpected(failure(TargetStep::create, side_folder.error()));
  auto side_path = directory_path(side_folder->get());
  if (!side_path) return std::unexpected(failure(TargetStep::create, side_path.error()));
  const fs::path target = *side_path / component;
  for (const fs::path& folder : library_folders) {
    if (is_within(resolved(folder), target)) {
      return std::unexpected(TargetFailure{
          TargetStep::library_folder, "the target " + target.string() +
                                          " is or contains the library folder " + folder.string()});
    }
  }
  return OpenFolder{std::move(*side_folder), std::move(*side_path)};
}

TargetResult<OpenFolder> replace_export_target(const OpenFolder& side, std::string_view component) {
  const std::string name(component);
  const int dir = side.directory.get();
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    FsResult<void> removed;
    if (S_ISDIR(info.st_mode)) {
      removed = remove_tree_at(dir, name);
    } else if (S_ISLNK(info.st_mode)) {
      // The link itself goes, never what it points to.
      if (::unlinkat(dir, name.c_str(), 0) != 0) {
        removed = std::unexpected(FsFailure{errno, "cannot remove the link " + name});
      }
    } else {
      return std::unexpected(TargetFailure{
          TargetStep::remove,
          "something other than a directory stands at " + (side.path / component).string()});
    }
    if (!removed) return std::unexpected(failure(TargetStep::remove, removed.error()));
  } else if (errno != ENOENT) {
    return std::unexpected(failure(
        TargetStep::remove,
        FsFailure{errno, "cannot inspect the target " + name + ": " + std::strerror(errno)}));
  }
  auto target = make_real_subdirectory(dir, name);
  if (!target) return std::unexpected(failure(TargetStep::create, target.error()));
  return OpenFolder{std::move(*target), side.path / component};
}

TargetLock::TargetLock(fs::path target) : key_(target.lexically_normal().string()) {
  std::unique_lock lock(locks_mutex());
  locks_released().wait(lock, [&] { return !busy_targets().contains(key_); });
  busy_targets().insert(key_);
}

TargetLock::~TargetLock() {
  {
    std::lock_guard lock(locks_mutex());
    busy_targets().erase(key_);
  }
  locks_released().notify_all();
}

}  // namespace collections_detail
}  // namespace quillory
