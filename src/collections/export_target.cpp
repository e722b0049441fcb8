// Export naming and target safety.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "collections/collections.h"
#include "collections/detail/export_target.h"

namespace quillory {

namespace fs = std::filesystem;

std::string export_component_name(std::string_view name) {
  std::string component(name);
  for (char& c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) c = '_';
  }
  if (component.empty() || component == "." || component == "..") return "_";
  return component;
}

namespace collections_detail {
namespace {

TargetFailure failure(TargetStep step, std::string_view what, const std::error_code& error) {
  return {step, std::string(what) + ": " + error.message()};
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

TargetResult<fs::path> resolve_export_target(const fs::path& library, std::string_view side,
                                             std::string_view component,
                                             const std::vector<fs::path>& library_folders) {
  std::error_code error;
  const fs::path side_path = library / side;
  fs::create_directories(side_path, error);
  if (error)
    return std::unexpected(failure(TargetStep::create, "cannot create side folder", error));
  const fs::path side_real = fs::canonical(side_path, error);
  if (error)
    return std::unexpected(failure(TargetStep::create, "cannot resolve side folder", error));
  const fs::path target = side_real / component;
  for (const fs::path& folder : library_folders) {
    if (is_within(resolved(folder), target)) {
      return std::unexpected(TargetFailure{
          TargetStep::remove, "the target " + target.string() +
                                  " is or contains the library folder " + folder.string()});
    }
  }
  return target;
}

TargetResult<void> replace_export_target(const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (error && status.type() != fs::file_type::not_found) {
    return std::unexpected(failure(TargetStep::remove, "cannot inspect the target", error));
  }
  error.clear();
  switch (status.type()) {
    case fs::file_type::not_found:
      break;
    case fs::file_type::symlink:
      fs::remove(target, error);  // the link, never what it points to
      break;
    case fs::file_type::directory:
      fs::remove_all(target, error);
      break;
    default:
      return std::unexpected(TargetFailure{
          TargetStep::remove, "something other than a directory stands at " + target.string()});
  }
  if (error)
    return std::unexpected(failure(TargetStep::remove, "cannot remove the old export", error));
  if (::mkdir(target.c_str(), 0777) != 0) {
    return std::unexpected(failure(TargetStep::create, "cannot create the export folder",
                                   std::error_code(errno, std::generic_category())));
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
