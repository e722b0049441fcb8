// Disks mounted inside a library (internal).
//
// Unmounting a disk that is mounted below a library root leaves its mount
// point as an empty directory: to stat, every file that was on the disk is
// gone. Those files are away, not deleted, and their rows (with their
// vectors, faces, collections, favourites and groups) must wait for the disk
// as they do for an unmounted root. A directory counts as a mount point when
//   - a walk of this run met another device there (remember_mount_point),
//   - the watcher heard its file system being unmounted, or
//   - the system's mount table (/etc/fstab) lists it.
// A directory that was never seen as one (an ordinary folder emptied while
// the application was closed) gives no such protection: its rows go.
//
// Only rows whose files are already found gone are looked at, so the normal
// path costs nothing; their directories are decided once each per check.
//
// Thread-safety: remember_mount_point and set_mount_table_path from any
// thread; an UnmountedDisks object belongs to one check on one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillory {

// Notes `directory` as a mount point for the rest of this run.
void remember_mount_point(const std::string& directory);

// The file that lists the system's mount points; /etc/fstab unless a test
// points elsewhere.
void set_mount_table_path(std::filesystem::path path);

// The mount points of an fstab-format text: the second field of each entry,
// its octal escapes (\040 for a blank) decoded, trailing slashes dropped;
// comments and entries that are not absolute paths ("none", "swap") skipped.
std::vector<std::string> parse_mount_table(std::string_view text);

// One check's answer to "is this gone file on a disk that is away?".
class UnmountedDisks {
 public:
  explicit UnmountedDisks(std::string root);

  // True when `gone_path`, a file of the library found gone, lies below a
  // known mount point that is now an empty directory with nothing mounted on
  // it. The first time a mount point keeps rows, one warning says so.
  bool holds(std::string_view gone_path);

 private:
  bool is_known_mount_point(const std::string& directory);
  bool is_away(const std::string& directory);

  std::string root_;
  std::optional<std::unordered_set<std::string>> known_;  // read at first need
  std::unordered_map<std::string, bool> away_by_directory_;
};

}  // namespace quillory
