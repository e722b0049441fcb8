// Finding executables by name, always as absolute paths, so that what runs
// never depends on the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/process/process.h"

namespace quillory::process {
namespace {

// stat follows symbolic links, so a link to an executable counts. The regular-file test excludes
// directories, for which X_OK only means they may be searched.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> own_executable_dir() {
  std::error_code ec;
  // The link names the running binary whatever the current directory or argv[0]; with the
  // error_code, a failure gives nullopt instead of an exception.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> find_in_dir(const std::filesystem::path& dir,
                                                 std::string_view name) {
  // This also covers empty $PATH entries, which by convention mean the current directory.
  if (dir.empty() || !dir.is_absolute()) return std::nullopt;
  auto candidate = dir / name;
  if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  // "/usr/bin::/bin" yields "/usr/bin", an empty entry that find_in_dir rejects, then "/bin". The
  // last entry has no colon, so it is tried before the loop ends.
  while (true) {
    auto colon = rest.find(':');
    auto entry = rest.substr(0, colon);
    if (auto found = find_in_dir(std::filesystem::path(entry), name)) return found;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  // When our directory is unknown or lacks the program, the search simply moves on to $PATH.
  if (auto dir = own_executable_dir()) {
    if (auto found = find_in_dir(*dir, name)) return found;
  }
  return find_in_path(name);
}

}  // namespace quillory::process
