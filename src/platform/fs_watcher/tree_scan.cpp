/*
 * Lists directory trees and stamps their entries with size and modification time, so that two
 * states of a tree can be compared. The listing functions share walk() and differ in what their
 * visitor keeps. stamp_of() looks at a single path and, unlike them, follows links.
 */
#include "platform/fs_watcher/detail/tree_scan.h"

#include <sys/stat.h>

#include <system_error>

namespace quillory::fs_watch_detail {
namespace fs = std::filesystem;

namespace {

FileStamp stamp_from(const struct stat& st) {
  // Seconds and nanoseconds become one number: 5 s and 7 ns give 5,000,000,007.
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Visits every entry below dir, depth first, without following links; calls
// visit(path, lstat) for each. Unreadable directories are skipped.
template <class Visit>
void walk(const fs::path& dir, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // Held back until the listing ends, so a directory's own entries are visited before anything
  // deeper. lstat reports a link as a link, so links to directories never land here and cannot
  // cause loops.
  std::vector<fs::path> subdirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    visit(path, st);
    if (S_ISDIR(st.st_mode)) subdirs.push_back(path);
  }
  for (const fs::path& sub : subdirs) walk(sub, visit);
}

}  // namespace

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::vector<fs::path> directories_below(const fs::path& dir) {
  // dir itself comes first, even when it cannot be read; entries_below() leaves it out.
  std::vector<fs::path> dirs{dir};
  walk(dir, [&](const fs::path& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) dirs.push_back(path);
  });
  return dirs;
}

std::vector<fs::path> entries_below(const fs::path& dir) {
  std::vector<fs::path> entries;
  walk(dir, [&](const fs::path& path, const struct stat&) { entries.push_back(path); });
  return entries;
}

Snapshot snapshot_tree(const fs::path& root) {
  Snapshot snapshot;
  walk(root, [&](const fs::path& path, const struct stat& st) {
    snapshot[path] = SnapshotEntry{stamp_from(st), S_ISDIR(st.st_mode)};
  });
  return snapshot;
}

}  // namespace quillory::fs_watch_detail
