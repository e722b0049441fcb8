#include "folders/detail/mount_points.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "folders/detail/check_common.h"
#include "folders/detail/count_query.h"

namespace quillory {
namespace {

std::mutex registry_mutex;
std::unordered_set<std::string> remembered;        // guarded by registry_mutex
std::filesystem::path mount_table = "/etc/fstab";  // guarded by registry_mutex

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// fstab writes a blank, a tab, a newline or a backslash inside a field as a
// backslash and three octal digits.
std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string> read_mount_table() {
  std::filesystem::path path;
  {
    std::lock_guard lock(registry_mutex);
    path = mount_table;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};  // no table: nothing is listed
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parse_mount_table(text);
}

bool is_below(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.starts_with(root) &&
         (root.back() == '/' || path[root.size()] == '/');
}

// Whether `directory` is on the same device as its parent, i.e. whatever was
// mounted there is not now.
bool nothing_mounted_on(const std::string& directory) {
  const std::string parent = directory.substr(0, std::max<std::size_t>(directory.rfind('/'), 1));
  struct stat own {};
  struct stat above {};
  return ::stat(directory.c_str(), &own) == 0 && ::stat(parent.c_str(), &above) == 0 &&
         own.st_dev == above.st_dev;
}

}  // namespace

void remember_mount_point(const std::string& directory) {
  std::lock_guard lock(registry_mutex);
  remembered.insert(without_trailing_slashes(directory));
}

void set_mount_table_path(std::filesystem::path path) {
  std::lock_guard lock(registry_mutex);
  mount_table = std::move(path);
}

std::vector<std::string> parse_mount_table(std::string_view text) {
  std::vector<std::string> points;
  constexpr std::string_view kBlanks = " \t\r";
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Fields: device, mount point, type, options, dump, pass.
    std::string_view fields[2];
    std::size_t count = 0;
    while (count < 2) {
      const std::size_t start = line.find_first_not_of(kBlanks);
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(kBlanks), line.size());
      fields[count++] = line.substr(0, stop);
      line.remove_prefix(stop);
    }
    if (count < 2 || fields[0].starts_with('#')) continue;
    std::string point = decode_octal_escapes(fields[1]);
    if (!point.starts_with('/') || point.find('\0') != std::string::npos) continue;
    points.push_back(without_trailing_slashes(std::move(point)));
  }
  return points;
}

UnmountedDisks::UnmountedDisks(std::string root)
    : root_(without_trailing_slashes(std::move(root))) {}

bool UnmountedDisks::holds(std::string_view gone_path) {
  const std::size_t slash = gone_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  return is_away(std::string(gone_path.substr(0, slash)));
}

bool UnmountedDisks::is_known_mount_point(const std::string& directory) {
  if (!known_) {
    std::vector<std::string> listed = read_mount_table();
    known_.emplace(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    std::lock_guard lock(registry_mutex);
    known_->insert(remembered.begin(), remembered.end());
  }
  if (known_->empty()) return false;
  if (known_->contains(directory)) return true;
  // The table names mount points by their real path; the library may be
  // reached through a link.
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(directory.c_str(), nullptr),
                                                      ::free);
  return real && known_->contains(real.get());
}

// A directory's answer holds for every gone file below it, so each directory
// (and each of its parents up to the root) is decided once per check.
bool UnmountedDisks::is_away(const std::string& directory) {
  if (!is_below(directory, root_)) return false;  // the root has its own guard
  if (const auto found = away_by_directory_.find(directory); found != away_by_directory_.end()) {
    return found->second;
  }
  bool away;
  if (directory.find('\0') == std::string::npos && is_known_mount_point(directory) &&
      root_is_empty_directory(directory) && nothing_mounted_on(directory)) {
    log_warn(kFoldersLog, "Folder '" + directory +
                              "' is an empty mount point while files below it are indexed; "
                              "their rows are kept until its disk is back");
    away = true;
  } else {
    away = is_away(directory.substr(0, directory.rfind('/')));
  }
  away_by_directory_[directory] = away;
  return away;
}

}  // namespace quillory
