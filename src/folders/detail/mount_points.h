// Disks mounted inside a library (internal).
//
// Unmounting a disk that is mounted below a library root leaves its mount
// point as an empty directory: to stat, every file that was on the disk is
// gone. Those files are away, not deleted, and their rows (with their
// vectors, faces, collections, favourites and groups) must wait for the disk
// as they do for an unmounted root. A directory may be a mount point when
//   - a walk of this run met another device there (remember_mount_point),
//   - the watcher heard its file system being unmounted (remember_unmount),
//   - or the system's mount table (/etc/fstab) lists it.
// Its rows wait only when a disk was really there: the watcher heard the
// unmount, or the device a row's file was on (stored with the row) is not
// the directory's device now. A listed directory the user simply emptied
// (a noauto disk never mounted, a retired entry) loses its rows like any
// folder; so does one that was never seen as a mount point. Rows written
// before devices were stored wait below any empty mount point, as before.
//
// Only rows whose files are already found gone are looked at, so the normal
// path costs nothing; their directories are decided once each per check, and
// the devices of the rows below an empty mount point are read once.
//
// Thread-safety: remember_mount_point and set_mount_table_path from any
// thread; an UnmountedDisks object belongs to one check on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Notes that a file system was heard being unmounted from `directory`: its
// rows wait for it whatever device they name, for the rest of this run.
void remember_unmount(const std::string& directory);

// The file that lists the system's mount points; /etc/fstab unless a test
// points elsewhere.
void set_mount_table_path(std::filesystem::path path);

// The mount points of an fstab-format text: the second field of each entry,
// its octal escapes (\040 for a blank) decoded, trailing slashes dropped;
// comments and entries that are not absolute paths ("none", "swap") skipped.
std::vector<std::string> parse_mount_table(std::string_view text);

// One check's answer to "is this gone file on a disk that is away?", for the
// rows of one folder.
class UnmountedDisks {
 public:
  UnmountedDisks(std::string root, std::int64_t folder_id);

  // True when `gone_path`, a file of the folder found gone, lies below a
  // known mount point that is now an empty directory with nothing mounted on
  // it, and a disk was there for its row (see above). The first time a mount
  // point keeps rows, one warning says so.
  bool holds(std::string_view gone_path);

 private:
  struct EmptyMountPoint {
    std::string directory;
    std::int64_t device = 0;  // the directory's own device now
    bool unmount_heard = false;
    bool warned = false;
    // The stored device of each of the folder's rows below it, by path
    // (nullopt: written before devices were stored); read at first need.
    bool devices_read = false;
    bool devices_unknown = false;  // the read failed: every row waits
    std::unordered_map<std::string, std::optional<std::int64_t>> devices;
  };

  bool is_listed(const std::unordered_set<std::string>& points, const std::string& directory);
  std::optional<std::size_t> empty_mount_point_above(const std::string& directory);
  bool disk_was_there(EmptyMountPoint& point, std::string_view gone_path);

  std::string root_;
  std::int64_t folder_id_ = 0;
  std::optional<std::unordered_set<std::string>> known_;  // read at first need
  std::unordered_set<std::string> heard_;
  std::vector<EmptyMountPoint> points_;
  std::unordered_map<std::string, std::optional<std::size_t>> point_by_directory_;
};

}  // namespace quillory
