// Export naming and target safety.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "collections/collections.h"
#include "collections/detail/export_target.h"
#include "core/log.h"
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

namespace {

// Hidden names of the side folder that belong to one target: where its next
// export is built, and where the previous one waits for removal when the
// file system cannot swap two folders. FNV-1a keeps them short and the same
// from one run to the next, so a killed run's folder is found again.
std::string hidden_name(std::string_view prefix, std::string_view component) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : component) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(prefix) + hex;
}

bool missing(int code) { return code == ENOENT; }

// Removes whatever stands at `name` in `dir`: a directory with its tree, any
// other entry (a link included) as itself. Nothing there is no failure.
FsResult<void> remove_entry(int dir, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (missing(errno)) return {};
    return std::unexpected(
        FsFailure{errno, "cannot inspect " + name + ": " + std::strerror(errno)});
  }
  if (S_ISDIR(info.st_mode)) return remove_tree_at(dir, name);
  if (::unlinkat(dir, name.c_str(), 0) != 0 && !missing(errno)) {
    return std::unexpected(FsFailure{errno, "cannot remove " + name + ": " + std::strerror(errno)});
  }
  return {};
}

// Renames `from` to `to` in `dir` when nothing stands at `to`. Without the
// no-replace flag a plain rename stands in: a folder renamed over a folder
// replaces only an empty one, never what an export holds.
int rename_folder(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::renameat(dir, from.c_str(), dir, to.c_str());
}

TargetFailure errno_failure(TargetStep step, std::string_view what, const std::string& name) {
  return {step, std::string(what) + " " + name + ": " + std::strerror(errno)};
}

}  // namespace

TargetResult<StagingFolder> StagingFolder::create(const OpenFolder& side,
                                                  std::string_view component) {
  const std::string name(component);
  struct stat info {};
  if (::fstatat(side.directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) {
      return std::unexpected(TargetFailure{
          TargetStep::remove,
          "something other than a directory stands at " + (side.path / component).string()});
    }
  } else if (!missing(errno)) {
    return std::unexpected(errno_failure(TargetStep::remove, "cannot inspect the target", name));
  }
  UniqueFd side_copy(::fcntl(side.directory.get(), F_DUPFD_CLOEXEC, 0));
  if (!side_copy.valid()) {
    return std::unexpected(errno_failure(TargetStep::create, "cannot use the side folder", name));
  }
  StagingFolder staging(std::move(side_copy), name, OpenFolder{UniqueFd(), side.path / component});
  for (const std::string& left : {staging.name_, staging.retired_}) {
    if (auto removed = remove_entry(staging.side_.get(), left); !removed) {
      return std::unexpected(failure(TargetStep::create, removed.error()));
    }
  }
  auto made = make_real_subdirectory(staging.side_.get(), staging.name_);
  if (!made) return std::unexpected(failure(TargetStep::create, made.error()));
  staging.folder_.directory = std::move(*made);
  return staging;
}

StagingFolder::StagingFolder(UniqueFd side, std::string component, OpenFolder folder)
    : side_(std::move(side)),
      component_(std::move(component)),
      name_(hidden_name(".quillory-export-", component_)),
      retired_(hidden_name(".quillory-replaced-", component_)),
      folder_(std::move(folder)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : side_(std::move(other.side_)),
      component_(std::move(other.component_)),
      name_(std::move(other.name_)),
      retired_(std::move(other.retired_)),
      folder_(std::move(other.folder_)),
      published_(std::exchange(other.published_, true)) {}

StagingFolder::~StagingFolder() {
  if (published_ || !side_.valid()) return;
  folder_.directory.reset();
  (void)remove_tree_at(side_.get(), name_);
}

TargetResult<void> StagingFolder::publish() {
  const int dir = side_.get();
  const std::string& target = component_;
  // Only the folder the members were written into is put in place: a link
  // or anything else swapped in at the staging name meanwhile is not.
  struct stat written {};
  struct stat staged {};
  if (::fstat(folder_.directory.get(), &written) != 0 ||
      ::fstatat(dir, name_.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(staged.st_mode) || staged.st_dev != written.st_dev ||
      staged.st_ino != written.st_ino) {
    return std::unexpected(
        TargetFailure{TargetStep::create, "the staging folder " + name_ + " was replaced"});
  }
  // Whatever is swapped or moved out goes only once the new export stands.
  std::string displaced;
  struct stat info {};
  if (::fstatat(dir, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (!missing(errno)) {
      return std::unexpected(
          errno_failure(TargetStep::remove, "cannot inspect the target", target));
    }
  } else if (S_ISLNK(info.st_mode)) {
    // The link itself goes, never what it points to.
    if (::unlinkat(dir, target.c_str(), 0) != 0 && !missing(errno)) {
      return std::unexpected(errno_failure(TargetStep::remove, "cannot remove the link", target));
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(
        TargetFailure{TargetStep::remove, "something other than a directory stands at " + target});
  } else if (::renameat2(dir, name_.c_str(), dir, target.c_str(), RENAME_EXCHANGE) == 0) {
    published_ = true;
    displaced = name_;
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (rename_folder(dir, target, retired_) != 0) {
      return std::unexpected(
          errno_failure(TargetStep::remove, "cannot move the previous export from", target));
    }
    displaced = retired_;
  } else {
    return std::unexpected(errno_failure(TargetStep::remove, "cannot swap in the export", target));
  }
  if (!published_) {
    if (rename_folder(dir, name_, target) != 0) {
      const auto failed = errno_failure(TargetStep::create, "cannot put the export at", target);
      // The previous export goes back where it was.
      if (!displaced.empty()) (void)rename_folder(dir, displaced, target);
      return std::unexpected(failed);
    }
    published_ = true;
  }
  if (!displaced.empty()) {
    if (auto removed = remove_tree_at(dir, displaced); !removed) {
      // The export is in place; what is left of the previous one goes with
      // the next export of this target.
      log_warn("client_lib::collections", "Previous export not fully removed from " +
                                              (folder_.path.parent_path() / displaced).string() +
                                              ": " + removed.error().message);
    }
  }
  return {};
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
