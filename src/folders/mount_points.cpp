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

#include "core/db.h"
#include "core/log.h"
#include "folders/detail/check_common.h"
#include "folders/detail/count_query.h"

namespace quillory {
namespace {

std::mutex registry_mutex;
std::unordered_set<std::string> remembered;        // guarded by registry_mutex
std::unordered_set<std::string> unmounts_heard;    // guarded by registry_mutex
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

// The stored device of each of the folder's image and video rows below
// `directory`, by path: a range on the text ("dir/" up to "dir0", '0' being
// the byte after '/') read through the path index.
Result<std::unordered_map<std::string, std::optional<std::int64_t>>> stored_devices_below(
    std::int64_t folder_id, const std::string& directory) {
  using Devices = std::unordered_map<std::string, std::optional<std::int64_t>>;
  return with_connection([&](const Connection& connection) -> Result<Devices> {
    auto statement = Statement::prepare(
        connection,
        "SELECT path, file_device FROM images WHERE +folder_id = ?1 AND path > ?2 AND path < ?3 "
        "UNION ALL "
        "SELECT path, file_device FROM videos WHERE +folder_id = ?1 AND path > ?2 AND path < ?3");
    if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
    if (auto bound = bind_values(*statement, {folder_id, directory + "/", directory + "0"});
        !bound) {
      return std::unexpected(database_operation_error(bound.error().text()));
    }
    Devices devices;
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(database_operation_error(row.error().text()));
      if (!*row) return devices;
      auto path = statement->column_text(0);
      if (!path) continue;
      devices[std::move(*path)] = statement->column_is_null(1)
                                      ? std::nullopt
                                      : std::optional<std::int64_t>(statement->column_int64(1));
    }
  });
}

}  // namespace

void remember_mount_point(const std::string& directory) {
  std::lock_guard lock(registry_mutex);
  remembered.insert(without_trailing_slashes(directory));
}

void remember_unmount(const std::string& directory) {
  std::lock_guard lock(registry_mutex);
  unmounts_heard.insert(without_trailing_slashes(directory));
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

UnmountedDisks::UnmountedDisks(std::string root, std::int64_t folder_id)
    : root_(without_trailing_slashes(std::move(root))), folder_id_(folder_id) {}

bool UnmountedDisks::holds(std::string_view gone_path) {
  const std::size_t slash = gone_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const auto point = empty_mount_point_above(std::string(gone_path.substr(0, slash)));
  if (!point) return false;
  EmptyMountPoint& found = points_[*point];
  if (!disk_was_there(found, gone_path)) return false;
  if (!found.warned) {
    found.warned = true;
    log_warn(kFoldersLog, "Folder '" + found.directory +
                              "' is an empty mount point while files below it are indexed; "
                              "their rows are kept until its disk is back");
  }
  return true;
}

bool UnmountedDisks::is_listed(const std::unordered_set<std::string>& points,
                               const std::string& directory) {
  if (points.empty()) return false;
  if (points.contains(directory)) return true;
  // The table names mount points by their real path; the library may be
  // reached through a link.
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(directory.c_str(), nullptr),
                                                      ::free);
  return real && points.contains(real.get());
}

// A directory's answer holds for every gone file below it, so each directory
// (and each of its parents up to the root) is decided once per check. At
// most one directory on a path can be an empty mount point: one below it
// would not exist.
std::optional<std::size_t> UnmountedDisks::empty_mount_point_above(const std::string& directory) {
  if (!is_below(directory, root_)) return std::nullopt;  // the root has its own guard
  if (const auto found = point_by_directory_.find(directory); found != point_by_directory_.end()) {
    return found->second;
  }
  if (!known_) {
    std::vector<std::string> listed = read_mount_table();
    known_.emplace(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    std::lock_guard lock(registry_mutex);
    known_->insert(remembered.begin(), remembered.end());
    known_->insert(unmounts_heard.begin(), unmounts_heard.end());
    heard_ = unmounts_heard;
  }
  std::optional<std::size_t> point;
  struct stat own {};
  if (directory.find('\0') == std::string::npos && is_listed(*known_, directory) &&
      root_is_empty_directory(directory) && nothing_mounted_on(directory) &&
      ::stat(directory.c_str(), &own) == 0) {
    points_.push_back({.directory = directory,
                       .device = static_cast<std::int64_t>(own.st_dev),
                       .unmount_heard = is_listed(heard_, directory)});
    point = points_.size() - 1;
  } else {
    point = empty_mount_point_above(directory.substr(0, directory.rfind('/')));
  }
  point_by_directory_[directory] = point;
  return point;
}

bool UnmountedDisks::disk_was_there(EmptyMountPoint& point, std::string_view gone_path) {
  if (point.unmount_heard) return true;
  if (!point.devices_read) {
    point.devices_read = true;
    auto devices = stored_devices_below(folder_id_, point.directory);
    if (devices) {
      point.devices = std::move(*devices);
    } else {
      // Not knowing is no reason to let rows go.
      point.devices_unknown = true;
      log_warn(kFoldersLog, "Could not read the devices of the files below '" + point.directory +
                                "': " + devices.error().display_message);
    }
  }
  if (point.devices_unknown) return true;
  const auto row = point.devices.find(std::string(gone_path));
  if (row == point.devices.end()) return false;  // no row of this folder: nothing to keep
  // A row written before devices were stored keeps the rule it had: a known
  // mount point found empty keeps it.
  return !row->second || *row->second != point.device;
}

}  // namespace quillory
